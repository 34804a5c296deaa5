// Imported img elements as pictures: pictures carried in the HTML itself
// ("data:" addresses) and local picture files below the import's resource
// folder become image records. Nothing is ever fetched over a network, and
// the link icons the output writes into its links are not imported.
#include "import/html_graphics.h"

#include <strings.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "corvel/base64.h"
#include "corvel/html_import.h"
#include "corvel/pictures.h"
#include "corvel/property_string.h"
#include "corvel/rt_chunk.h"
#include "import/ascii_text.h"
#include "import/css_rules.h"
#include "import/html_import_internal.h"
#include "import/html_tree_search.h"
#include "import/import_memory.h"
#include "import/parsed_html_tree.h"
#include "import/style_lookup.h"

namespace corvel {
namespace {

constexpr uint16_t kDefaultPictureSize = 100;

// The link and attachment icons that the output writes inside links.
constexpr const char *kLinkIcons[] = {
    "/icons/doclink.gif", "/icons/viewlink.gif", "/icons/dblink.gif", "/icons/textlink.gif",
    "cid:_a_doclink",     "cid:_a_viewlink",     "cid:_a_dblink",     "cid:_a_textlink",
    "cid:_an_anchorlink",
};

// A text of the import's allocator, freed with the holder.
class OwnedText {
 public:
  explicit OwnedText(char *text) : text_(text) {}
  ~OwnedText() { ImportFree(text_); }
  OwnedText(const OwnedText &) = delete;
  OwnedText &operator=(const OwnedText &) = delete;
  void reset(char *text) {
    ImportFree(text_);
    text_ = text;
  }
  const char *get() const { return text_; }
  bool empty() const { return text_ == nullptr || text_[0] == '\0'; }

 private:
  char *text_;
};

bool IsLinkIcon(const HTMLImportState *state, const ParsedHTMLNode *node, const char *source) {
  if (!state->inLink || node->parent == nullptr || !NodeIsNamed(node->parent, "a")) return false;
  for (const char *icon : kLinkIcons) {
    if (AsciiFindNoCase(source, icon) != nullptr) return true;
  }
  return false;
}

// A width or height of the picture: the CSS value, else the attribute, in
// pixels; 0 when none is given.
uint16_t GivenSize(HTMLImportState *state, ParsedHTMLNode *node, const char *name) {
  OwnedText text(FindStyleValue(node, name, state->documentRules, state->secondRules));
  if (text.empty()) text.reset(FindAttrValue(node, name));
  if (text.empty()) return 0;
  return CalculatedSizePixels(state, text.get(), kDefaultPictureSize);
}

// The bytes of a "data:image/...;base64," address; false for another form.
bool DecodeDataAddress(const char *source, std::vector<uint8_t> *bytes) {
  if (!AsciiStartsWithNoCase(source, "data:image/")) return false;
  const char *comma = std::strchr(source, ',');
  if (comma == nullptr) return false;
  const std::string head(source, static_cast<size_t>(comma - source));
  if (AsciiFindNoCase(head.c_str(), ";base64") == nullptr) return false;
  const char *text = comma + 1;
  const size_t length = std::strlen(text);
  bytes->resize(length * 3 / 4 + 1);
  bytes->resize(B64ToBinaryL(text, bytes->data(), bytes->size(), length));
  return true;
}

// The picture of the running chunk's MIME parts whose Content-ID is the
// rest of a "cid:" address (case-insensitive); null when the address is of
// another form or no part carries that Content-ID.
const MimeImageList *MimePictureOf(const HTMLImportState *state, const char *source) {
  if (!AsciiStartsWithNoCase(source, "cid:") || state->chunk == nullptr || state->chunk->state == nullptr) {
    return nullptr;
  }
  for (const MimeImageList *entry = state->chunk->state->mimeImages; entry != nullptr; entry = entry->next) {
    if (entry->contentId != nullptr && AsciiEqualNoCase(entry->contentId, source + 4)) return entry;
  }
  return nullptr;
}

// A reference that must never be opened as a local file: another scheme or
// another host.
bool IsRemote(const char *source) {
  if (source[0] == '/' && source[1] == '/') return true;
  for (const char *p = source; *p != '\0' && *p != '/'; ++p) {
    if (*p == ':') return true;
  }
  return false;
}

}  // namespace

ZarnoStatus ImportHTMLGraphic(HTMLImportState *state, ParsedHTMLNode *node) {
  if (state == nullptr || node == nullptr || state->writer == nullptr) return kStatusArgument;
  for (char *p = state->basePath; *p != '\0'; ++p) {
    if (*p == '\\') *p = '/';
  }
  OwnedText ownedSource(FindAttrValue(node, "src"));
  if (ownedSource.empty()) return kOk;
  const char *source = ownedSource.get();
  if (ReadImportDebugLevel() > 2) {
    NotesLogMessage("Resolving an image address", 0);
    NotesLogMessage("%s", 0, source);
    NotesLogMessage("%s", 0, state->basePath);
  }
  if (IsLinkIcon(state, node, source)) return kOk;

  const uint16_t width = GivenSize(state, node, "width");
  const uint16_t height = GivenSize(state, node, "height");

  std::vector<uint8_t> bytes;
  const MimeImageList *part = MimePictureOf(state, source);
  if (part != nullptr) bytes.assign(part->picture, part->picture + part->size);
  if (part != nullptr || DecodeDataAddress(source, &bytes)) {
    ZarnoStatus status = WriteImageRecordGroup(state->writer, bytes.data(), bytes.size(), width, height);
    if (status != kOk) NotesLogMessage("CORVEL: a picture carried with the HTML is not a picture; not imported", 0);
    // A picture the engine cannot read is left out; the rest of the HTML
    // is still imported.
    return status == kStatusPictureTooShort || status == kStatusNotAPicture ? kOk : status;
  }
  if (IsRemote(source)) return kOk;

  // A local picture file: only below the resource folder, confined as
  // linked style sheets are.
  char editor[32] = {};
  const bool fckEditor = ExtractProperty(state->importOptions, "VortEditor=", editor) != 0 &&
                         AsciiEqualNoCase(editor, "FCKeditor");
  std::string reference = source;
  if (fckEditor && reference.rfind("../../", 0) == 0) reference = reference.substr(5);
  const LinkedStyleSheetSettings settings{state->resourceFolder, state->basePath, fckEditor};
  std::string path;
  if (!ResolveLocalResourcePath(reference.c_str(), settings, &path)) return kOk;
  ZarnoStatus status = WritePictureFileRecords(state->writer, path.c_str(), width, height);
  if (status != kOk) NotesLogMessage("CORVEL: the picture file %s could not be imported", 0, path.c_str());
  return status == kStatusPictureTooShort || status == kStatusNotAPicture || status == kStatusPictureUnreadable
             ? kOk
             : status;
}

}  // namespace corvel
