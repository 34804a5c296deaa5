// Writes a form field: the group of records prepared in the chunk state's
// engine cache blocks, a name unique in the note with its $Fields entry, and
// the field's LotusScript and JavaScript events.
#include "corvel/field_generation.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "corvel/bounded.h"
#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/chunk_process.h"
#include "corvel/font_string.h"
#include "corvel/record_primitives.h"
#include "corvel/rt_chunk.h"
#include "corvel/rt_item.h"
#include "corvel/session.h"
#include "corvel/text_match.h"
#include "foundation/format_text.h"

namespace corvel {
namespace {

using Status = ZarnoStatus;

// CDFIELD: font id at 18; formula lengths at 22, 24, 28; name, description
// and choices lengths at 30, 32, 34; the six parts from 36 in the order
// default value, input translation, input validation, name, description,
// choices.
constexpr size_t kFieldFontId = 18;
// The formula lengths are summed to find the name: lengths 10, 0 and 4 put it at 36 + 14 = 50.
constexpr size_t kFieldFormulaLengths[] = {22, 24, 28};
constexpr size_t kFieldNameLength = 30;
constexpr size_t kFieldDescriptionLength = 32;
constexpr size_t kFieldChoicesLength = 34;
constexpr size_t kFieldTexts = 36;
// CDEVENT: event type at 8, action type at 10, action length at 12.
constexpr size_t kEventSize = 32;
// Action type written into each JavaScript CDEVENT.
constexpr uint16_t kActionJavaScript = 4;
// CDACTIONTEXT: owner signature at 4, code length at 6, a word at 8, code
// from 18.
constexpr size_t kActionTextHeader = 18;
// Written into the word at offset 8 of each CDACTIONTEXT.
constexpr uint16_t kFieldActionWord = 16000;
// Flags of the empty item named after the field, added to the note for each new field.
constexpr uint16_t kNameItemFlags = 256;
constexpr uint16_t kScriptItemFlags = 1;
// Item type of the $$ script item.
constexpr uint16_t kTextType = 0x0500;

// An event's type is its index plus 1, so OnClick is 1 and OnSelect is 21; the first name in this
// order that the text starts with wins.
const char *const kJavaScriptEvents[] = {
    "OnClick",   "OnDblClick", "OnMouseDown", "OnMouseUp", "OnMouseOver", "OnMouseMove", "OnMouseOut",
    "OnKeyPress", "OnKeyDown", "OnKeyUp",    "OnFocus",   "OnBlur",      "OnLoad",      "OnUnload",
    "Header",    "OnSubmit",   "OnReset",     "OnChange",  "OnError",     "OnHelp",      "OnSelect",
};

// A prepared record: present when its length word is above 0 and its
// signature word holds its own signature.
bool Present(const uint8_t *record, uint16_t signature) {
  // A null buffer counts as absent, so a missing slot is simply skipped.
  return record != nullptr && ReadU16(record, 0) == signature && ReadU16(record, 2) > 0;
}

Status WritePadded(const uint8_t *record, uint16_t signature, WriterContext *writer) {
  const uint16_t length = ReadU16(record, 2);
  // Rejects a length beyond the record limit or one that leaves no byte in the cache block for the
  // pad.
  if (length > kMaxRecordLength || length > kEngineCacheBlockSize - 1) return kStatusRecordDamaged;
  // The buffers are engine cache blocks, larger than any record, so the pad
  // byte is there to be cleared.
  uint8_t *bytes = const_cast<uint8_t *>(record);
  // Writes into the caller's buffer despite the const parameter: an odd-length record gets the
  // byte after it zeroed, so the pad counted by PaddedRecordLength is zero.
  if (length & 1) bytes[length] = 0;
  return CopyCDUpdated(record, signature, PaddedRecordLength(length), writer);
}

bool NoteHasItem(NotesHandle note, const char *name) {
  // A status of 0 means the item was found.
  return NotesFindItem(note, name, static_cast<uint16_t>(std::strlen(name)), nullptr, nullptr, nullptr, nullptr) ==
         0;
}

// The name part of a field record and the lengths around it; false when the
// record's parts run past its length.
struct FieldParts {
  // Offset of the name within the record.
  size_t nameAt = 0;
  uint16_t nameLength = 0;
  // Combined length of the description and choices.
  size_t tail = 0;  // description and choices after the name
};

// Uses FieldNameSpan for the name, then requires the description and choices after it to fit
// within the record's length word.
bool PartsOf(const uint8_t *record, FieldParts *parts) {
  const uint16_t length = ReadU16(record, 2);
  if (!FieldNameSpan(record, length, &parts->nameAt, &parts->nameLength)) return false;
  parts->tail = static_cast<size_t>(ReadU16(record, kFieldDescriptionLength)) + ReadU16(record, kFieldChoicesLength);
  return parts->nameAt + parts->nameLength + parts->tail <= length;
}

// Replaces the record's name, moving the description and the choices.
Status RenameField(uint8_t *record, const char *name) {
  FieldParts parts;
  // A damaged record is rejected before any bytes move.
  if (!PartsOf(record, &parts)) return kStatusRecordDamaged;
  const size_t length = std::strlen(name);
  const size_t total = parts.nameAt + length + parts.tail;
  // The extra byte leaves room for a pad byte when the new total is odd.
  if (total + 1 > kMaxRecordLength) return kStatusArgument;
  // memmove handles the overlap whether the new name is longer or shorter: a 4-byte name at 50
  // with a 6-byte tail, renamed to 7 bytes, moves the tail from 54 to 57 and sets the length to
  // 63.
  std::memmove(record + parts.nameAt + length, record + parts.nameAt + parts.nameLength, parts.tail);
  std::memcpy(record + parts.nameAt, name, length);
  WriteU16(record, kFieldNameLength, static_cast<uint16_t>(length));
  WriteU16(record, 2, static_cast<uint16_t>(total));
  return kOk;
}

bool StartsNoCase(const char *text, const char *prefix) {
  return text != nullptr && TextStartsNoCase(text, prefix);
}

// The LotusScript of the field's Entering and Exiting events (the last text
// of each kind), as the script editor stores it.
bool BuildScript(const char *entering, const char *exiting, std::string *script) {
  // Returns false when neither event has code, so no script item is written.
  if (entering == nullptr && exiting == nullptr) return false;
  std::string &s = *script;
  s = "'++LotusScript Development Environment:2:5:(Options):0:66\n\n"
      "'++LotusScript Development Environment:2:5:(Forward):0:1\n"
      "Declare Sub Entering(Source As Field)\n\n"
      "'++LotusScript Development Environment:2:5:(Declarations):0:2\n\n"
      "'++LotusScript Development Environment:2:2:BindEvents:1:129\n"
      "Private Sub BindEvents(Byval Objectname_ As String)\n"
      "  Static Source As FIELD\n"
      "  Set Source = Bind(Objectname_)\n";
  // A binding line is written only for an event that has code.
  if (entering != nullptr) s += "  On Event Entering From Source Call Entering\n";
  if (exiting != nullptr) s += "  On Event Exiting From Source Call Exiting\n";
  s += "End Sub";
  // Code that already contains "Sub Entering" or "Sub Exiting" (any case) is taken as a whole sub;
  // otherwise "Print 1" becomes "Sub Entering(Source As Field)", "Print 1" and "End Sub" on three
  // lines.
  auto part = [&](const char *name, const char *code) {
    if (code == nullptr) return;
    s += "\n\n'++LotusScript Development Environment:2:2:";
    s += name;
    s += ":1:12\n";
    const std::string sub = std::string("Sub ") + name;
    if (stristr(code, sub.c_str()) != nullptr) {
      s += code;
    } else {
      s += sub + "(Source As Field)\n" + code + "\nEnd Sub";
    }
  };
  part("Entering", entering);
  part("Exiting", exiting);
  return true;
}

Status WriteScript(NotesHandle note, const char *fieldName, const std::string &script) {
  char name[kFieldNameLimit + 4];
  // Both old script items are deleted and the $$ item is appended anew, so generating the same
  // field again replaces its script; the buffer fits "$", 63 characters, "_O" and the NUL.
  std::snprintf(name, sizeof name, "$%s_O", fieldName);
  NotesDeleteItem(note, name, static_cast<uint16_t>(std::strlen(name)));
  std::snprintf(name, sizeof name, "$$%s", fieldName);
  NotesDeleteItem(note, name, static_cast<uint16_t>(std::strlen(name)));
  return NotesAppendItem(note, kScriptItemFlags, name, static_cast<uint16_t>(std::strlen(name)), kTextType,
                         script.data(), static_cast<uint32_t>(script.size()));
}

// One JavaScript event: a CDEVENT and its CDACTIONTEXT, built in text area 0.
Status WriteJavaScript(ChunkProcessState *state, const char *text) {
  // GenerateField calls this only for texts that start with "Javascript:", which is 11 characters
  // long.
  const char *rest = text + 11;  // after "Javascript:"
  uint16_t type = 0;
  size_t nameLength = 0;
  for (size_t i = 0; i < sizeof kJavaScriptEvents / sizeof kJavaScriptEvents[0]; ++i) {
    if (TextStartsNoCase(rest, kJavaScriptEvents[i])) {
      type = static_cast<uint16_t>(i + 1);
      nameLength = std::strlen(kJavaScriptEvents[i]);
      break;
    }
  }
  if (type == 0) return kStatusArgument;
  const char *code = rest + nameLength;
  // One separator after the event name is skipped, whatever character it is:
  // "Javascript:OnClick:alert(1)" leaves "alert(1)".
  if (*code != '\0') ++code;
  const size_t codeLength = std::strlen(code) + 1;  // the NUL travels with the code
  const size_t padded = PaddedRecordLength(codeLength);
  LSXLsiSession *session = state->session;
  // The CDACTIONTEXT is assembled in textArea0, so it must fit both that area and the record
  // limit.
  if (kActionTextHeader + padded > kTextArea0Size || kActionTextHeader + padded > kMaxRecordLength) {
    return kStatusBadDefinition;
  }
  uint8_t event[kEventSize] = {};
  WriteU16(event, 0, CDEVENT);
  WriteU16(event, 2, kEventSize);
  WriteU16(event, 8, type);
  WriteU16(event, 10, kActionJavaScript);
  WriteU16(event, 12, static_cast<uint16_t>(codeLength));
  Status status = CopyCDUpdated(event, CDEVENT, kEventSize, &state->writer);
  if (status != kOk) return status;
  // textArea0 serves as scratch space and its earlier content is overwritten.
  uint8_t *record = reinterpret_cast<uint8_t *>(session->textArea0);
  std::memset(record, 0, kActionTextHeader + padded);
  WriteU16(record, 0, CDACTIONTEXT);
  WriteU16(record, 2, static_cast<uint16_t>(kActionTextHeader + padded));
  WriteU16(record, 4, CDEVENT);
  // This word holds the padded code length, while the CDEVENT's action length holds the unpadded
  // length with its NUL.
  WriteU16(record, 6, static_cast<uint16_t>(padded));
  WriteU16(record, 8, kFieldActionWord);
  std::memcpy(record + kActionTextHeader, code, codeLength);
  return CopyCDUpdated(record, CDACTIONTEXT, static_cast<uint32_t>(kActionTextHeader + padded), &state->writer);
}

}  // namespace

uint8_t *FieldBuffer(chunkstate_info *state, size_t slot) {
  // Returns null for a null state or a slot at or past kEngineCacheSlots.
  if (state == nullptr || slot >= kEngineCacheSlots) return nullptr;
  return static_cast<uint8_t *>(state->engineCacheAddresses[slot]);
}

ZarnoStatus KeepFieldRecord(chunkstate_info *state, size_t slot, const char *record, uint32_t length) {
  uint8_t *buffer = FieldBuffer(state, slot);
  // With no buffer for the slot, nothing is kept and the call still succeeds.
  if (buffer == nullptr) return kOk;
  // The record must leave one byte of the block free for a pad byte.
  if (record == nullptr || length > kEngineCacheBlockSize - 1) return kStatusRecordDamaged;
  std::memcpy(buffer, record, length);
  return kOk;
}

// Keeps the name when the note has no item of that name, otherwise tries numbered names: "Total"
// becomes "Total1", "Total2" and so on, and a name ending in a digit such as "Item2" becomes
// "Item2_1".
ZarnoStatus UniqueFieldName(NotesHandle note, const char *name, char (&unique)[kFieldNameLimit + 1]) {
  BoundedCopy(unique, name);
  if (!NoteHasItem(note, unique)) return kOk;
  const size_t length = std::strlen(unique);
  const bool digit = length > 0 && IsDigitByte(unique[length - 1]);
  const std::string base(unique, length);
  for (uint32_t number = 1; number < kFieldNameNumbers; ++number) {
    char suffix[8];
    std::snprintf(suffix, sizeof suffix, digit ? "_%u" : "%u", number);
    // The base gives way to the number, so that the whole keeps 63 characters.
    const size_t keep = std::min(base.size(), kFieldNameLimit - std::strlen(suffix));
    // The base is cut to a length no greater than `keep`, chosen by LmbcsFitLength for the base's
    // bytes, before the suffix goes on.
    BoundedCopyN(unique, base.data(), LmbcsFitLength(base.data(), base.size(), keep));
    BoundedAppend(unique, suffix);
    if (!NoteHasItem(note, unique)) return kOk;
  }
  // Fails once every number below kFieldNameNumbers is taken.
  return kStatusArgument;
}

bool FieldNameSpan(const uint8_t *field, size_t length, size_t *at, uint16_t *nameLength) {
  // A record too short to hold the fixed part up to offset 36 has no name span.
  if (field == nullptr || length < kFieldTexts) return false;
  size_t offset = kFieldTexts;
  for (size_t word : kFieldFormulaLengths) offset += ReadU16(field, word);
  const uint16_t name = ReadU16(field, kFieldNameLength);
  if (offset + name > length) return false;
  *at = offset;
  *nameLength = name;
  return true;
}

bool FieldRecordName(const uint8_t *field, char (&name)[kFieldNameLimit + 1]) {
  FieldParts parts;
  if (field == nullptr || !PartsOf(field, &parts)) return false;
  // The name is copied bounded to 63 characters and ends with a NUL.
  BoundedCopyN(name, reinterpret_cast<const char *>(field) + parts.nameAt, parts.nameLength);
  return true;
}

}  // namespace corvel

