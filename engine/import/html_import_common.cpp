// Small services of the import's parts: HTML font sizes, the engine debug
// level, and the translation of the parser's UTF-8 text into LMBCS.
#include <cstring>

#include "corvel/bounded.h"
#include "corvel/html_import.h"
#include "foundation/text_characters.h"
#include "import/html_import_internal.h"
#include "import/import_buffer.h"
#include "import/style_lookup.h"
#include "notes_standin.h"

namespace corvel {

namespace {

// The debug level this thread's import read when it started; an import in
// another thread reads its own.
thread_local int t_debugLevel = 0;

// Platform character set of UTF-8.
constexpr uint16_t kCharsetUtf8 = 171;
// UTF-8 handed to the platform's translation at once: small enough that its
// LMBCS form (at most 3 bytes for every 2 bytes of UTF-8) fits the 16-bit
// output length with room to spare.
constexpr size_t kTranslationPiece = 16384;

size_t Utf8SequenceLength(uint8_t lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;  // a stray continuation byte: a character of its own
}

// The longest prefix of at most `limit` bytes that ends on a UTF-8 character boundary.
size_t Utf8FitLength(const char *text, size_t length, size_t limit) {
  if (length <= limit) return length;
  size_t end = limit;
  while (end > 0 && (static_cast<uint8_t>(text[end]) & 0xC0) == 0x80) --end;
  return end > 0 ? end : limit;
}

// Without a translation table: ASCII stays, every other character is "?".
bool ReplaceNonAscii(const char *text, size_t length, ImportBuffer *output) {
  for (size_t i = 0; i < length;) {
    auto byte = static_cast<uint8_t>(text[i]);
    if (byte < 0x80) {
      if (!output->AppendByte(static_cast<char>(byte))) return false;
      ++i;
      continue;
    }
    if (!output->AppendByte('?')) return false;
    size_t step = Utf8SequenceLength(byte);
    i += step <= length - i ? step : length - i;
  }
  return true;
}

}  // namespace

int ImportDebugLevel() { return t_debugLevel; }

int ReadImportDebugLevel() {
  t_debugLevel = NotesGetIniNumber("VortanDebug");
  SetStyleTraceLevel(t_debugLevel);
  return t_debugLevel;
}

bool TranslateUtf8ToLmbcs(const char *text, size_t length, ImportBuffer *output) {
  if (length == 0) return true;
  // Printable ASCII is the same bytes in LMBCS: most text needs no table.
  size_t printable = 0;
  while (printable < length && text[printable] >= 0x20 && text[printable] < 0x7F) ++printable;
  if (printable == length) return output->Append(text, length);
  NotesHandle table = 0;
  if (NotesLoadCharsetTable(kCharsetUtf8, &table) != 0 || table == 0) return ReplaceNonAscii(text, length, output);
  bool ok = true;
  size_t done = 0;
  while (ok && done < length) {
    size_t piece = Utf8FitLength(text + done, length - done, kTranslationPiece);
    constexpr size_t kRoom = 65535;
    char *tail = output->Tail(kRoom);
    if (tail == nullptr) {
      ok = false;
      break;
    }
    uint16_t written = static_cast<uint16_t>(kRoom);
    NotesStatus status =
        NotesTranslateCharset(text + done, static_cast<uint16_t>(piece), tail, &written, NOTES_TRANSLATE_TO_LMBCS, table);
    if (status == 0) {
      output->Grow(written);
    } else {
      // Nothing of a failed piece is kept: it is replaced character by character.
      ok = ReplaceNonAscii(text + done, piece, output);
    }
    done += piece;
  }
  NotesUnloadCharsetTable(table);
  return ok;
}

namespace {

bool IsValidUtf8(const char *text, size_t length) {
  for (size_t i = 0; i < length;) {
    auto lead = static_cast<uint8_t>(text[i]);
    size_t count = lead < 0x80 ? 1 : (lead >= 0xC2 && lead <= 0xDF) ? 2 : (lead >= 0xE0 && lead <= 0xEF) ? 3
                                   : (lead >= 0xF0 && lead <= 0xF4) ? 4 : 0;
    if (count == 0 || count > length - i) return false;
    for (size_t k = 1; k < count; ++k) {
      if ((static_cast<uint8_t>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += count;
  }
  return true;
}

}  // namespace

std::string AddressPieceText(std::string_view piece) {
  const std::string decoded = PercentDecoded(piece);
  ImportBuffer lmbcs;
  if (IsValidUtf8(decoded.data(), decoded.size())) {
    if (!TranslateUtf8ToLmbcs(decoded.data(), decoded.size(), &lmbcs)) return "";
    return std::string(lmbcs.Data(), lmbcs.Size());
  }
  if (!TranslateUtf8ToLmbcs(piece.data(), piece.size(), &lmbcs)) return "";
  return PercentDecoded(std::string_view(lmbcs.Data(), lmbcs.Size()));
}

bool TranslateTextFileLine(const char *line, size_t length, ImportBuffer *output) {
  if (IsValidUtf8(line, length)) return TranslateUtf8ToLmbcs(line, length, output);
  // Not UTF-8: the bytes are taken as Latin-1 characters.
  ImportBuffer utf8;
  for (size_t i = 0; i < length; ++i) {
    auto byte = static_cast<uint8_t>(line[i]);
    bool ok = byte < 0x80 ? utf8.AppendByte(static_cast<char>(byte))
                          : utf8.AppendByte(static_cast<char>(0xC0 | (byte >> 6))) &&
                                utf8.AppendByte(static_cast<char>(0x80 | (byte & 0x3F)));
    if (!ok) return false;
  }
  return TranslateUtf8ToLmbcs(utf8.Data(), utf8.Size(), output);
}

}  // namespace corvel

uint8_t PointSizeFromHTMLSize(const HTMLImportState *state, int16_t number, char sign, uint8_t currentPointSize) {
  if (state == nullptr) return 10;
  int size = number;
  if (sign == '+' || sign == '-') {
    int current = 1;
    if (currentPointSize >= state->sizeTable[1]) {
      for (int n = 1; n <= 7; ++n) {
        if (state->sizeTable[n] <= currentPointSize) current = n;
      }
    }
    if (sign == '+') {
      size = current + number;
      if (size > 7) size = 7;
    } else {
      size = current > number ? current - number : 1;
    }
  }
  if (size >= 1 && size <= 7) return state->sizeTable[size];
  return state->sizeTable[0];
}
