// The formula result of a hotspot or link record as text.
#include <cinttypes>
#include <cstdio>

#include "corvel/bounded.h"
#include "corvel/bytes.h"
#include "corvel/memory_tracker.h"
#include "foundation/format_text.h"
#include "link_output.h"
#include "notes_standin.h"
#include "text_escape.h"

namespace corvel {

namespace {

// The compiled form of the platform's formulas: a 4-byte tag, the source
// length WORD, then the source.
constexpr size_t kFormulaHeader = 6;
constexpr size_t kFormulaSourceLength = 4;
constexpr NotesStatus kStatusNotFormula = 3089;
constexpr size_t kTimeTextSize = 80;
constexpr size_t kTimeRangeTextSize = 163;

void AppendNumber(TrackedText *text, double value) {
  char number[32];
  text->AppendText(FormatGeneral(value, number));
}

void AppendTime(TrackedText *text, const uint8_t *value) {
  NotesTime time{ReadU32(value, 0), ReadU32(value, 4)};
  char buffer[kTimeTextSize];
  uint16_t made = 0;
  if (NotesTimeToText(nullptr, nullptr, &time, buffer, sizeof buffer, &made) == 0)
    text->Append(buffer, made < sizeof buffer ? made : sizeof buffer - 1);
}

void AppendTimeRange(TrackedText *text, const uint8_t *value) {
  NotesTimePair range{{ReadU32(value, 0), ReadU32(value, 4)}, {ReadU32(value, 8), ReadU32(value, 12)}};
  char buffer[kTimeRangeTextSize];
  uint16_t made = 0;
  if (NotesTimeRangeToText(nullptr, nullptr, &range, buffer, sizeof buffer, &made) == 0)
    text->Append(buffer, made < sizeof buffer ? made : sizeof buffer - 1);
}

// The result value (its data-type WORD first, `length` bytes) as text. Every
// read stays inside the value: a list whose counts pass its end gives what
// lies inside.
void ResultAsText(const uint8_t *value, size_t length, TrackedText *text) {
  if (length < 2) return;
  switch (ReadU16(value, 0)) {
    case NOTES_TYPE_NUMBER:
      if (length >= 10) AppendNumber(text, ReadF64(value, 2));
      break;
    case NOTES_TYPE_NUMBER_LIST:
      if (length >= 14 && ReadU16(value, 2) > 0) AppendNumber(text, ReadF64(value, 6));
      break;
    case NOTES_TYPE_TIME:
      if (length >= 10) AppendTime(text, value + 2);
      break;
    case NOTES_TYPE_TIME_LIST: {
      if (length < 6) break;
      size_t times = ReadU16(value, 2);
      size_t ranges = ReadU16(value, 4);
      size_t at = 6;
      for (size_t i = 0; i < times && at + 8 <= length; ++i, at += 8) {
        if (i > 0) text->Append(';');
        AppendTime(text, value + at);
      }
      for (size_t i = 0; i < ranges && at + 16 <= length; ++i, at += 16) {
        if (!text->empty()) text->Append(';');
        AppendTimeRange(text, value + at);
      }
      break;
    }
    case NOTES_TYPE_TEXT:
      text->Append(reinterpret_cast<const char *>(value) + 2, length - 2);
      break;
    case NOTES_TYPE_TEXT_LIST: {
      if (length < 4) break;
      size_t count = ReadU16(value, 2);
      size_t lengths = 4;
      size_t at = lengths + 2 * count;
      for (size_t i = 0; i < count && lengths + 2 * i + 2 <= length && at <= length; ++i) {
        size_t entry = ReadU16(value, lengths + 2 * i);
        if (entry > length - at) entry = length - at;
        if (i > 0) text->Append(';');
        text->Append(reinterpret_cast<const char *>(value) + at, entry);
        at += entry;
      }
      break;
    }
    default:
      break;
  }
}

void LogFormulaFailure(const char *step, NotesStatus status) {
  if (NotesGetIniNumber("VortanDebug") > 2) NotesLogMessage("PXMLH - formula %s failed", status, step);
}

}  // namespace

ZarnoStatus FormulaResultText(XMLGenerationContext *context, const char *formula, size_t length, TrackedText *text) {
  text->Clear();
  if (context == nullptr || formula == nullptr) return 0;
  // The compiled form names its own length; one that runs past the record
  // is no formula of this record.
  if (length < kFormulaHeader || kFormulaHeader + ReadU16(formula, kFormulaSourceLength) > length) {
    LogFormulaFailure("start", kStatusNotFormula);
    return kStatusNotFormula;
  }
  // The formula runs from a copy of its own, apart from the record list.
  TrackedText copy(context->session);
  if (!copy.Append(formula, length)) return kStatusNoMemory;
  NotesHandle computation = 0;
  NotesStatus status = NotesStartFormula(0, copy.data(), &computation);
  if (status != 0) {
    LogFormulaFailure("start", status);
    return status;
  }
  NotesHandle result = 0;
  uint16_t resultLength = 0;
  NotesBool matches = 0, remove = 0, modified = 0;
  status = NotesEvaluateFormula(computation, ItemNoteHandle(context), &result, &resultLength, &matches, &remove,
                                &modified);
  if (status == 0 && result != 0) {
    const auto *value = static_cast<const uint8_t *>(NotesLockMemory(result));
    if (value != nullptr) {
      ResultAsText(value, resultLength, text);
      NotesUnlockMemory(result);
    }
  }
  if (result != 0) NotesFreeMemory(result);
  if (status != 0) LogFormulaFailure("evaluation", status);
  NotesStatus stopped = NotesStopFormula(computation);
  return status != 0 ? status : stopped;
}

}  // namespace corvel
