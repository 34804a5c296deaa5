// Doclinks (CDDOCLINK, 0xFF92) and the doclink hotspots around them: links to
// notes of the current database, and links described by a chunk's event data.
#include <algorithm>
#include <initializer_list>
#include <cstring>
#include <string>

#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/chunk_process.h"
#include "corvel/database_helpers.h"
#include "corvel/link_generators.h"
#include "corvel/record_primitives.h"
#include "corvel/rt_chunk.h"
#include "corvel/rt_item.h"
#include "corvel/session.h"
#include "generate/link_records.h"

using namespace corvel;

namespace {

constexpr uint32_t kDocLinkHotspotFlags = 8;
constexpr uint16_t kDocumentClass = 1;
// The event-data target is read through a work buffer of this size.
constexpr size_t kEventTargetLimit = 1024;
constexpr char kAddingLink[] = "Adding hypertext link to %s...";
constexpr char kDefaultLinkText[] = "Click here to view...";
constexpr char kNoHint[] = "*NONE*";
constexpr uint8_t kReplaced = 'Y';

enum EventSlot { kTarget = 0, kView = 1, kNote = 2, kLinkText = 3, kHintServer = 4, kAnchor = 5 };

// Uses the work area's link target database when one is set (non-zero), otherwise the generator
// item's database handle, and 0 when neither exists.
NotesHandle CurrentDatabase(const ChunkProcessState *state) {
  SessionData *data = GeneratorWorkArea(state);
  if (data != nullptr && data->linkTargetDatabase != 0) return data->linkTargetDatabase;
  ZarnoRTItem *item = GeneratorItem(state);
  return item != nullptr ? item->databaseHandle : 0;
}

// The resource of a doclink hotspot's note link (inline, class document) with
// its hints and anchor.
RecordBlock DocLinkResource(const std::string &server, const std::string &hint, const uint8_t *link,
                            const std::string &anchor) {
  ResourceFields resource;
  resource.flags = kResourceFlagNoteLinkInline;
  resource.type = kResourceTypeNoteLink;
  resource.resourceClass = kDocumentClass;
  resource.serverHint = server;
  resource.fileHint = hint;
  resource.noteLink = link;
  resource.noteLinkSize = kNoteLinkSize;
  resource.trailing = anchor;
  return BuildResource(resource);
}

// A CDDOCLINK: note link, the texts each with its NUL (an empty anchor is left
// out).
RecordBlock DocLink(const uint8_t *noteLink, const std::string &text, const std::string *hint,
                    const std::string &anchor) {
  // The texts follow the fixed-size note link in the order link text, hint, anchor.
  RecordBlock record(CDDOCLINK, 4);
  record.Append(noteLink, kNoteLinkSize);
  record.AppendText(text.data(), text.size(), true);
  // A null hint pointer leaves the hint out altogether, while an empty hint string is still
  // appended.
  if (hint != nullptr) record.AppendText(hint->data(), hint->size(), true);
  if (!anchor.empty()) record.AppendText(anchor.data(), anchor.size(), true);
  return record;
}

// The doclink hotspot begin: type 11, the link text and its NUL as data.
RecordBlock DocLinkHotspot(const std::string &text) {
  // Works on a copy so the NUL can be added; the data size counts it, so "Go" gives 3 bytes.
  std::string data = text;
  data.push_back('\0');
  return BuildHotspotBegin(CDHOTSPOTBEGIN, kHotspotLink, kDocLinkHotspotFlags, data.data(), data.size(), false);
}

// True when none of the records is too long: a link is written whole or not
// at all.
bool AllFit(std::initializer_list<const RecordBlock *> records) {
  // Every record is measured before anything is written, so a link that fails here leaves no
  // partial records in the writer.
  for (const RecordBlock *record : records)
    if (record->TooLong()) return false;
  return true;
}

// Resolves the note id to its identity in the current database and returns that status untouched
// on failure, leaving `link` unwritten; otherwise the link joins the database's replica id, the
// work area's view UNID (a zero UNID without a work area) and the note's UNID.
ZarnoStatus NoteLinkOf(ChunkProcessState *state, NotesNoteId noteId, uint8_t *link) {
  const NotesHandle db = CurrentDatabase(state);
  NotesOid oid{};
  ZarnoStatus status = NotesGetNoteIdentity(db, noteId, &oid);
  if (status != kOk) return status;
  NotesReplicaId replica{};
  NotesGetReplicaId(db, &replica);
  SessionData *data = GeneratorWorkArea(state);
  const NotesUnid view = data != nullptr ? data->linkViewIdentity.unid : NotesUnid{};
  BuildNoteLink(replica, view, oid.unid, link);
  return kOk;
}

void ReplaceAll(std::string *text, const char *from, const std::string &to) {
  const size_t length = std::strlen(from);
  // The search resumes after the inserted text, so a replacement that itself contains `from` is
  // not expanded again: "$1" replaced by "a$1" happens once per original occurrence.
  for (size_t at = text->find(from); at != std::string::npos; at = text->find(from, at + to.size())) {
    text->replace(at, length, to);
  }
}

std::string EventString(const ChunkProcessState *state, EventSlot slot) {
  // A missing chunk or an empty slot both give an empty string, so callers test for emptiness, not
  // null.
  const char *text = state->chunk != nullptr ? state->chunk->eventStrings[slot] : nullptr;
  return text != nullptr ? std::string(text) : std::string();
}

// The first `given` bytes of a text (0: all of it), never past its end.
std::string Cut(const std::string &text, uint16_t given) {
  // For example, "Click here" with 5 gives "Click", and with 50 or 0 gives the whole text.
  return given == 0 ? text : text.substr(0, std::min<size_t>(given, text.size()));
}

}  // namespace