// Writes the field's prepared records in this order: optional begin bracket, the present companion
// records, the renamed and padded CDFIELD, the script item, each JavaScript event, the CDIDNAME
// attributes, then the end bracket and an empty text record.
ZarnoStatus GenerateField(const char *name, const char *fontSwitch, int bracket, const char *mode,
                          ChunkProcessState *state) {
  using namespace corvel;
  if (state == nullptr || state->chunk == nullptr || state->chunk->state == nullptr) return kStatusArgument;
  chunkstate_info *chunkState = state->chunk->state;
  ZarnoRTItem *item = state->chunk->item;
  uint8_t *field = FieldBuffer(chunkState, kFieldSlotField);
  if (!Present(field, CDFIELD)) return kStatusArgument;
  const NotesHandle note = item != nullptr ? item->noteHandle : 0;
  WriterContext *writer = &state->writer;

  const uint8_t *control = FieldBuffer(chunkState, kFieldSlotControl);
  // The bracket takes the CDFIELDCONTROL signature when a control record was prepared, and CDFIELD
  // otherwise.
  const uint16_t bracketed = Present(control, CDFIELDCONTROL) ? CDFIELDCONTROL : CDFIELD;
  Status status = kOk;
  if (bracket != 0) status = GenerateCDBegin(bracketed, 0, writer);
  const struct {
    size_t slot;
    uint16_t signature;
  } kCompanions[] = {{kFieldSlotControl, CDFIELDCONTROL}, {kFieldSlotFormat, CDFIELDFORMAT},
                     {kFieldSlotFlags, CDFIELDFLAGS}};
  for (const auto &companion : kCompanions) {
    const uint8_t *record = FieldBuffer(chunkState, companion.slot);
    // After a failure the remaining companions are skipped, and the failure is returned below.
    if (status == kOk && Present(record, companion.signature)) status = WritePadded(record, companion.signature, writer);
  }
  if (status != kOk) return status;

  // The name: the given one or the record's own, at most 63 characters.
  char fieldName[kFieldNameLimit + 1];
  if (!FieldRecordName(field, fieldName)) return kStatusRecordDamaged;
  if (name != nullptr) BoundedCopy(fieldName, name);
  // Any mode but "Modify", null included, gets a name unique in the note, a $Fields entry and an
  // empty item; "Modify" keeps the name as given.
  if (mode == nullptr || std::strcmp(mode, "Modify") != 0) {
    char unique[kFieldNameLimit + 1];
    status = UniqueFieldName(note, fieldName, unique);
    if (status != kOk) return status;
    BoundedCopy(fieldName, unique);
    status = NotesAppendTextListEntry(note, "$Fields", fieldName, static_cast<uint16_t>(std::strlen(fieldName)), 0);
    if (status == kOk) {
      // The empty item makes the name visible to NoteHasItem, so the next field on the note gets a
      // different name.
      status = NotesAppendItem(note, kNameItemFlags, fieldName, static_cast<uint16_t>(std::strlen(fieldName)), 0,
                               nullptr, 0);
    }
    if (status != kOk) return status;
  }
  // The record is renamed in every mode, so it always carries the name used above.
  status = RenameField(field, fieldName);
  if (status != kOk) return status;

  if (fontSwitch != nullptr) {
    if (item != nullptr && item->context != nullptr) {
      // A non-null font switch first sets the field's 4-byte font id from the item's default text
      // record.
      std::memcpy(field + kFieldFontId, item->context->defaultTextRecord + CDTextLayout::kFontId, 4);
    }
    if (fontSwitch[0] != '\0' && state->text2 != nullptr) {
      FontOverride overrides[2];
      FontOverrideMask masks[2];
      // The overrides come from state->text2, not from the switch itself; when parsing fails, the
      // default font stays, and the colour and effects results are not used.
      if (ParseFontString(state->text2, nullptr, item, overrides, masks) == kOk) {
        uint32_t rgb = 0;
        uint16_t effects = 0;
        ApplyFontOverride(field + kFieldFontId, &rgb, &effects, &overrides[0], &masks[0]);
      }
    }
  }
  // An odd record counts its pad byte in its own length too.
  if (ReadU16(field, 2) & 1) {
    // The length word then counts the pad byte, so WritePadded sees an even length.
    field[ReadU16(field, 2)] = 0;
    WriteU16(field, 2, static_cast<uint16_t>(ReadU16(field, 2) + 1));
  }
  status = WritePadded(field, CDFIELD, writer);
  if (status != kOk) return status;

  // Events: the last Entering and Exiting scripts, then every JavaScript text.
  const char *entering = nullptr;
  const char *exiting = nullptr;
  for (const char *text : state->chunk->eventStrings) {
    // Later texts replace earlier ones; 21 and 20 are the lengths of the two prefixes.
    if (StartsNoCase(text, "LotusScript:Entering:")) entering = text + 21;
    if (StartsNoCase(text, "LotusScript:Exiting:")) exiting = text + 20;
  }
  std::string script;
  if (BuildScript(entering, exiting, &script)) {
    // The script is kept in a 4,096-byte area by the platform's designer.
    if (script.size() + 1 > kTextAreaSize) return kStatusBadDefinition;
    status = WriteScript(note, fieldName, script);
    if (status != kOk) return status;
  }
  // Each JavaScript text is written in event-string order; the first failure stops the rest.
  for (const char *text : state->chunk->eventStrings) {
    if (!StartsNoCase(text, "Javascript:")) continue;
    status = WriteJavaScript(state, text);
    if (status != kOk) return status;
  }

  uint8_t *attributes = FieldBuffer(chunkState, kFieldSlotAttributes);
  if (Present(attributes, CDIDNAME)) {
    if (ReadU16(attributes, 2) & 1) {
      attributes[ReadU16(attributes, 2)] = 0;
      WriteU16(attributes, 2, static_cast<uint16_t>(ReadU16(attributes, 2) + 1));
    }
    status = WritePadded(attributes, CDIDNAME, writer);
    if (status != kOk) return status;
  }
  if (bracket != 0) {
    status = GenerateCDEnd(bracketed, 0, writer);
    if (status != kOk) return status;
    const void *header = item != nullptr && item->context != nullptr ? item->context->defaultTextRecord : nullptr;
    // An empty text record follows the end bracket, using the item's default text header or none.
    status = GenerateCDText("", 0, header, writer);
  }
  return status;
}
