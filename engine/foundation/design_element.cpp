// LSXLsiSession::CreateDesignElement: a design note of a named kind and an
// item connected to its body.
#include <cstring>
#include <memory>
#include <new>

#include "corvel/bounded.h"
#include "corvel/chunk_tables.h"
#include "corvel/database_helpers.h"
#include "corvel/property_string.h"
#include "corvel/rt_chunk.h"
#include "corvel/rt_item.h"
#include "corvel/session.h"
#include "corvel/text_match.h"

namespace corvel {
namespace {

constexpr size_t kNameSize = 256;

enum class DesignKind { kForm, kImageResource, kPage, kSharedField, kSubform, kFileResource };

struct DesignKindRow {
  const char *name;
  DesignKind kind;
  const char *flags;
  const char *bodyItem;
};

constexpr DesignKindRow kKinds[] = {
    {"Form", DesignKind::kForm, "-U-W", "$Body"},
    {"Image Resource", DesignKind::kImageResource, "+i", "$ImageData"},
    {"Page", DesignKind::kPage, "(+-*W", "$Body"},
    {"Shared Field", DesignKind::kSharedField, "*", "$Body"},
    {"Subform", DesignKind::kSubform, "+U", "$Body"},
    {"File Resource", DesignKind::kFileResource, "(+g=-/*", "$FileData"},
};

const DesignKindRow *FindKind(const char *kind) {
  if (kind == nullptr) return nullptr;
  for (const DesignKindRow &row : kKinds) {
    if (AsciiCompareNoCase(row.name, kind) == 0) return &row;
  }
  return nullptr;
}

ZarnoStatus Connect(ZarnoRTItem *item, DesignKind kind, const char *server, const char *database, const char *name) {
  switch (kind) {
    case DesignKind::kForm: return item->ConnectForm(server, database, name, nullptr);
    case DesignKind::kImageResource: return item->ConnectImageResource(server, database, name, nullptr);
    case DesignKind::kPage: return item->ConnectPage(server, database, name, nullptr);
    case DesignKind::kSharedField: return item->ConnectSharedField(server, database, name, nullptr);
    case DesignKind::kSubform: return item->ConnectSubform(server, database, name, nullptr);
    case DesignKind::kFileResource: return item->ConnectFileResource(server, database, name, nullptr);
  }
  return kStatusNotFound;
}

bool IsYes(const char *properties, const char *key, char *area, size_t capacity) {
  return ExtractPropertyBOOL(properties, key, area, capacity, 0) != 0;
}

// Replaces the picture of an image resource with the one in `source`:
// the old "Graphic 1" goes, and the graphic of kind "File" is appended with
// the property string (null for a bare source text). A bitmap source whose
// element is not itself named as a bitmap has its bitmaps converted. The
// append's status is the result: an element whose picture could not be read
// is not handed back as if it had been filled.
ZarnoStatus FillImageResource(ZarnoRTItem *item, const char *source, const char *properties, const char *name) {
  std::unique_ptr<ZarnoRTChunk> old(item->DefineChunk("Graphic 1"));
  if (old != nullptr && old->Exists() != 0) old->Remove();
  old.reset();
  std::unique_ptr<ZarnoRTChunk> everything(item->DefineChunk("Everything"));
  if (everything == nullptr) return kStatusBadDefinition;
  ZarnoStatus status = everything->AppendGraphic("File", source, properties);
  if (status == kOk && properties != nullptr && stristr(source, ".bmp") != nullptr && stristr(name, ".bmp") == nullptr) {
    // An unconverted bitmap still shows: the conversion's outcome is not the
    // element's.
    everything->ConvertBitmaps("");
  }
  return status;
}

}  // namespace
}  // namespace corvel

using namespace corvel;

ZarnoRTItem *LSXLsiSession::CreateDesignElement(const char *kind, const char *server, const char *database,
                                                const char *name, const char *properties) {
  if (data == nullptr || name == nullptr) return nullptr;
  const DesignKindRow *row = FindKind(kind);
  if (row == nullptr) return nullptr;
  if (properties == nullptr) properties = "";
  char *area = textArea2;
  const size_t capacity = sizeof textArea2;

  // The name is encoded in a copy: the caller's text is only read.
  char designName[kNameSize];
  BoundedCopy(designName, sizeof designName, name);
  if (IsYes(properties, "URLEncode=", area, capacity)) {
    for (char *p = designName; *p != '\0'; ++p) {
      if (*p == '\\') *p = '/';
      else if (*p == ' ') *p = '+';
      else if (*p == ':') *p = '_';
    }
  }
  const bool bare = properties[0] != '\0' && std::strchr(properties, '=') == nullptr;
  const bool overwrite = bare || IsYes(properties, "Overwrite=", area, capacity);
  char source[kNameSize] = {};
  if (bare) {
    BoundedCopy(source, sizeof source, properties);
  } else if (ExtractProperty(properties, "SourceFile=", area, capacity) != 0) {
    BoundedCopy(source, sizeof source, area);
  }
  auto *item = new (std::nothrow) ZarnoRTItem(this);
  if (item == nullptr) return nullptr;
  // An element that exists without the overwrite choice answers 1298 and is
  // left as it was.
  ZarnoStatus status = CreateDesignNote(this, row->name, server != nullptr ? server : "", database, designName,
                                        row->flags, row->bodyItem, overwrite ? 1 : 0);
  if (status == kOk && row->kind == DesignKind::kFileResource) {
    if (source[0] == '\0') return item;
    const char *dot = std::strrchr(designName, '.');
    char fileType[kNameSize];
    BoundedCopy(fileType, sizeof fileType, dot != nullptr ? dot + 1 : "txt");
    const bool overrideSave = IsYes(properties, "OverrideSave=", area, capacity);
    status = Connect(item, row->kind, server, database, designName);
    if (status == kOk && item->connected) {
      status = item->CreateFileResourceRichTextItem(fileType, source);
      if (status == kOk && !overrideSave) status = item->Save();
    }
  } else if (status == kOk) {
    status = Connect(item, row->kind, server, database, designName);
    if (status == kOk && row->kind == DesignKind::kImageResource && source[0] != '\0') {
      status = FillImageResource(item, source, bare ? nullptr : properties, name);
    }
  }
  if (status != kOk) {
    delete item;
    return nullptr;
  }
  return item;
}