// Writes one link per note chosen by ViewSelection: a popup hotspot begin, a doclink, the link
// text and a hotspot end, in that order for each note.
ZarnoStatus GenerateHyperlinksFromReference(const char *viewOrFormula, const char *linkText, const char *comment,
                                            ChunkProcessState *state) {
  if (state == nullptr || state->session == nullptr) return kStatusArgument;
  const std::string text = linkText != nullptr ? linkText : "";
  // The comment is shown when it is non-empty; otherwise the link text stands in.
  const std::string shown = comment != nullptr && comment[0] != '\0' ? comment : text;
  const NotesHandle db = CurrentDatabase(state);
  const RecordBlock hotspot = DocLinkHotspot(text);
  const uint8_t noLink[kNoteLinkSize] = {};
  // Built only for measuring: the note link has the fixed length kNoteLinkSize, so this record is
  // as long as each real doclink written in the loop.
  const RecordBlock sized = DocLink(noLink, shown, nullptr, "");
  if (!AllFit({&hotspot, &sized}) || text.size() > kMaxTextRecordText) return kStatusBadDefinition;
  NotesHandle table = 0;
  ZarnoStatus status = ViewSelection(state->session, db, viewOrFormula, linkText, &table, 0);
  if (status != kOk) return status;
  NotesNoteId id = 0;
  // The first scan call passes 1 and later ones 0; the loop ends when the scan reports no further
  // id.
  for (NotesBool first = 1; NotesScanIdTable(table, first, &id); first = 0) {
    uint8_t link[kNoteLinkSize];
    // A note whose identity cannot be read is skipped and does not stop the other links.
    if (NoteLinkOf(state, id, link) != kOk) continue;
    ShowGeneratorMessage(kAddingLink, text.c_str());
    // The block is built as a CDHOTSPOTBEGIN but written here under the CDPOPUPHOTSPOTBEGIN
    // signature.
    status = hotspot.Write(&state->writer, CDPOPUPHOTSPOTBEGIN);
    if (status == kOk) status = DocLink(link, shown, nullptr, "").Write(&state->writer, CDDOCLINK, false);
    if (status == kOk) {
      uint8_t header[CDTextLayout::kSize];
      LinkTextHeader(state, nullptr, header);
      status = GenerateCDText(text.data(), static_cast<uint32_t>(text.size()), header, &state->writer);
    }
    if (status == kOk) status = WriteHotspotEnd(state, CDHOTSPOTEND);
    // The first write failure ends the loop and becomes the result; with no notes selected, the
    // result is ViewSelection's kOk.
    if (status != kOk) break;
  }
  // The id table is freed on every path after a successful selection, including after a failed
  // write.
  NotesFreeMemory(table);
  return status;
}

