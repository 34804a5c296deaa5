// Links to notes, views and databases (0xFF91 link-list references, 0xFF92
// doclinks and note-link resources 0xFFF6 / 0xFF78 of kind 2): an anchor to
// the platform's web server with its link icon, or the ndl element of the
// XML vocabulary. DumpNotelink turns a 40-byte note link into its URL path.
//
// Records read (offsets from the record start, little-endian):
//   0xFF91: link-list index WORD 4; comment, server hint, anchor from 6;
//   0xFF92: the note link at 4; comment, server hint, anchor from 44;
//   resource: flags DWORD 4 (0x2 the link is held inline), kind WORD 8,
//     anchor length WORD 12, server-hint and file-hint lengths WORDs 14, 16;
//     from 26 the server hint, the file hint (the comment), the link or a
//     link-list index WORD, the anchor.
// Note link (40 bytes): replica id (low, high word), view UNID and note UNID
// (file low, file high, note low, note high each).
#include <strings.h>

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "corvel/body_context.h"
#include "corvel/bounded.h"
#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/file_paths.h"
#include "corvel/html_generation.h"
#include "corvel/messages.h"
#include "corvel/note_links.h"
#include "corvel/rt_chunk.h"
#include "corvel/xml_writers.h"
#include "foundation/folder_files.h"
#include "foundation/text_characters.h"
#include "link_output.h"
#include "paragraph_support.h"

