// Hotspot and layer import: an `a` element becomes a named anchor, a link to
// an anchor of this document, a link to a database, view or document of the
// platform, a file hotspot (a link to an attachment of this document, or of a
// note the image view lists, whose file is copied in), or a URL hotspot; a
// positioned `div` becomes a layer.
//
// Links to notes are written by the link generators from the chunk's event
// data (kind, replica, view, note, link text, second text, anchor name);
// records the import builds itself go through CopyCDUpdatedToRec.
#include <strings.h>

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>

#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/attachments.h"
#include "corvel/base64.h"
#include "corvel/bounded.h"
#include "corvel/chunk_process.h"
#include "corvel/file_icons.h"
#include "corvel/memory_tracker.h"
#include "corvel/note_links.h"
#include "corvel/record_primitives.h"
#include "corvel/pictures.h"
#include "corvel/property_string.h"
#include "corvel/html_generation.h"
#include "corvel/html_import.h"
#include "corvel/link_generators.h"
#include "corvel/mime.h"
#include "corvel/rt_chunk.h"
#include "corvel/rt_item.h"
#include "corvel/session.h"
#include "foundation/format_text.h"
#include "foundation/text_characters.h"
#include "generate/link_records.h"
#include "import/ascii_text.h"
#include "import/html_graphics.h"
#include "import/html_import_internal.h"
#include "import/html_tree_cleanup.h"
#include "import/html_tree_search.h"
#include "import/import_buffer.h"
#include "import/import_memory.h"
#include "import/parsed_html_tree.h"
#include "import/style_lookup.h"