// Writes a single link to the given note; non-empty properties add an opening resource record
// before the hotspot, a CDIDNAME record after the text and a second closing end after the hotspot
// end.
ZarnoStatus GenerateHyperlinksFromNoteID(const char *linkText, const char *comment, NotesNoteId noteId,
                                         const char *properties, ChunkProcessState *state) {
  if (state == nullptr || state->session == nullptr) return kStatusArgument;
  const std::string text = linkText != nullptr ? linkText : "";
  const std::string commentText = comment != nullptr ? comment : "";
  const std::string shown = commentText.empty() ? text : commentText;
  uint8_t link[kNoteLinkSize];
  ZarnoStatus status = NoteLinkOf(state, noteId, link);
  if (status != kOk) return status;
  const bool withProperties = properties != nullptr && properties[0] != '\0';
  const std::string anchor = PropertyOr(properties, "Anchor=");
  // The order of these six texts is the order IdNameRecord takes them; slot 1 is the class and
  // slot 3 the title.
  std::string texts[6] = {PropertyOr(properties, "ID="),    PropertyOr(properties, "Class="),
                          PropertyOr(properties, "Style="), PropertyOr(properties, "Title="),
                          PropertyOr(properties, "Other="), PropertyOr(properties, "Name=")};
  // The state keeps no wiki-link text of its own: the class is the word alone.
  if (texts[1] == "WikiLink$3") texts[1] = "WikiLink";
  // Title placeholders: $1 becomes the link text and $2 the raw comment (not its fallback), so
  // "Open $1" with link text "Plan" becomes "Open Plan".
  ReplaceAll(&texts[3], "$1", text);
  ReplaceAll(&texts[3], "$2", commentText);
  // The server hint is empty and the shown text serves as the file hint.
  const RecordBlock resource = DocLinkResource("", shown, link, anchor);
  const RecordBlock hotspot = DocLinkHotspot(text);
  const RecordBlock doclink = DocLink(link, shown, nullptr, anchor);
  const RecordBlock idName = IdNameRecord(texts);
  // The CDIDNAME record's length only matters when it will be written.
  if (!AllFit({&resource, &hotspot, &doclink}) || (withProperties && idName.TooLong()) ||
      text.size() > kMaxTextRecordText)
    return kStatusBadDefinition;
  ShowGeneratorMessage(kAddingLink, text.c_str());

  // Without properties, status is still kOk from NoteLinkOf, so writing starts at the hotspot
  // begin.
  if (withProperties) status = WriteLinkOpening(state, resource);
  if (status == kOk) status = hotspot.Write(&state->writer, CDHOTSPOTBEGIN);
  if (status == kOk) status = doclink.Write(&state->writer, CDDOCLINK, false);
  if (status == kOk) {
    uint8_t header[CDTextLayout::kSize];
    LinkTextHeader(state, nullptr, header);
    status = GenerateCDText(text.data(), static_cast<uint32_t>(text.size()), header, &state->writer);
  }
  if (status == kOk && withProperties) status = idName.Write(&state->writer, CDIDNAME);
  if (status == kOk) status = WriteHotspotEnd(state, CDHOTSPOTEND);
  // This end closes the opening written by WriteLinkOpening, so it is written only when that
  // opening was.
  if (status == kOk && withProperties) status = GenerateCDEnd(CDHOTSPOTEND, 0, &state->writer);
  return status;
}

