// Chunk properties: the property table and the four accessors that read and
// set them, either from the chunk itself (handled rows) or through the row's
// read or write action, whose value the engine stages in the session.
#include "corvel/chunk_properties.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "corvel/bounded.h"
#include "corvel/chunk_tables.h"
#include "corvel/field_generation.h"
#include "corvel/messages.h"
#include "corvel/property_string.h"
#include "corvel/rt_chunk.h"
#include "corvel/session.h"
#include "foundation/format_text.h"

using namespace corvel;

namespace {

// Short names for the type column of the property table.
constexpr uint16_t kN = corvel::kPropertyNumber;
constexpr uint16_t kT = corvel::kPropertyText;

// Property ids the chunk answers itself.
enum HandledPropertyId : uint16_t {
  kIdActionFormula = 2301,
  kIdCellColor = 2606,
  kIdDefinition = 2306,
  kIdExists = 2315,
  kIdTextWildcards = 2334,
  kIdTargetColumn = 2602,
  kIdTargetRow = 2603,
  kIdCaseSensitive = 2611,
  kIdPassthruHTML = 2612,
  kIdSearchWordBoundaries = 2613,
  kIdSetImpliedProperties = 2616,
  kIdAccentSensitive = 2622,
  kIdTargetNth = 2623,
  kIdRegularExpression = 2632,
};

// A row whose enabled column is nonzero is answered by the chunk itself rather than by its read or
// write action.
bool Handled(const PropertyTableRow &row) { return row.enabled != 0; }

// The chunk's own field behind a search-option row, or null.
uint16_t *SearchOption(ZarnoRTChunk *chunk, uint16_t id) {
  switch (id) {
    case kIdAccentSensitive: return &chunk->accentSensitive;
    case kIdCaseSensitive: return &chunk->caseSensitive;
    case kIdRegularExpression: return &chunk->regularExpression;
    case kIdSearchWordBoundaries: return &chunk->searchWordBoundaries;
    case kIdSetImpliedProperties: return &chunk->setImpliedProperties;
    case kIdTextWildcards: return &chunk->textWildcards;
    default: return nullptr;
  }
}

// A number truncated to the 16-bit word an action takes (negative values keep
// their two's-complement form).
uint16_t Word16(double value) { return static_cast<uint16_t>(TruncateInto(value, INT16_MIN, UINT16_MAX)); }

// Copies `length` bytes into the caller's buffer, cut to its length - 1 and
// terminated; the length placed. A null buffer or length 0 takes nothing.
uint16_t PlaceText(char *buffer, uint16_t bufferLength, const char *text, size_t length) {
  if (buffer == nullptr || bufferLength == 0) return 0;
  if (text == nullptr) length = 0;
  return static_cast<uint16_t>(BoundedCopyN(buffer, bufferLength, text != nullptr ? text : "", length));
}

// Scans at most capacity - 1 bytes, so an area without a NUL still gives a bounded length.
size_t TextAreaLength(const char *area, size_t capacity) { return strnlen(area, capacity - 1); }

// The text area of staging groups 0 to 3 and its length.
const char *GroupText(LSXLsiSession *session, uint16_t group, size_t *length) {
  switch (group) {
    case kStageTextArea0: {
      const size_t used = session->textArea0Length != 0
                              ? std::min<size_t>(session->textArea0Length, kTextArea0Size - 1)
                              : TextAreaLength(session->textArea0, kTextArea0Size);
      *length = used;
      return session->textArea0;
    }
    case kStageTextArea1: *length = TextAreaLength(session->textArea1, kTextAreaSize); return session->textArea1;
    case kStageTextArea2: *length = TextAreaLength(session->textArea2, kTextAreaSize); return session->textArea2;
    default: *length = TextAreaLength(session->textArea3, kTextAreaSize); return session->textArea3;
  }
}

// Resets the place a row's read action stages its value, so a read that writes nothing gives empty
// text or 0 rather than the previous property's value. The FirstRecord and LastRecord groups each
// clear both record numbers.
void ClearStaging(LSXLsiSession *session, uint16_t group) {
  SessionData *data = session->data;
  switch (group) {
    case kStageTextArea0:
      session->textArea0[0] = '\0';
      session->textArea0Length = 0;
      break;
    case kStageTextArea1:
    case kStageTrueInArea1: session->textArea1[0] = '\0'; break;
    case kStageTextArea2: session->textArea2[0] = '\0'; break;
    case kStageTextArea3:
    case kStageTrueInArea3:
    case kStageNumberInArea3: session->textArea3[0] = '\0'; break;
    case kStageFoundCount:
      if (data != nullptr) data->foundCount = 0;
      break;
    case kStageFirstRecord:
    case kStageLastRecord:
      if (data != nullptr) {
        data->firstRecordNumber = 0;
        data->lastRecordNumber = 0;
      }
      break;
    case kStageRecordType:
      if (data != nullptr) data->recordType = 0;
      break;
    case kStageParagraphId:
      if (data != nullptr) data->operationResults[0] = 0;
      break;
    default: break;
  }
}

// The number of a staged value of groups 11 to 20, with its text in `text`
// (32 bytes) unless the group's own text area holds it (then *own points
// there).
double StagedNumber(LSXLsiSession *session, uint16_t group, char (&text)[32], const char **own) {
  const SessionData *data = session->data;
  *own = nullptr;
  double number = 0;
  switch (group) {
    case kStageTrueInArea1:
      *own = session->textArea1;
      return AsciiCompareNoCase(session->textArea1, "TRUE") == 0 ? 1 : 0;
    case kStageTrueInArea3:
      *own = session->textArea3;
      return AsciiCompareNoCase(session->textArea3, "TRUE") == 0 ? 1 : 0;
    case kStageNumberInArea3:
      *own = session->textArea3;
      return LeadingReal(session->textArea3);
    case kStageFoundCount: number = data != nullptr ? data->foundCount : 0; break;
    case kStageFirstRecord: number = data != nullptr ? data->firstRecordNumber : 0; break;
    case kStageLastRecord: number = data != nullptr ? data->lastRecordNumber : 0; break;
    case kStageRecordType: number = data != nullptr ? data->recordType : 0; break;
    case kStageParagraphId: number = data != nullptr ? data->operationResults[0] : 0; break;
    default: break;
  }
  FormatFixed(number, 0, text);
  return number;
}

// The formula of an action hotspot as text in text area 0: decompiled from
// the compiled form the read action left there, or "*** Error: " and the
// status text when it does not decompile.
void DecompileActionFormula(LSXLsiSession *session) {
  const size_t compiled = std::min<size_t>(session->textArea0Length, kTextArea0Size);
  if (compiled == 0) return;
  NotesHandle text = 0;
  uint16_t textLength = 0;
  const NotesStatus status = NotesDecompileFormula(session->textArea0, 0, &text, &textLength);
  const char *decompiled = status == 0 && text != 0 ? static_cast<const char *>(NotesLockMemory(text)) : nullptr;
  if (decompiled == nullptr) {
    if (text != 0) NotesFreeMemory(text);
    char message[kTextAreaSize];
    BoundedCopy(message, FormatStatusMessage(session, "*** Error: ", status != 0 ? status : kStatusArgument));
    session->textArea0Length = static_cast<uint16_t>(BoundedCopy(session->textArea0, kTextArea0Size, message));
    return;
  }
  session->textArea0Length =
      static_cast<uint16_t>(BoundedCopyN(session->textArea0, kTextArea0Size, decompiled, textLength));
  NotesUnlockMemory(text);
  NotesFreeMemory(text);
}

// Reads a handled row: its text (with *length) or, when *isNumber is set,
// its number.
const char *ReadHandled(ZarnoRTChunk *chunk, const PropertyTableRow &row, size_t *length, double *number,
                        bool *isNumber) {
  LSXLsiSession *session = chunk->session;
  *isNumber = false;
  *number = 0;
  *length = 0;
  switch (row.id) {
    case kIdActionFormula:
      session->textArea0[0] = '\0';
      session->textArea0Length = 0;
      chunk->AlterRichText(row.readAction, row.id, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
      DecompileActionFormula(session);
      return GroupText(session, kStageTextArea0, length);
    case kIdCellColor:
      // The colour of the chunk's first cell as a colour string: a palette
      // name or, for a colour of its own, its red, green and blue.
      session->textArea0[0] = '\0';
      session->textArea0Length = 0;
      chunk->AlterRichText(row.readAction, row.id, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
      return GroupText(session, kStageTextArea0, length);
    case kIdDefinition:
      *length = chunk->definition != nullptr ? std::strlen(chunk->definition) : 0;
      return chunk->definition;
    case kIdExists:
      *isNumber = true;
      *number = chunk->Exists();
      return nullptr;
    case kIdTargetColumn:
    case kIdTargetRow:
    case kIdTargetNth:
      BoundedCopy(session->textArea3, kTextAreaSize, "0");
      *isNumber = true;
      return nullptr;
    default:
      break;
  }
  if (const uint16_t *option = SearchOption(chunk, row.id)) {
    *isNumber = true;
    *number = *option != 0 ? 1 : 0;
    return nullptr;
  }
  // Handled rows with nothing of their own to give: the empty text, 0.
  *isNumber = row.stagingGroup >= 10;
  return "";
}

// The messages of a property that cannot be set; always 0.
int RefuseSet(LSXLsiSession *session, const PropertyTableRow &row, const char *name) {
  if (row.readOnly != 0) {
    ShowUserMessageFormat(session, "@Corvel: Unable to set read-only property '%s'", name);
  } else {
    ShowUserMessageFormat(session, "@Corvel: No handler enabled to set property '%s'", name);
  }
  return 0;
}

// A row can be set when it is not read-only and either the chunk handles it or it has a write
// action.
bool Settable(const PropertyTableRow &row) { return row.readOnly == 0 && (Handled(row) || row.writeAction != 0); }

// The first row whose name equals `name` in a scan of every row.
const PropertyTableRow *FindAnyRow(const char *name) {
  if (name == nullptr) return nullptr;
  for (const PropertyTableRow *row = ChunkPropertyTable; row->name != nullptr; ++row) {
    if (AsciiCompareNoCase(row->name, name) == 0) return row;
  }
  return nullptr;
}

// Compiles an action formula into text area 0 and hands it to the write
// action. 1 when set.
int SetActionFormula(ZarnoRTChunk *chunk, const PropertyTableRow &row, const char *value, uint16_t length) {
  LSXLsiSession *session = chunk->session;
  std::string compiled;
  const ZarnoStatus result = CompileFormula(value, length, &compiled);
  if (result != kOk || compiled.empty() || compiled.size() > kTextArea0Size) {
    ShowUserMessage(FormatStatusMessage(session, "Corvel: ", result != kOk ? result : kStatusBadDefinition));
    return 0;
  }
  std::memcpy(session->textArea0, compiled.data(), compiled.size());
  session->textArea0Length = static_cast<uint16_t>(compiled.size());
  chunk->status = kOk;
  chunk->AlterRichText(row.writeAction, row.id, session->textArea0Length, 0, 0, session->textArea0, nullptr, nullptr,
                       nullptr);
  return chunk->status == kOk ? 1 : 0;
}

}  // namespace

// Rows are listed in case-insensitive name order. The final row with a null name ends every linear
// scan and takes the extra slot in the array size.
const PropertyTableRow ChunkPropertyTable[kChunkPropertyCount + 1] = {
    {"AccentSensitive", kN, 17, kChunkAccentSensitive, 0, 0, 0, 1, 1},
    {"ActionFormula", kT, 0, kChunkActionFormula, 20, 21, 0, 1, 1},
    {"AnchorText", kT, 0, kChunkAnchorText, 16, 17, 0, 0, 0},
    {"ButtonText", kT, 0, kChunkButtonText, 22, 23, 0, 0, 0},
    {"CaseSensitive", kN, 17, kChunkCaseSensitive, 0, 0, 0, 1, 1},
    {"CellColor", kT, 0, kChunkCellColor, 38, 2394, 0, 0, 1},
    {"CellIsMerged", kN, 13, kChunkCellIsMerged, 2601, 0, 1, 1, 0},
    {"ContainsSomething", kN, 14, kChunkContainsSomething, 2304, 0, 1, 1, 0},
    {"ContainsText", kN, 14, kChunkContainsText, 2305, 0, 1, 1, 0},
    {"Definition", kT, 0, kChunkDefinition, 0, 0, 1, 0, 1},
    {"Exists", kN, 15, kChunkExists, 2315, 0, 1, 1, 1},
    {"FileName", kT, 1, kChunkFileName, 12, 0, 1, 0, 0},
    {"FileSize", kN, 19, kChunkFileSize, 66, 0, 1, 0, 0},
    {"FirstRecord", kN, 15, kChunkFirstRecord, 1, 0, 1, 1, 0},
    {"Font", kT, 3, kChunkFont, 13, 2363, 0, 0, 1},
    {"FontColor", kT, 3, kChunkFontColor, 13, 2363, 0, 0, 0},
    {"FontFace", kT, 3, kChunkFontFace, 13, 2363, 0, 0, 1},
    {"GraphicFormat", kT, 1, kChunkGraphicFormat, 50, 0, 1, 0, 0},
    {"GraphicHeight", kN, 19, kChunkGraphicHeight, 29, 0, 0, 1, 0},
    {"GraphicOffset", kT, 1, kChunkGraphicOffset, 51, 0, 1, 0, 0},
    {"GraphicRatio", kN, 19, kChunkGraphicRatio, 52, 0, 1, 1, 0},
    {"GraphicStorage", kT, 1, kChunkGraphicStorage, 67, 68, 0, 0, 0},
    {"GraphicUnit", kT, 1, kChunkGraphicUnit, 53, 0, 1, 0, 0},
    {"GraphicWidth", kN, 19, kChunkGraphicWidth, 31, 0, 0, 1, 0},
    {"HideFormula", kT, 0, kChunkHideFormula, 24, 25, 0, 1, 0},
    {"HotspotBorder", kN, 11, kChunkHotspotBorder, 18, 0, 0, 1, 0},
    {"ImageInPixels", kN, 11, kChunkImageInPixels, 39, 0, 0, 1, 0},
    {"InsideHotspot", kN, 14, kChunkInsideHotspot, 0, 0, 1, 1, 0},
    {"LastRecord", kN, 16, kChunkLastRecord, 1, 0, 1, 1, 0},
    {"LinkAnchorText", kT, 3, kChunkLinkAnchorText, 15, 2362, 0, 0, 1},
    {"LinkHintServer", kT, 3, kChunkLinkHintServer, 15, 2362, 0, 0, 1},
    {"LinkNoteUniversalID", kT, 3, kChunkLinkNoteUniversalID, 15, 2362, 0, 0, 1},
    {"LinkPopupText", kT, 3, kChunkLinkPopupText, 15, 2362, 0, 0, 1},
    {"LinkReplicaID", kT, 3, kChunkLinkReplicaID, 15, 2362, 0, 0, 1},
    {"LinkURL", kT, 3, kChunkLinkURL, 15, 2362, 1, 0, 0},
    {"LinkViewUniversalID", kT, 3, kChunkLinkViewUniversalID, 15, 2362, 0, 0, 1},
    {"MaxRightMargin", kN, 19, kChunkMaxRightMargin, 36, 0, 1, 1, 0},
    {"MinLeftMargin", kN, 19, kChunkMinLeftMargin, 36, 0, 1, 1, 0},
    {"OLEFileName", kT, 1, kChunkOLEFileName, 12, 0, 1, 0, 0},
    {"OriginalFileName", kT, 1, kChunkOriginalFileName, 12, 0, 1, 0, 0},
    {"PABID", kN, 20, kChunkPABID, 26, 0, 1, 1, 0},
    {"ParagraphStyle", kT, 3, kChunkParagraphStyle, 14, 2364, 0, 0, 0},
    {"PassthruHTML", kN, 11, kChunkPassthruHTML, 47, 48, 0, 0, 1},
    {"PointSize", kN, 19, kChunkPointSize, 13, 0, 0, 1, 0},
    {"PopupText", kT, 0, kChunkPopupText, 15, 2362, 0, 0, 1},
    {"RecordType", kN, 18, kChunkRecordType, 0, 0, 1, 1, 0},
    {"RegularExpression", kN, 17, kChunkRegularExpression, 0, 0, 0, 1, 1},
    {"RowLabel", kT, 1, kChunkRowLabel, 41, 42, 0, 0, 0},
    {"SearchWordBoundaries", kN, 17, kChunkSearchWordBoundaries, 0, 0, 0, 1, 1},
    {"SectionTitle", kT, 1, kChunkSectionTitle, 7, 8, 0, 0, 0},
    {"SetImpliedProperties", kN, 17, kChunkSetImpliedProperties, 0, 0, 0, 1, 1},
    {"SimpleParagraphStyle", kT, 3, kChunkSimpleParagraphStyle, 14, 2364, 0, 0, 1},
    {"StyleName", kT, 1, kChunkStyleName, 27, 0, 1, 0, 0},
    {"TableFitToWindow", kN, 11, kChunkTableFitToWindow, 33, 0, 0, 1, 0},
    {"TargetColumn", kN, 19, kChunkTargetColumn, 0, 0, 1, 1, 1},
    {"TargetFrame", kT, 1, kChunkTargetFrame, 43, 44, 0, 0, 0},
    {"TargetNth", kN, 19, kChunkTargetNth, 0, 0, 1, 1, 1},
    {"TargetRow", kN, 19, kChunkTargetRow, 0, 0, 1, 1, 1},
    {"TargetType", kT, 1, kChunkTargetType, 0, 0, 1, 0, 1},
    {"Text", kT, 0, kChunkText, 9, 10, 0, 0, 0},
    {"TextAttributes", kT, 3, kChunkTextAttributes, 13, 2363, 0, 0, 0},
    {"TextWildcards", kN, 17, kChunkTextWildcards, 0, 0, 0, 1, 1},
    {"UnformattedText", kT, 0, kChunkUnformattedText, 9, 10, 0, 0, 1},
    {"UnzoomedDefinition", kT, 0, kChunkUnzoomedDefinition, 0, 0, 1, 0, 1},
    PropertyTableRow{nullptr, 0, 0, 0, 0, 0, 0, 0, 0},
};

const PropertyTableRow *LookupChunkProperty(const char *name) { return LookupSortedPropertyRow(ChunkPropertyTable, name); }

// Takes one of three paths. Rows the chunk does not handle run their read action; text groups 0 to
// 3 then give the staged text, and higher groups give a staged number. Handled rows go through
// ReadHandled. With asNumber set, a number gives length 0 and only *number is filled; a text row
// fills *number from its leading number and still places its text.
uint16_t ZarnoRTChunk::GetPropertyInternal(const char *name, char *buffer, uint16_t bufferLength, double *number,
                                           int asNumber) {
  if (number != nullptr) *number = 0;
  if (buffer != nullptr && bufferLength > 0) buffer[0] = '\0';
  const PropertyTableRow *row = LookupChunkProperty(name);
  if (row == nullptr || session == nullptr) return 0;
  // The row's staging place is cleared before any read, so a read action that writes nothing does
  // not return the last property's value.
  ClearStaging(session, row->stagingGroup);

  if (!Handled(*row)) {
    if (row->readAction != 0) {
      AlterRichText(row->readAction, row->id, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    }
    if (row->stagingGroup <= kStageTextArea3) {
      size_t length = 0;
      const char *text = GroupText(session, row->stagingGroup, &length);
      if (number != nullptr && asNumber != 0) *number = LeadingReal(text);
      return PlaceText(buffer, bufferLength, text, length);
    }
    char scratch[32];
    const char *own = nullptr;
    // own is set for groups whose value stays in a text area, so the caller sees that text (for
    // example "true") rather than the formatted number.
    const double value = StagedNumber(session, row->stagingGroup, scratch, &own);
    if (number != nullptr) *number = value;
    if (asNumber != 0) return 0;
    const char *text = own != nullptr ? own : scratch;
    return PlaceText(buffer, bufferLength, text, std::strlen(text));
  }

  char scratch[32];
  size_t length = 0;
  double value = 0;
  bool isNumber = false;
  const char *text = ReadHandled(this, *row, &length, &value, &isNumber);
  if (isNumber) {
    if (number != nullptr) *number = value;
    if (asNumber != 0) return 0;
    // A handled number read as text is formatted with 6 decimals into the scratch buffer before
    // being placed.
    FormatFixed(value, 6, scratch);
    return PlaceText(buffer, bufferLength, scratch, std::strlen(scratch));
  }
  if (number != nullptr && asNumber != 0) *number = text != nullptr ? LeadingReal(text) : 0;
  return PlaceText(buffer, bufferLength, text, length);
}

// True for rows that a read action stages as text in areas 0 to 3. This is the same path
// GetPropertyInternal takes for such rows.
bool corvel::StagedTextRow(const PropertyTableRow &row) {
  return !Handled(row) && row.readAction != 0 && row.stagingGroup <= kStageTextArea3;
}

// Must run before the row's read action, for the same reason ClearStaging runs first in
// GetPropertyInternal.
void corvel::ClearStagedText(LSXLsiSession *session, const PropertyTableRow &row) {
  ClearStaging(session, row.stagingGroup);
}

// Places whatever the row's text area holds after its read action, cut to the buffer.
uint16_t corvel::PlaceStagedText(LSXLsiSession *session, const PropertyTableRow &row, char *buffer,
                                 uint16_t bufferLength) {
  if (buffer != nullptr && bufferLength > 0) buffer[0] = '\0';
  size_t length = 0;
  const char *text = GroupText(session, row.stagingGroup, &length);
  return PlaceText(buffer, bufferLength, text, length);
}

// An unknown name, or a chunk without a session, gives 0.
double ZarnoRTChunk::GetPropertyNumber(const char *name) {
  double number = 0;
  GetPropertyInternal(name, nullptr, 0, &number, 1);
  return number;
}

// The buffer is emptied even when the lookup fails, so the caller always gets a terminated string.
uint16_t ZarnoRTChunk::GetPropertyText(const char *name, char *buffer, uint16_t bufferLength) {
  if (buffer != nullptr && bufferLength > 0) buffer[0] = '\0';
  return GetPropertyInternal(name, buffer, bufferLength, nullptr, 0);
}

// Search options are stored on the chunk directly, with no engine call. PassthruHTML runs its
// marking action and then a text cleanup. Other handled rows cannot be set as numbers and give 0.
// Rows with a write action pass the value as one 16-bit word.
int ZarnoRTChunk::SetPropertyNumber(const char *name, double value) {
  const PropertyTableRow *row = FindAnyRow(name);
  if (row == nullptr) return 0;
  if (!Settable(*row)) return RefuseSet(session, *row, name);
  if (uint16_t *option = SearchOption(this, row->id)) {
    *option = static_cast<uint16_t>(TruncateInto(value, INT16_MIN, UINT16_MAX));
    return 1;
  }
  if (row->id == kIdPassthruHTML) {
    status = kOk;
    // The marking, then the tidying of the text it split.
    AlterRichText(kActionPassthruHTMLWrite, Word16(value), 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    if (status != kOk) return 0;
    AlterRichText(kActionTextCleanup, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    return status == kOk ? 1 : 0;
  }
  if (Handled(*row)) return 0;
  status = kOk;
  AlterRichText(row->writeAction, row->id, Word16(value), 0, 0, nullptr, nullptr, nullptr, nullptr);
  return status == kOk ? 1 : 0;
}

// With a null value, name must be a property string. Its value is found through the first row with
// a write action whose key it holds, in table order, and is staged in text area 1. That path
// overwrites text areas 1 and 2, and it checks only read-only. With a value, a length of 0 means
// the whole value.
int ZarnoRTChunk::SetPropertyText(const char *name, const char *value, uint16_t length) {
  if (name == nullptr || session == nullptr) return 0;
  const PropertyTableRow *row = nullptr;
  size_t valueLength = length;
  if (value == nullptr) {
    // A property string: the first row with a write action whose key it holds.
    if (std::strchr(name, '=') == nullptr) return 0;
    for (const PropertyTableRow *candidate = ChunkPropertyTable; candidate->name != nullptr; ++candidate) {
      if (candidate->writeAction == 0) continue;
      BoundedFormat(session->textArea2, kTextAreaSize, "%s=", candidate->name);
      if (ExtractProperty(name, session->textArea2, session->textArea1, kTextAreaSize) != 0) {
        row = candidate;
        break;
      }
    }
    if (row == nullptr) return 0;
    value = session->textArea1;
    valueLength = std::strlen(value);
    if (row->readOnly != 0) return RefuseSet(session, *row, row->name);
  } else {
    row = FindAnyRow(name);
    if (row == nullptr) return 0;
    if (!Settable(*row)) return RefuseSet(session, *row, name);
    if (valueLength == 0) valueLength = std::strlen(value);
  }
  // The actions take the length as one 16-bit word.
  if (valueLength > UINT16_MAX) return 0;
  const uint16_t word = static_cast<uint16_t>(valueLength);

  if (!Handled(*row)) {
    status = kOk;
    AlterRichText(row->writeAction, row->id, word, 0, 0, value, nullptr, nullptr, nullptr);
    return status == kOk ? 1 : 0;
  }
  // A handled action formula is compiled first, then written through the row's write action.
  if (row->id == kIdActionFormula) return SetActionFormula(this, *row, value, word);
  if (row->id == kIdCellColor) {
    // Every cell of the chunk takes the colour string; one that names no
    // colour sets nothing.
    const std::string color(value, strnlen(value, valueLength));
    status = kOk;
    AlterRichText(row->writeAction, row->id, word, 0, 0, color.c_str(), nullptr, nullptr, nullptr);
    return status == kOk ? 1 : 0;
  }
  // All other handled rows cannot be set from text and give 0.
  return 0;
}