namespace corvel {

namespace {

constexpr size_t kAnchorHead = 10;  // signature, length, name length, DWORD 0
// Names and targets a record cannot hold are left out whole, never cut.
constexpr size_t kMaxAnchorName = kMaxRecordLength - kAnchorHead;
constexpr size_t kTargetHead = 12;
constexpr size_t kMaxTarget = kMaxRecordLength - kTargetHead;
// The link text a link to a note keeps as its comment (the hotspot's own
// text, the doclink's comment): a description, cut at a character boundary.
constexpr size_t kLinkCommentLimit = 1024;
constexpr size_t kUnidLength = 32;
constexpr size_t kReplicaLength = 16;
constexpr char kZeroUnid[] = "00000000000000000000000000000000";
constexpr char kNoText[] = "*NONE*";
constexpr NotesNoteId kDefaultViewNote = 0x8008;
// `inLink` of an open file hotspot, which ends with the popup hotspot end.
constexpr uint32_t kInFileLink = 2;
constexpr size_t kAttachmentCaptionLimit = 32;
constexpr size_t kFileHotspotHead = 12;
constexpr uint32_t kFileHotspotFlags = 8;
constexpr int kCaptionFontSize = 12;
// The room the captioned icon is drawn into.
constexpr uint32_t kAttachmentIconCapacity = 65342;

enum EventSlot : uint16_t { kSlotReplica = 1, kSlotView, kSlotNote, kSlotText, kSlotSecond, kSlotAnchor };

std::string Upper(std::string text) {
  for (char &c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string DatabaseReplicaText(NotesHandle database) {
  NotesReplicaId replica{};
  if (database != 0) NotesGetReplicaId(database, &replica);
  return ReplicaText(replica);
}

NotesHandle NoteOf(const HTMLImportState *state) { return state->item != nullptr ? state->item->noteHandle : 0; }
NotesHandle DatabaseOf(const HTMLImportState *state) {
  return state->item != nullptr ? state->item->databaseHandle : 0;
}

std::string CurrentNoteUnid(const HTMLImportState *state) {
  NotesOid oid{};
  if (NoteOf(state) == 0) return kZeroUnid;
  NotesGetNoteInfo(NoteOf(state), NOTES_INFO_OID, &oid);
  return UnidText(oid.unid);
}

// The universal id of the database's default view, looked up once per import.
const char *DefaultViewUnid(HTMLImportState *state) {
  if (state->defaultViewUnid[0] != '\0') return state->defaultViewUnid;
  std::string unid = kZeroUnid;
  NotesHandle view = 0;
  if (DatabaseOf(state) != 0 && NotesOpenNote(DatabaseOf(state), kDefaultViewNote, 0, &view) == 0) {
    NotesOid oid{};
    NotesGetNoteInfo(view, NOTES_INFO_OID, &oid);
    unid = UnidText(oid.unid);
    NotesCloseNote(view);
  }
  std::snprintf(state->defaultViewUnid, sizeof state->defaultViewUnid, "%s", unid.c_str());
  return state->defaultViewUnid;
}

// UTF-8 text from the parser in LMBCS; empty when memory runs out.
std::string Lmbcs(const char *utf8, size_t length) {
  ImportBuffer buffer;
  if (!TranslateUtf8ToLmbcs(utf8, length, &buffer)) return "";
  return std::string(buffer.Data(), buffer.Size());
}

// An attribute value as the parser gives it (UTF-8); empty for none.
std::string AttributeUtf8(const ParsedHTMLNode *node, const char *name, bool *present = nullptr) {
  ImportOwnedText owned(FindAttrValue(node, name));
  const char *value = owned.get();
  if (present != nullptr) *present = value != nullptr;
  return value != nullptr ? std::string(value) : std::string();
}

// An attribute value in LMBCS; empty for none.
std::string AttributeText(const ParsedHTMLNode *node, const char *name) {
  const std::string value = AttributeUtf8(node, name);
  return Lmbcs(value.data(), value.size());
}

// The text of every text node below the element, in document order and in
// LMBCS, cut at a character boundary after kLinkCommentLimit bytes.
std::string LinkText(const HTMLImportState *state, const ParsedHTMLNode *node) {
  std::string utf8;
  const ParsedHTMLNode *at = node->firstChild;
  while (at != nullptr && utf8.size() < kLinkCommentLimit * 4) {
    if (at->type == kHTMLNodeText) {
      size_t length = 0;
      const char *bytes = NodeText(state->document, at, &length);
      if (bytes != nullptr) utf8.append(bytes, length);
    }
    if (at->firstChild != nullptr) {
      at = at->firstChild;
      continue;
    }
    while (at != nullptr && at != node && at->next == nullptr) at = at->parent;
    at = at == nullptr || at == node ? nullptr : at->next;
  }
  std::string text = Lmbcs(utf8.data(), utf8.size());
  if (text.size() > kLinkCommentLimit) text.resize(LmbcsFitLength(text.data(), text.size(), kLinkCommentLimit));
  return text;
}

// The name a fragment ("#..." at the end of an address, UTF-8) stands for:
// its percent escapes decoded, in LMBCS. Empty without a fragment.
std::string FragmentName(const std::string &href) {
  const size_t hash = href.find('#');
  if (hash == std::string::npos) return "";
  const std::string name = PercentDecoded(href.substr(hash + 1));
  return Lmbcs(name.data(), name.size());
}

// Says in the log what a link lost and why: `what` of `bytes` bytes did not
// fit its record; `outcome` what became of the link.
void LogLeftOut(const char *what, size_t bytes, const char *outcome) {
  NotesLogMessage("HTML import: %s of %zu bytes is more than its record holds; %s", 0, what, bytes, outcome);
}

// A URL that would run script or carry inline content when followed:
// javascript:, vbscript: and data: in any case, after blanks and control
// characters (which browsers drop from a scheme) are removed. The parser has
// decoded character references already.
bool ActiveScheme(const std::string &href) {
  std::string scheme;
  for (size_t i = 0; i < href.size() && scheme.size() < 16; ++i) {
    auto c = static_cast<unsigned char>(href[i]);
    if (c <= 0x20 || c == 0x7F) continue;
    if (c == ':') {
      scheme = Upper(scheme);
      return scheme == "JAVASCRIPT" || scheme == "VBSCRIPT" || scheme == "DATA";
    }
    scheme += static_cast<char>(c);
  }
  return false;
}

ZarnoStatus WriteEmptyTextRecord(HTMLImportState *state) {
  const void *head = nullptr;
  if (state->item != nullptr && state->item->context != nullptr &&
      ReadU16(state->item->context->defaultTextRecord, 0) != 0)
    head = state->item->context->defaultTextRecord;
  return GenerateCDTextToRec("", 0, head, nullptr, state);
}

// A named anchor and the empty text after it; a name the record cannot hold
// leaves the anchor out (logged) and writes nothing.
ZarnoStatus WriteAnchorRecord(HTMLImportState *state, const std::string &name) {
  if (name.size() > kMaxAnchorName) {
    LogLeftOut("an anchor name", name.size(), "the anchor is left out");
    return 0;
  }
  const size_t length = name.size();
  size_t total = kAnchorHead + length;
  total += total & 1;
  std::string record(total, '\0');
  WriteU16(record.data(), 0, CDANCHOR);
  WriteU16(record.data(), 2, static_cast<uint16_t>(total));
  WriteU16(record.data(), 4, static_cast<uint16_t>(length));
  std::memcpy(record.data() + kAnchorHead, name.data(), length);
  ZarnoStatus status = CopyCDUpdatedToRec(record.data(), CDANCHOR, static_cast<uint32_t>(total), state);
  if (status == 0) status = WriteEmptyTextRecord(state);
  return status;
}

ZarnoStatus WriteTargetRecord(HTMLImportState *state, const std::string &target) {
  if (target.empty()) return 0;
  if (target.size() > kMaxTarget) {
    LogLeftOut("a link's target frame", target.size(), "the link has no target frame");
    return 0;
  }
  size_t total = kTargetHead + target.size();
  std::string record(total + (total & 1), '\0');
  WriteU16(record.data(), 0, CDTARGETFRAME);
  WriteU16(record.data(), 2, static_cast<uint16_t>(total));
  WriteU16(record.data(), 4, static_cast<uint16_t>(target.size()));
  std::memcpy(record.data() + kTargetHead, target.data(), target.size());
  return CopyCDUpdatedToRec(record.data(), CDTARGETFRAME, static_cast<uint32_t>(total), state);
}

// The link's title in an id-name record (its other texts empty), as the
// output writes it back; a title the record cannot hold is left out (logged).
ZarnoStatus WriteTitleRecord(ChunkProcessState *engine, const std::string &title) {
  if (title.empty()) return 0;
  const std::string texts[6] = {"", "", "", title, "", ""};
  const RecordBlock record = IdNameRecord(texts);
  if (record.TooLong()) {
    LogLeftOut("a link's title", title.size(), "the link has no title");
    return 0;
  }
  return record.Write(&engine->writer, CDIDNAME);
}

// Fills the chunk's event data and writes the link from it (whole, or, with
// `open`, only its opening: the walk imports the element's content and
// EndHTMLHotspot ends it); the event strings are cleared again afterwards.
struct EventLink {
  uint16_t kind = kLinkKindPlain;
  std::string replica, view = kZeroUnid, note = kZeroUnid, text, second = kNoText, anchor;
};

ZarnoStatus WriteEventLink(ChunkProcessState *engine, const EventLink &link, bool withText, bool open = false) {
  ZarnoRTChunk *chunk = engine->chunk;
  ClearEventReturnStrings(chunk);
  chunk->eventKind = link.kind;
  const std::string *texts[] = {&link.replica, &link.view, &link.note, &link.text, &link.second, &link.anchor};
  for (uint16_t slot = kSlotReplica; slot <= kSlotAnchor; ++slot) {
    const std::string &text = *texts[slot - 1];
    if (!text.empty()) chunk->SetEventRetString(slot, text.c_str(), static_cast<uint16_t>(std::min<size_t>(text.size(), 0xFFFF)));
  }
  // Lengths come from the texts, not from an earlier operation.
  uint16_t saved[3] = {engine->word2, engine->word3, engine->word4};
  engine->word2 = engine->word3 = engine->word4 = 0;
  const std::string shown = withText ? link.text : std::string();
  const auto shownLength = static_cast<uint16_t>(std::min<size_t>(shown.size(), 0xFFFF));
  ZarnoStatus status = open ? GenerateLinkBeginFromEventData(shown.c_str(), shownLength, engine, 0, 1)
                            : GenerateLinkFromEventData(shown.c_str(), shownLength, engine, 0);
  engine->word2 = saved[0];
  engine->word3 = saved[1];
  engine->word4 = saved[2];
  ClearEventReturnStrings(chunk);
  chunk->eventKind = 0;
  return status;
}

bool StartsWith(const std::string &text, const std::string &prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool IsHex(const std::string &text, size_t at, size_t length) {
  return at + length <= text.size() && AllHexDigits(text.data() + at, length);
}

// What follows a database's path or a view's or document's universal id is
// the open command a rendering writes there, alone or before a "#" anchor, in
// any case: the one the options name under `key` (the import takes the
// options its rendering takes), or the default `command` after "?" or "!".
// Anything else there (arguments, another command) names something else.
bool IsOpenCommand(const HTMLImportState *state, const std::string &after, const char *command, const char *key) {
  auto opensWith = [&after](const std::string &written) {
    return !written.empty() && after.size() >= written.size() &&
           Upper(after.substr(0, written.size())) == Upper(written) &&
           (after.size() == written.size() || after[written.size()] == '#');
  };
  const std::string chosen =
      key != nullptr && state->importOptions != nullptr ? PropertyOr(state->importOptions, key) : "";
  return opensWith(chosen) || opensWith(std::string("?") + command) || opensWith(std::string("!") + command);
}

// The view and document that a platform path names by universal id after its
// database part: "<view>/<note>", "0/<note>" (the default view) or
// "<view>", each followed by its open command. False when the path names
// neither.
bool ReadDocumentPart(HTMLImportState *state, const std::string &rest, EventLink *link) {
  const bool defaultView = StartsWith(rest, "0/");
  if (defaultView || (IsHex(rest, 0, kUnidLength) && rest.size() > kUnidLength && rest[kUnidLength] == '/')) {
    const size_t noteAt = defaultView ? 2 : kUnidLength + 1;
    if (!IsHex(rest, noteAt, kUnidLength) ||
        !IsOpenCommand(state, rest.substr(noteAt + kUnidLength), "OpenDocument", "OpenDocumentString="))
      return false;
    link->view = defaultView ? DefaultViewUnid(state) : Upper(rest.substr(0, kUnidLength));
    link->note = Upper(rest.substr(noteAt, kUnidLength));
    return true;
  }
  if (!IsHex(rest, 0, kUnidLength) || !IsOpenCommand(state, rest.substr(kUnidLength), "OpenView", "OpenViewString="))
    return false;
  link->view = Upper(rest.substr(0, kUnidLength));
  return true;
}

// The part after a database's path names nothing further: empty, or only the
// command that opens a database, before an optional "#" anchor.
bool NamesDatabaseAlone(const HTMLImportState *state, const std::string &rest) {
  return rest.empty() || rest[0] == '#' || IsOpenCommand(state, rest, "OpenDatabase", "OpenDatabaseString=") ||
         IsOpenCommand(state, rest, "Open", nullptr);
}

const ParsedHTMLNode *FirstElementChild(const ParsedHTMLNode *node) { return node->firstChild; }

bool FirstChildIsImage(const ParsedHTMLNode *node) {
  const ParsedHTMLNode *child = FirstElementChild(node);
  return child != nullptr && NodeIsElement(child) && NodeIsNamed(child, "img");
}

// What the import makes of a link generator's status: a link its records
// cannot hold is not made (logged) and its text stays plain text; any other
// failure is the import's.
ZarnoStatus LinkOrText(ZarnoStatus status, const EventLink &link) {
  if (status != kStatusBadDefinition) return status;
  if (!link.anchor.empty()) {
    LogLeftOut("a link's anchor name", link.anchor.size(), "its text is kept without the link");
  } else {
    LogLeftOut("a link's text", link.text.size(), "its text is kept without the link");
  }
  return 0;
}

// Opens a link to a note around the element's content; the walk imports the
// content and EndHTMLHotspot ends the link.
ZarnoStatus OpenEventLink(ChunkProcessState *engine, HTMLImportState *state, const EventLink &link) {
  const ZarnoStatus status = WriteEventLink(engine, link, true, true);
  state->inLink = status == 0 ? 1 : 0;
  return LinkOrText(status, link);
}

// A platform URL under the base path, or one naming a database by its
// replica id: a link to a database, view or document. False when the href
// is neither, or when what follows the database is no document, view or
// database command.
bool ImportPlatformLink(ChunkProcessState *engine, HTMLImportState *state, ParsedHTMLNode *node,
                        const std::string &given, const std::string &anchor, const std::string &text,
                        ZarnoStatus *status) {
  // Attachment addresses ("$File" in any case) are no links to notes.
  if (!state->resolveDoclinks || Upper(given).find("$FILE") != std::string::npos) return false;
  // A relative link as the output writes it (DoclinksRelative=) reads as the
  // same link from the server's root.
  const bool relative = StartsWith(given, "__") && IsHex(given, 2, kReplicaLength) &&
                        given.compare(2 + kReplicaLength, 4, ".nsf") == 0;
  const std::string href = relative ? "/" + given : given;
  std::string base = state->basePath;
  while (!base.empty() && base.front() == '/') base.erase(0, 1);
  EventLink link;
  std::string rest;
  bool underBase = href.size() > 1 && href[0] == '/' && href[1] != '/';
  if (underBase && !base.empty() && StartsWith(href.substr(1), base + "/")) {
    link.replica = DatabaseReplicaText(DatabaseOf(state));
    rest = href.substr(1 + base.size() + 1);
  } else if (underBase && href.size() > 21 && StartsWith(href, "/__") && IsHex(href, 3, kReplicaLength) &&
             href.compare(3 + kReplicaLength, 4, ".nsf") == 0) {
    link.replica = Upper(href.substr(3, kReplicaLength));
    rest = href.substr(3 + kReplicaLength + 4);
    if (!rest.empty() && rest[0] == '/') rest.erase(0, 1);
  } else {
    // Only the path names a database: one in the query or the fragment (a
    // search, a login's redirection) is another address's argument.
    size_t at = href.find("/__");
    if (at == std::string::npos || at > href.find_first_of("?#") ||
        href.size() < at + 3 + kReplicaLength + 4 || !IsHex(href, at + 3, kReplicaLength) ||
        href.compare(at + 3 + kReplicaLength, 4, ".nsf") != 0)
      return false;
    // A database elsewhere: an icon link to it when the address names it
    // alone, or, when an image stands for the link, to its view or document
    // by universal id. Anything else after it (a page, a named view, a
    // file, a command, or a view or document around text) is kept as
    // written.
    link.replica = Upper(href.substr(at + 3, kReplicaLength));
    link.anchor = anchor;
    std::string after = href.substr(at + 3 + kReplicaLength + 4);
    if (!after.empty() && after[0] == '/') after.erase(0, 1);
    const bool named = FirstChildIsImage(node) && ReadDocumentPart(state, after, &link);
    if (!named && !NamesDatabaseAlone(state, after)) return false;
    *status = LinkOrText(WriteEventLink(engine, link, false), link);
    state->inLink = 0;
    if (*status == 0) state->skipNextImage = 1;
    return true;
  }
  link.anchor = anchor;
  // Anything else after the database (a page, a named view, a form, a file,
  // a search, another command) is no link to a note: kept as written.
  if (!ReadDocumentPart(state, rest, &link) && !NamesDatabaseAlone(state, rest)) return false;
  if (node->firstChild != nullptr && !FirstChildIsImage(node) && !text.empty()) {
    // A link around the element's content, which the walk imports.
    link.kind = kLinkKindHotspot;
    link.text = text;
    *status = OpenEventLink(engine, state, link);
    return true;
  }
  *status = LinkOrText(WriteEventLink(engine, link, false), link);
  state->inLink = 0;
  if (*status == 0) state->skipNextImage = 1;
  return true;
}

// The text along the chain of first children (in LMBCS, up to 32
// characters) and the first img met on it.
struct FirstChain {
  std::string text;
  const ParsedHTMLNode *image = nullptr;
};

FirstChain ReadFirstChain(const HTMLImportState *state, const ParsedHTMLNode *node) {
  FirstChain chain;
  for (const ParsedHTMLNode *child = node->firstChild; child != nullptr; child = child->firstChild) {
    if (NodeIsElement(child)) {
      if (chain.image == nullptr && NodeIsNamed(child, "img")) chain.image = child;
      continue;
    }
    size_t length = 0;
    const char *bytes = NodeText(state->document, child, &length);
    ImportBuffer buffer;
    if (bytes == nullptr || length == 0 || !TranslateUtf8ToLmbcs(bytes, length, &buffer)) continue;
    chain.text.assign(buffer.Data(), std::min<size_t>(buffer.Size(), kAttachmentCaptionLimit));
    break;
  }
  return chain;
}

// The attachment name (LMBCS) of a "$File/" address as the parser gives it
// (UTF-8): up to the next '/', '?' or '#', percent escapes decoded.
std::string AttachmentOfAddress(const std::string &href) {
  const size_t at = Upper(href).find("$FILE/");
  if (at == std::string::npos) return "";
  const size_t start = at + std::strlen("$FILE/");
  const size_t end = href.find_first_of("/?#", start);
  return AddressPieceText(
      std::string_view(href).substr(start, end == std::string::npos ? std::string::npos : end - start));
}

// The current note's attachments by their names' keys with their stored
// names, the first of each name as a walk finds it. Built by one walk on the
// import's first link to an attachment: a walk for each link would make a
// message of many attachments cost their number squared.
using AttachmentIndex = std::unordered_map<std::string, std::string>;

// Names match as AttachmentNameMatches matches them: whole, with the case of
// ASCII letters ignored.
std::string AttachmentKey(const char *name, size_t length) { return MimeLower(std::string(name, length)); }

bool IndexAttachment(const FileAttachmentInfo &attachment, void *index) {
  // A name longer than the stored room matches no link.
  if (attachment.nameLength < sizeof attachment.name)
    static_cast<AttachmentIndex *>(index)->emplace(AttachmentKey(attachment.name, attachment.nameLength),
                                                   attachment.name);
  return false;
}

// The stored name of the current note's attachment of that name; null when
// the note has none (or memory ran out, which fails the import).
const std::string *OwnAttachment(HTMLImportState *state, const std::string &name) {
  try {
    if (state->attachmentIndex == nullptr) {
      auto *index = new AttachmentIndex;
      state->attachmentIndex = index;
      WalkFileAttachments(NoteOf(state), IndexAttachment, index, nullptr);
    }
    const auto *index = static_cast<const AttachmentIndex *>(state->attachmentIndex);
    auto found = index->find(AttachmentKey(name.data(), name.size()));
    return found != index->end() ? &found->second : nullptr;
  } catch (const std::bad_alloc &) {
    // A half-built index would miss attachments: the import fails.
    FreeAttachmentIndex(state);
    ImportAllocationFailed();
    return nullptr;
  }
}

// An attachment the import copied into the current note is found by the
// links after it.
void IndexCopiedAttachment(HTMLImportState *state, const char *name) {
  if (state->attachmentIndex == nullptr) return;
  try {
    static_cast<AttachmentIndex *>(state->attachmentIndex)->emplace(AttachmentKey(name, std::strlen(name)), name);
  } catch (const std::bad_alloc &) {
    FreeAttachmentIndex(state);
    ImportAllocationFailed();
  }
}

// The begin record of the hotspot and the file hotspot record: the stored
// attachment name, then the shown name.
ZarnoStatus WriteFileHotspotBegin(HTMLImportState *state, const std::string &attachment, const std::string &shown) {
  const size_t data = attachment.size() + shown.size() + 2;
  const size_t total = kFileHotspotHead + data;
  if (total > 0xFFFE) return kStatusBadDefinition;
  ZarnoStatus status = GenerateCDBeginToRec(CDHOTSPOTBEGIN, 0, state);
  if (status != 0) return status;
  std::string record(total + (total & 1), '\0');
  WriteU16(record.data(), 0, CDPOPUPHOTSPOTBEGIN);
  WriteU16(record.data(), 2, static_cast<uint16_t>(total));
  WriteU16(record.data(), 4, kHotspotFile);
  WriteU32(record.data(), 6, kFileHotspotFlags);
  WriteU16(record.data(), 10, static_cast<uint16_t>(data));
  std::memcpy(record.data() + kFileHotspotHead, attachment.data(), attachment.size());
  std::memcpy(record.data() + kFileHotspotHead + attachment.size() + 1, shown.data(), shown.size());
  return CopyCDUpdatedToRec(record.data(), CDPOPUPHOTSPOTBEGIN, static_cast<uint32_t>(total), state);
}

// The built-in 13 x 11 attachment icon.
ZarnoStatus WriteDefaultAttachmentIcon(HTMLImportState *state) {
  const char *row = AttachmentIconTable[0];
  const char *comma = row != nullptr ? std::strchr(row, ',') : nullptr;
  if (comma == nullptr) return kStatusBadDefinition;
  const size_t length = std::strlen(comma + 1);
  std::string gif(length * 3 / 4 + 3, '\0');
  gif.resize(B64ToBinaryL(comma + 1, gif.data(), gif.size(), length));
  return WriteImageRecordGroup(state->writer, reinterpret_cast<const uint8_t *>(gif.data()), gif.size(), 0, 0);
}

// The platform's attachment icon of an image-view link replaced by the
// captioned icon of the file's type (the database's custom icon when it has
// one). False when it could not be made.
bool WriteCaptionedAttachmentIcon(HTMLImportState *state, const std::string &caption) {
  std::string block(kEngineCacheBlockSize, '\0');
  const std::string fileIcon = state->importOptions != nullptr ? PropertyOr(state->importOptions, "FileIcon=") : "";
  char *picture = FileIconFromImageResource(state->session, DatabaseOf(state), fileIcon.c_str(), caption.c_str());
  uint32_t size = kAttachmentIconCapacity;
  const int drawn = DrawFileIcon(picture, caption.c_str(), block.data(), &size, 1, kCaptionFontSize, nullptr, nullptr,
                                 state->writer != nullptr ? state->writer->pictureBudget : nullptr);
  if (picture != nullptr) ZarnoDeallocate(state->session, picture);
  if (drawn != 0 || size == 0 || size > kAttachmentIconCapacity) return false;
  return GenerateCDRecordsFromGraphicBuffer(block.data(), size, kImageTypeGif, state->engine, 0, 0) == 0;
}

// A link to an attachment of this document: a file hotspot around the
// link's content. False (nothing written) when the note has no such
// attachment.
bool ImportOwnAttachmentLink(HTMLImportState *state, ParsedHTMLNode *node, const std::string &href,
                             const std::string &rawHref, ZarnoStatus *status) {
  // The output writes "$FILE" and the universal id in either case.
  const std::string upper = Upper(href);
  if (!state->autoAttachFiles || href.find('?') != std::string::npos || upper.find("$FILE/") == std::string::npos ||
      NoteOf(state) == 0 || upper.find(CurrentNoteUnid(state)) == std::string::npos)
    return false;
  const std::string attachment = AttachmentOfAddress(rawHref);
  if (attachment.empty() || attachment.size() >= kAttachmentStoredNameSize) return false;
  // The hotspot names the attachment as it is stored (its own letter case).
  const std::string *stored = OwnAttachment(state, attachment);
  if (stored == nullptr) return false;
  FirstChain chain = ReadFirstChain(state, node);
  const std::string caption = !chain.text.empty() ? chain.text : attachment.substr(0, kAttachmentCaptionLimit);
  *status = WriteFileHotspotBegin(state, *stored, caption);
  if (*status == 0) state->inLink = kInFileLink;
  return true;
}

// A link to an attachment of a note that the image view lists: the
// attachment is copied into this document and a file hotspot shows it.
// False (nothing written) when no attachment could be copied, or the note
// has a Readers item.
bool ImportImageViewAttachmentLink(HTMLImportState *state, ParsedHTMLNode *node, const std::string &href,
                                   const std::string &rawHref, ZarnoStatus *status) {
  if (!state->autoAttachFiles || state->imageView[0] == '\0' || state->basePath[0] == '\0' || NoteOf(state) == 0)
    return false;
  const size_t file = Upper(href).find("$FILE");
  const size_t view = href.find(state->imageView);
  if (file == std::string::npos || view == std::string::npos || view >= file ||
      href.find(state->basePath) == std::string::npos)
    return false;
  const int debug = ReadImportDebugLevel();
  NotesNoteId id = 0;
  const NotesHandle db =
      FindImageViewNote(state, rawHref.c_str(), href.c_str() + view, href.c_str() + file, debug, &id);
  if (db == 0) return false;
  if (debug > 2) NotesLogMessage("File Resolved as note id", 0);
  NotesHandle source = 0;
  if (const NotesStatus opened = NotesOpenNote(db, id, 0, &source); opened != 0) {
    LogImageViewMiss(state, rawHref.c_str(), "its note could not be opened", opened);
    return false;
  }
  // From a note the author may not read nothing is copied, nor is it used
  // up: the link keeps its address.
  if (!MayCopyOutOfNote(state, source, "a link")) {
    NotesCloseNote(source);
    return false;
  }
  char first[kAttachmentStoredNameSize] = {};
  char copied[kAttachmentStoredNameSize] = {};
  if (FileAttachmentExistsFromInternal(source, first, sizeof first, 1) == 0 || first[0] == '\0' ||
      CopyAttachmentUnsaved(db, source, NoteOf(state), first, copied) != 0) {
    NotesCloseNote(source);
    return false;
  }
  IndexCopiedAttachment(state, copied);
  if (debug > 2) NotesLogMessage("Resolved to generate inline", 0);
  std::string linkName = AttachmentOfAddress(rawHref).substr(0, kAttachmentCaptionLimit);
  FirstChain chain = ReadFirstChain(state, node);
  const std::string caption = !chain.text.empty() ? chain.text : linkName;
  bool platformIcon = false;
  if (chain.image != nullptr) {
    ImportOwnedText src(FindAttrValue(chain.image, "src"));
    platformIcon = src.get() != nullptr && std::strstr(src.get(), "vwicn005.gif") != nullptr;
    if (platformIcon) state->attachmentIconLink = 1;
  }
  *status = WriteFileHotspotBegin(state, copied, linkName);
  if (*status != 0) {
    NotesCloseNote(source);
    return true;
  }
  state->inLink = kInFileLink;
  if (chain.image == nullptr) {
    *status = WriteDefaultAttachmentIcon(state);
    NotesCloseNote(source);
  } else if (!platformIcon) {
    *status = GenerateCDRecordsFromGraphicAttachment(db, source, "icon.gif", kImageTypeGif, state->engine, 0, 0,
                                                     caption.c_str(), nullptr, nullptr, nullptr, nullptr);
    // A note without a usable icon picture leaves the link without one.
    if (*status == kStatusPictureNotWritten || *status == kStatusNotAPicture || *status == kStatusPictureTooShort)
      *status = 0;
    NotesCloseNote(source);
    UseUpNote(state, id);
  } else {
    NotesCloseNote(source);
    if (WriteCaptionedAttachmentIcon(state, caption)) {
      DiscardChildren(node);
    } else {
      state->attachmentIconLink = 0;
    }
  }
  return true;
}

}  // namespace

void FreeAttachmentIndex(HTMLImportState *state) {
  delete static_cast<AttachmentIndex *>(state->attachmentIndex);
  state->attachmentIndex = nullptr;
}

}  // namespace corvel

ZarnoStatus ImportHTMLHotspot(ChunkProcessState *engine, HTMLImportState *state, ParsedHTMLNode *node,
                              uint16_t /*depth*/) {
  using namespace corvel;
  if (state == nullptr || node == nullptr) return kStatusArgument;
  bool hasHref = false;
  const std::string rawHref = AttributeUtf8(node, "href", &hasHref);
  std::string href = Lmbcs(rawHref.data(), rawHref.size());
  if (StartsWith(href, "~clipbrd.ncf")) href.erase(0, std::strlen("~clipbrd.ncf"));
  const std::string name = AttributeText(node, "name");
  if (state->session != nullptr && state->session->data != nullptr) state->session->data->currentProperties = nullptr;

  ZarnoStatus status = 0;
  // The anchor's own text is imported as text: an anchor around words must
  // not lose them.
  if (!name.empty()) status = WriteAnchorRecord(state, name);
  if (status != 0 || !hasHref) return status;
  // A link that would run script when followed keeps only its text.
  if (ActiveScheme(href)) return 0;
  if (StartsWith(href, "../../") && state->importOptions != nullptr &&
      strcasestr(state->importOptions, "VortEditor=FCKeditor") != nullptr)
    href.erase(0, 5);

  const bool eventLinks = engine != nullptr && engine->chunk != nullptr;
  if (eventLinks && !href.empty() && href[0] == '#') {
    EventLink link;
    link.kind = kLinkKindHotspot;
    link.replica = DatabaseReplicaText(DatabaseOf(state));
    link.view = DefaultViewUnid(state);
    link.note = CurrentNoteUnid(state);
    link.text = LinkText(state, node);
    link.anchor = FragmentName(rawHref);
    return OpenEventLink(engine, state, link);
  }
  if (eventLinks &&
      ImportPlatformLink(engine, state, node, href, FragmentName(rawHref), LinkText(state, node), &status))
    return status;
  if (engine == nullptr) return 0;
  if (ImportOwnAttachmentLink(state, node, href, rawHref, &status)) return status;
  if (ImportImageViewAttachmentLink(state, node, href, rawHref, &status)) return status;

  // A URL hotspot around the element's content; the walk ends it at the end
  // of the element. The address is kept as it is written: relative and
  // root-relative addresses resolve against the page the rendering is shown
  // in, as they did in the page they were written in.
  status = GenerateURLBeginFromReference("", 0, href.c_str(), 0, engine, 1);
  if (status == kStatusBadDefinition) {
    LogLeftOut("a link's address", href.size(), "its text is kept without the link");
    return 0;
  }
  if (status != 0) return status;
  state->inLink = 1;
  status = WriteTargetRecord(state, AttributeText(node, "target"));
  if (status == 0) status = WriteTitleRecord(engine, AttributeText(node, "title"));
  if (status == 0) status = WriteEmptyTextRecord(state);
  return status;
}

ZarnoStatus EndHTMLHotspot(ChunkProcessState *engine, HTMLImportState *state) {
  using namespace corvel;
  if (state == nullptr || !state->inLink) return 0;
  const bool fileLink = state->inLink == kInFileLink;
  state->inLink = 0;
  state->currentColor[0] = '\0';
  if (engine == nullptr) return 0;
  if (!fileLink) return GenerateLinkEnd(engine, CDHOTSPOTEND, 1);
  state->attachmentIconLink = 0;
  WriteHotspotEnd(engine, CDPOPUPHOTSPOTEND);
  return GenerateCDEndToRec(CDHOTSPOTEND, 0, state);
}

ZarnoStatus ImportHTMLLayer(ChunkProcessState *engine, HTMLImportState *state, ParsedHTMLNode *node,
                            uint16_t /*depth*/) {
  using namespace corvel;
  if (engine == nullptr || state == nullptr || node == nullptr) return kStatusArgument;
  int32_t zIndex = FindStyleInt(node, "z-index", state->documentRules, state->secondRules, 0);
  static const char *const kPositionNames[] = {"position", "left", "top", "right", "bottom", "background-color",
                                               nullptr};
  // Room for every value the look-up can return, with its key and quotes.
  size_t room = 1;
  for (const char *const *name = kPositionNames; *name != nullptr; ++name) {
    ImportOwnedText value(FindStyleValue(node, *name, state->documentRules, state->secondRules));
    room += std::strlen(*name) + 4 + (value.get() != nullptr ? std::strlen(value.get()) : 0);
  }
  std::string properties(room, '\0');
  CreatePropertiesStringFromArgs(node, kPositionNames, state->documentRules, state->secondRules, properties.data(),
                                 properties.size());
  properties.resize(std::strlen(properties.c_str()));
  const struct {
    const char *attribute;
    const char *key;
  } kHTMLKeys[] = {{"style", "LayerHTMLStyle="}, {"class", "LayerHTMLClass="}, {"id", "LayerHTMLID="}};
  for (const auto &entry : kHTMLKeys) {
    ImportOwnedText value(FindAttrValue(node, entry.attribute));
    if (value.get() == nullptr) continue;
    std::string text = value.get();
    char quote = '\'';
    if (text.find('\'') != std::string::npos) quote = text.find('"') == std::string::npos ? '"' : '|';
    if (quote == '|' && text.find('|') != std::string::npos) {
      // No quote is left for a value that holds all three: they are dropped,
      // so that the value cannot end its key early.
      std::string kept;
      for (char c : text)
        if (c != '\'' && c != '"' && c != '|') kept += c;
      text = kept;
      quote = '\'';
    }
    properties += entry.key;
    properties += quote;
    properties += text;
    properties += quote;
    properties += ' ';
  }
  if (state->session != nullptr) state->session->textArea0[0] = '\0';
  return GenerateLayer(static_cast<uint16_t>(zIndex), engine, properties.c_str(), nullptr);
}

ZarnoStatus ImportHTMLStream(void * /*unused1*/, void * /*unused2*/, void * /*unused3*/, void * /*unused4*/) {
  return 0;
}

ZarnoStatus ImportHTMLTable(void * /*unused1*/, void * /*unused2*/, void * /*unused3*/, void * /*unused4*/) {
  return 0;
}