// Builds a link from the chunk's event strings: a target containing ':', '/' or '.' is handed on
// as a URL, and any other target must be a hex replica id, with an optional view and note UNID and
// an anchor kept only when both of those parse.
ZarnoStatus GenerateLinkBeginFromEventData(const char *linkText, uint16_t length, ChunkProcessState *state,
                                           int unused, int flag) {
  (void)unused;
  if (state == nullptr || state->chunk == nullptr) return kStatusArgument;
  ZarnoRTChunk *chunk = state->chunk;
  const std::string target = EventString(state, kTarget);
  if (target.empty()) return kStatusBadDefinition;
  if (target.find_first_of(":/.") != std::string::npos) chunk->eventKind = kLinkKindURL;

  // The event link state is reset before either path so nothing left from an earlier chunk
  // survives, including on the URL path.
  state->eventLinkReplica = NotesReplicaId{};
  std::fill(std::begin(state->eventLinkReplace), std::end(state->eventLinkReplace), 0);
  if (chunk->eventKind == kLinkKindURL) {
    // The target and its NUL must fit the 1,024-byte work buffer.
    if (target.size() >= kEventTargetLimit) return kStatusBadDefinition;
    return GenerateURLBeginFromReference(linkText, length, target.c_str(), 0, state, flag);
  }
  if (!ReplicaFromHex(target.c_str(), &state->eventLinkReplica)) return kStatusArgument;
  state->eventLinkReplace[0] = kReplaced;
  state->eventLinkView = NotesUnid{};
  state->eventLinkNote = NotesUnid{};
  const std::string viewText = EventString(state, kView);
  bool both = false;
  // The note UNID is read only when the view UNID parsed, so a note without a view is ignored.
  if (UnidFromHex(viewText.c_str(), &state->eventLinkView)) {
    state->eventLinkReplace[1] = kReplaced;
    if (UnidFromHex(EventString(state, kNote).c_str(), &state->eventLinkNote)) {
      state->eventLinkReplace[2] = kReplaced;
      both = true;
    }
  }
  std::string eventText = EventString(state, kLinkText);
  if (eventText.empty()) eventText = kDefaultLinkText;
  std::string hint = EventString(state, kHintServer);
  if (StartsWith(hint, kNoHint)) hint.clear();
  std::string anchor = both ? EventString(state, kAnchor) : std::string();
  // Each of word2, word3 and word4 caps the length of one text, with 0 meaning no cap.
  eventText = Cut(eventText, state->word2);
  hint = Cut(hint, state->word3);
  anchor = Cut(anchor, state->word4);

  uint8_t link[kNoteLinkSize];
  BuildNoteLink(state->eventLinkReplica, state->eventLinkView, state->eventLinkNote, link);
  // Hotspot kind with flag 0 writes hotspot, doclink and text; hotspot kind with flag set writes
  // hotspot and doclink only; another kind with flag set writes hotspot and doclink; another kind
  // with flag 0 writes only the doclink.
  const bool hotspot = chunk->eventKind == kLinkKindHotspot || flag != 0;
  const bool withText = chunk->eventKind == kLinkKindHotspot && flag == 0;
  // A length of 0 means the link text runs to its NUL; otherwise it is measured up to `length`
  // bytes at most.
  const size_t textLength =
      linkText == nullptr ? 0 : (length == 0 ? std::strlen(linkText) : strnlen(linkText, length));
  const RecordBlock resource = DocLinkResource(hint, eventText, link, anchor);
  const RecordBlock hotspotBegin = DocLinkHotspot(eventText);
  const RecordBlock doclink = DocLink(link, eventText, &hint, anchor);
  // The doclink is always measured; the resource, hotspot and text are checked only when they will
  // be written.
  if (doclink.TooLong() || (hotspot && !AllFit({&resource, &hotspotBegin})) ||
      (withText && textLength > kMaxTextRecordText))
    return kStatusBadDefinition;

  ZarnoStatus status = kOk;
  if (hotspot) {
    status = WriteLinkOpening(state, resource);
    if (status == kOk) status = hotspotBegin.Write(&state->writer, CDPOPUPHOTSPOTBEGIN);
  }
  // The doclink record is written between its own begin and end records.
  if (status == kOk) status = GenerateCDBegin(CDDOCLINK, 0, &state->writer);
  if (status == kOk) status = doclink.Write(&state->writer, CDDOCLINK);
  if (status == kOk) status = GenerateCDEnd(CDDOCLINK, 0, &state->writer);
  if (status == kOk && withText) {
    ZarnoRTItem *item = GeneratorItem(state);
    // Falls back to "BLUE +UNDERLINE" when the item has no hyperlink font or an empty one.
    const char *font = item != nullptr && item->hyperlinkFont != nullptr && item->hyperlinkFont[0] != '\0'
                           ? item->hyperlinkFont
                           : "BLUE +UNDERLINE";
    uint8_t header[CDTextLayout::kSize];
    LinkTextHeader(state, font, header);
    status = WriteLinkText(state, linkText, textLength, header);
  }
  return status;
}

ZarnoStatus GenerateLinkFromEventData(const char *linkText, uint16_t length, ChunkProcessState *state, int unused) {
  // Passing flag 0 means a hotspot is opened only for the hotspot kind.
  ZarnoStatus status = GenerateLinkBeginFromEventData(linkText, length, state, unused, 0);
  if (status != kOk) return status;
  // Only a link that opened a hotspot gets its end: a plain doclink has none.
  const uint16_t kind = state->chunk->eventKind;
  if (kind == kLinkKindHotspot || kind == kLinkKindURL) return GenerateLinkEnd(state, CDHOTSPOTEND, 1);
  return kOk;
}