namespace corvel {

namespace {

#include "link_icons.inc"

constexpr size_t kLinkIndex = 4;
constexpr size_t kListTexts = 6;
constexpr size_t kDoclinkLink = 4;
constexpr size_t kDoclinkTexts = 44;
constexpr uint16_t kDoclinkEventKind = 0;
// An icon path that names no file to write.
constexpr ZarnoStatus kIconNotWritten = kStatusBadDefinition;
// Characters a URL fragment holds as they are, besides the unreserved ones;
// none of them needs escaping in an attribute.
constexpr char kFragmentKept[] = "!$()*+,;=:@/?";

constexpr char kBrokenLinks[] = "CORVEL: Broken $Links reference";
constexpr char kBrokenLinkIndex[] = "CORVEL: Broken $Links reference - not in list";

struct LinkTexts {
  std::string comment, serverHint, anchor;
};

// Texts of a link record: up to three zero-terminated texts from `offset`,
// each ending at its zero byte or the record's end.
LinkTexts RecordTexts(const CDRecordNode *record, size_t offset) {
  LinkTexts texts;
  std::string *slots[] = {&texts.comment, &texts.serverHint, &texts.anchor};
  size_t at = offset;
  for (std::string *slot : slots) {
    if (record->data == nullptr || at >= record->length) break;
    size_t length = strnlen(record->data + at, record->length - at);
    slot->assign(record->data + at, length);
    at += length + 1;
  }
  return texts;
}

// Entry `index` of the note's link table; shows the user why a link is
// broken.
bool LinkListEntry(XMLGenerationContext *context, uint16_t index, uint8_t *link) {
  switch (FindLinkTableEntry(ItemNoteHandle(context), index, link)) {
    case LinkTableEntry::kFound: return true;
    case LinkTableEntry::kNoTable: ShowUserMessage(kBrokenLinks); return false;
    case LinkTableEntry::kNotInTable: ShowUserMessage(kBrokenLinkIndex); return false;
  }
  return false;
}

// Finds the link of the record at `currentRecord`; false for a broken link.
bool FindLink(XMLGenerationContext *context, uint8_t *link, LinkTexts *texts) {
  const CDRecordNode *record = context->currentRecord;
  if (record->signature == CDDOCLINK) {
    if (record->data == nullptr || record->length < kDoclinkLink + kNoteLinkBytes) return false;
    std::memcpy(link, record->data + kDoclinkLink, kNoteLinkBytes);
    *texts = RecordTexts(record, kDoclinkTexts);
    return true;
  }
  if (record->signature == CDLINK) {
    if (record->data == nullptr || record->length < kListTexts) return false;
    *texts = RecordTexts(record, kListTexts);
    return LinkListEntry(context, NodeWord(record, kLinkIndex), link);
  }
  if ((record->signature != CDRESOURCE && record->signature != CDCELLIMAGE) ||
      NodeWord(record, CDResourceLayout::kType) != kResourceTypeNoteLink || record->data == nullptr)
    return false;
  size_t serverLength = NodeWord(record, CDResourceLayout::kServerHintLength);
  size_t fileLength = NodeWord(record, CDResourceLayout::kFileHintLength);
  size_t anchorLength = NodeWord(record, CDResourceLayout::kFirstLength);
  bool inlineLink = (ReadU32(record->data, CDResourceLayout::kFlags) & kResourceFlagNoteLinkInline) != 0;
  size_t linkAt = CDResourceLayout::kSize + serverLength + fileLength;
  size_t anchorAt = linkAt + (inlineLink ? kNoteLinkBytes : 2);
  if (anchorAt + anchorLength > record->length) return false;
  const char *data = record->data;
  texts->serverHint.assign(data + CDResourceLayout::kSize, serverLength);
  texts->comment.assign(data + CDResourceLayout::kSize + serverLength, fileLength);
  texts->anchor.assign(data + anchorAt, anchorLength);
  if (inlineLink) {
    std::memcpy(link, data + linkAt, kNoteLinkBytes);
    return true;
  }
  return LinkListEntry(context, ReadU16(data, linkAt), link);
}

// The link as a URL path ("/" joined parts with the open command) or, for
// the XML kind, as its replica, view and note attributes.
std::string NotelinkPath(const uint8_t *link, uint16_t outputKind, const XMLGenerationContext *context) {
  const bool xml = outputKind == kOutputXML;
  auto open = [&](const char *chosen, const char *fallback) -> std::string {
    if (xml) return "";
    return chosen != nullptr ? chosen : fallback;
  };
  std::string replica = "__" + ReplicaText(link) + ".nsf";
  std::string path = xml ? " replica='" + replica + "'" : replica;
  const uint8_t *view = link + 8;
  const uint8_t *note = link + 24;
  if (ReadU16(view, 0) != 0 || ReadU16(note, 0) != 0) {
    std::string viewPart = ReadU16(view, 0) != 0 || ReadU16(view, 4) != 0 ? UnidText(view) : "0";
    path += xml ? " view='" + viewPart + "'" : "/" + viewPart;
    if (ReadU16(note, 0) != 0) {
      path += xml ? " note='" + UnidText(note) + "'" : "/" + UnidText(note);
      path += open(context != nullptr ? context->openDocumentString : nullptr, "?OpenDocument");
    } else {
      path += open(context != nullptr ? context->openViewString : nullptr, "?OpenView");
    }
  } else {
    path += open(context != nullptr ? context->openDatabaseString : nullptr, "?OpenDatabase");
  }
  return path;
}

// The anchor name as a URL fragment: encoded once, keeping the characters a
// fragment may hold as they are, so that the import, which decodes the
// fragment, stores the same name again.
void AppendAnchor(XMLGenerationContext *context, const std::string &anchor) {
  if (anchor.empty()) return;
  AppendOutputText(context, "#");
  const std::string encoded = PercentEncodedText(anchor, kFragmentKept);
  AppendOutput(context, encoded.data(), encoded.size());
}

// With link events for document links: the callback's URL for the parts of
// the path. False when the callback answered nothing (the link is then
// written as it is).
bool WriteQueriedURL(XMLGenerationContext *context, const std::string &parts, const LinkTexts &texts) {
  ZarnoRTChunk *chunk = context->chunk;
  if (chunk == nullptr) return false;
  std::string split[3];
  size_t at = parts.empty() || parts[0] != '/' ? 0 : 1;
  for (int i = 0; i < 3 && at <= parts.size(); ++i) {
    size_t slash = parts.find('/', at);
    split[i] = parts.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
    if (i > 0 && split[i].size() > 32) split[i].resize(32);
    if (slash == std::string::npos) break;
    at = slash + 1;
  }
  ClearEventReturnStrings(chunk);
  chunk->eventKind = 0;
  chunk->RaiseQueryLinkData("", 0, kDoclinkEventKind, split[0].c_str(), split[1].c_str(), split[2].c_str(),
                            texts.comment.c_str(), texts.serverHint.c_str(), texts.anchor.c_str());
  const char *first = chunk->eventStrings[0];
  if (first == nullptr || first[0] == '\0') return false;
  if (chunk->eventKind == 2 || chunk->eventKind == 4) {
    AppendAttributeValue(context, first, std::strlen(first));
    return true;
  }
  if (chunk->eventKind != 0) return false;
  auto slot = [&](int i) { return std::string(chunk->eventStrings[i] != nullptr ? chunk->eventStrings[i] : ""); };
  std::string folder = context->linkURLDirectory != nullptr ? context->linkURLDirectory : "";
  std::string url = folder;
  if (folder.empty() || folder.back() != '/') url += "/";
  url += first;
  if (!split[2].empty()) {
    url += "/" + slot(1) + "/" + slot(2) +
           (context->openDocumentString != nullptr ? context->openDocumentString : "?OpenDocument");
  } else if (!split[1].empty()) {
    url += "/" + slot(1) + (context->openViewString != nullptr ? context->openViewString : "?OpenView");
  } else {
    url += context->openDatabaseString != nullptr ? context->openDatabaseString : "?OpenDatabase";
  }
  AppendAttributeValue(context, url);
  AppendAnchor(context, texts.anchor);
  return true;
}

struct IconChoice {
  const char *path;
  const uint8_t *bytes = nullptr;
  size_t size = 0;
  bool *written = nullptr;
};

IconChoice ChooseIcon(XMLGenerationContext *context, bool found, const std::string &viewPart,
                      const std::string &notePart, const std::string &anchor) {
  auto pick = [](const char *chosen, const char *fallback) { return chosen != nullptr ? chosen : fallback; };
  if (!found) return {pick(context->brokenLinkGraphic, "/icons/actn116.gif")};
  if (!notePart.empty()) {
    if (!anchor.empty())
      return {pick(context->anchorLinkGraphic, "/icons/textlink.gif"), kAnchorLinkIcon, sizeof kAnchorLinkIcon,
              &context->anchorLinkIconWritten};
    return {pick(context->doclinkGraphic, "/icons/doclink.gif"), kDoclinkIcon, sizeof kDoclinkIcon,
            &context->doclinkIconWritten};
  }
  if (!viewPart.empty())
    return {pick(context->viewLinkGraphic, "/icons/viewlink.gif"), kViewLinkIcon, sizeof kViewLinkIcon,
            &context->viewLinkIconWritten};
  return {pick(context->dbLinkGraphic, "/icons/dblink.gif"), kDatabaseLinkIcon, sizeof kDatabaseLinkIcon,
          &context->dbLinkIconWritten};
}

// Writes a built-in icon once per generation into the image folder (the
// temporary folder when none is set), under the base name of its path. 0;
// 1028 for a path that names no file; 3084 when the folder or the file cannot
// be made, 3085 when the write fails (logged).
ZarnoStatus WriteIconFile(XMLGenerationContext *context, const IconChoice &icon) {
  if (!context->localDominoSymbols || icon.bytes == nullptr || *icon.written) return 0;
  *icon.written = true;
  auto failed = [](const std::string &path, ZarnoStatus status) {
    NotesLogMessage("CORVEL: the link icon %s could not be written", status, path.c_str());
    return status;
  };
  std::string folder;
  if (context->imageDirectory != nullptr && context->imageDirectory[0] != '\0') {
    if (!context->imageDirectoryMade && MakeDirectoryIfNecessary(context->imageDirectory) == 0)
      return failed(context->imageDirectory, kStatusFileNotCreated);
    context->imageDirectoryMade = true;
    folder = context->imageDirectory;
  } else {
    const char *temporary = TempFolderText(nullptr);
    if (temporary == nullptr) return failed(icon.path, kStatusFileNotCreated);
    folder = temporary;
  }
  std::string name = icon.path;
  size_t cut = name.find_last_of("/\\");
  if (cut != std::string::npos) name.erase(0, cut + 1);
  if (name.empty() || name == "." || name == "..") return kIconNotWritten;
  if (folder.back() != '/') folder += '/';
  // Every page that shows such a link names this file: it is replaced
  // whole, and a link in its place is replaced, never written through.
  const std::string path = folder + name;
  const ZarnoStatus status = WriteBytesAtPath(path.c_str(), icon.bytes, icon.size);
  return status == kOk ? 0 : failed(path, status);
}

const char *IconName(const char *path) {
  if (strcasestr(path, "doclink") != nullptr) return "doclink";
  if (strcasestr(path, "textlink") != nullptr) return "anchor link";
  if (strcasestr(path, "dblink") != nullptr) return "database link";
  if (strcasestr(path, "viewlink") != nullptr) return "viewbase link";
  const char *slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

}  // namespace

}  // namespace corvel

ZarnoStatus DumpNotelink(const void *link, char *output, size_t capacity, uint16_t action, uint16_t outputKind,
                         XMLGenerationContext *context) {
  using namespace corvel;
  if (link == nullptr || output == nullptr || capacity == 0) return 0;
  const auto *bytes = static_cast<const uint8_t *>(link);
  std::string text;
  switch (action) {
    case kDumpNoteUnid: text = UnidText(bytes + 24); break;
    case kDumpReplicaId: text = ReplicaText(bytes); break;
    case kDumpViewUnid: text = UnidText(bytes + 8); break;
    case kDumpLinkPath:
    case kDumpLinkPathAlso: text = NotelinkPath(bytes, outputKind, context); break;
    default: return 0;
  }
  size_t used = strnlen(output, capacity - 1);
  BoundedCopy(output + used, capacity - used, text.c_str());
  return 0;
}

ZarnoStatus ProcessXMLDoclink(XMLGenerationContext *context, uint16_t /*nestedDataType*/, uint16_t /*depth*/,
                              uint32_t complete) {
  using namespace corvel;
  if (context == nullptr || context->currentRecord == nullptr) return kStatusArgument;
  const bool xml = context->outputKind == kOutputXML;
  const bool html = context->outputKind == kOutputHTML;
  AppendOutputText(context, xml ? "<ndl" : "<a href=\"");
  uint8_t link[kNoteLinkBytes] = {};
  LinkTexts texts;
  const bool found = FindLink(context, link, &texts);
  std::string viewPart, notePart;
  if (!found) {
    if (!xml) {
      const char *url = context->brokenLinkURL != nullptr ? context->brokenLinkURL : "/";
      AppendAttributeValue(context, url, std::strlen(url));
    }
  } else {
    std::string prefix;
    if ((context->layoutOptions & kLayoutDoclinksRelative) == 0)
      prefix = texts.serverHint.empty() ? "/" : "/" + texts.serverHint + "/";
    std::string path = NotelinkPath(link, context->outputKind, context);
    if (xml) {
      // Hexadecimal ids in single quotes: nothing to escape.
      AppendOutput(context, path.data(), path.size());
      AppendOutputText(context, " />");
      return context->outputStatus;
    }
    // The parts of the path for the icon: after the replica part.
    size_t ns = path.find(".ns");
    size_t slash = path.find('/', ns == std::string::npos ? 0 : ns);
    if (slash != std::string::npos) {
      std::string rest = path.substr(slash + 1);
      size_t second = rest.find('/');
      viewPart = rest.substr(0, second);
      if (second != std::string::npos) notePart = rest.substr(second + 1);
    }
    bool written = false;
    if ((context->generalOptions & kGeneralDoclinkEvents) != 0) written = WriteQueriedURL(context, "/" + path, texts);
    if (!written) {
      std::string folder = context->linkURLDirectory != nullptr ? context->linkURLDirectory : "";
      std::string full = prefix + path;
      if (!folder.empty() && folder.back() == '/' && !full.empty() && full[0] == '/') full.erase(0, 1);
      AppendAttributeValue(context, folder + full);
      AppendAnchor(context, texts.anchor);
    }
  }
  if (xml) {
    AppendOutputText(context, " />");
    return context->outputStatus;
  }
  IconChoice icon = ChooseIcon(context, found, viewPart, notePart, texts.anchor);
  // Only a complete link shows the icon: a file no page names must not
  // fail the rendering.
  const ZarnoStatus iconStatus = complete != 0 ? WriteIconFile(context, icon) : 0;
  AppendOutputText(context, "\"");
  const bool wai = (context->generalOptions & kGeneralWAICompliant) != 0;
  if (wai && !texts.comment.empty()) {
    AppendOutputText(context, " title=\"");
    AppendAttributeValue(context, texts.comment);
    AppendOutputText(context, "\"");
  }
  if (complete != 0) {
    AppendOutputText(context, "><img src=\"");
    AppendAttributeValue(context, icon.path, std::strlen(icon.path));
    AppendOutputText(context, "\"");
    if (wai) {
      AppendOutputText(context, " alt=\"");
      const char *name = IconName(icon.path);
      AppendAttributeValue(context, name, std::strlen(name));
      AppendOutputText(context, " icon\"");
    }
    AppendOutputText(context, html ? " border=\"0\"></a>" : " border=\"0\" /></a>");
  } else {
    AppendOutputText(context, ">");
  }
  if (context->outputStatus != 0) return context->outputStatus;
  return iconStatus;
}
