// Character sets: LMBCS and the platform's other sets through ICU, character
// measuring, comparison with a collation order, and word characters.
//
// LMBCS is ICU's "LMBCS-1" with one rule added when encoding: the characters
// of the HTML entity table that have an LMBCS form are written with exactly
// those bytes (the output finds its entity rows byte for byte), and characters
// outside the BMP are written as two Unicode-group characters (14 HH LL), one
// per UTF-16 unit, which ICU's own encoder does not do reliably but its decoder
// reads back. Every set replaces what it cannot map, and every byte sequence
// that is not valid, by "?".
#include "standin_internal.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucol.h>
#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

using namespace standin;

namespace {

struct EntityRow {
  const char *name;
  uint32_t code;
  const char *lmbcs;
  size_t lmbcsLength;
};

const EntityRow kEntities[] = {
#include "html_entities.inc"
};

// ---- ICU converters -------------------------------------------------------

void ToQuestionMark(const void *, UConverterToUnicodeArgs *args, const char *, int32_t,
                    UConverterCallbackReason reason, UErrorCode *error) {
  if (reason > UCNV_IRREGULAR) return;  // reset, close, clone: nothing to write
  static const UChar kQuestion = 0x3F;
  *error = U_ZERO_ERROR;
  ucnv_cbToUWriteUChars(args, &kQuestion, 1, 0, error);
}

void FromQuestionMark(const void *, UConverterFromUnicodeArgs *args, const UChar *, int32_t, UChar32,
                      UConverterCallbackReason reason, UErrorCode *error) {
  if (reason > UCNV_IRREGULAR) return;
  static const UChar kQuestion = 0x3F;
  const UChar *source = &kQuestion;
  *error = U_ZERO_ERROR;
  ucnv_cbFromUWriteUChars(args, &source, &kQuestion + 1, 0, error);
}

UConverter *OpenConverter(const char *name) {
  UErrorCode error = U_ZERO_ERROR;
  UConverter *converter = ucnv_open(name, &error);
  if (U_FAILURE(error) || converter == nullptr) return nullptr;
  error = U_ZERO_ERROR;
  ucnv_setToUCallBack(converter, ToQuestionMark, nullptr, nullptr, nullptr, &error);
  error = U_ZERO_ERROR;
  ucnv_setFromUCallBack(converter, FromQuestionMark, nullptr, nullptr, nullptr, &error);
  return converter;
}

// Process-wide converters, used under the global lock only. They stay open
// for the life of the process.
UConverter *LmbcsConverter() {
  static UConverter *converter = OpenConverter("LMBCS-1");
  return converter;
}

UConverter *Utf8Converter() {
  static UConverter *converter = OpenConverter("UTF-8");
  return converter;
}

// ---- Character sets and their tables --------------------------------------

enum class Shape : uint8_t {
  Lmbcs,
  Utf8,
  Utf16,
  SingleByte,
  MultiByte,  // measured by decoding (EUC, Shift_JIS, Big5, ISO-2022, UTF-7, ISCII)
};

struct CharsetTable : HandleObject {
  ~CharsetTable() override {
    if (converter != nullptr) ucnv_close(converter);
  }
  uint16_t id = 0;
  Shape shape = Shape::Lmbcs;
  UConverter *converter = nullptr;  // owned; nullptr for LMBCS
  bool starters[256] = {};          // lead bytes of a multi-byte set
};

// The ICU converter of a platform character-set id; "" for LMBCS, nullptr for none.
const char *ConverterName(uint16_t id) {
  static const char *const kIso8859[] = {"ISO-8859-2", "ISO-8859-3", "ISO-8859-4", "ISO-8859-5",
                                         "ISO-8859-6", "ISO-8859-7", "ISO-8859-8", "ISO-8859-9"};
  static const char *const kWindows[] = {"cp1250", "cp1251", "cp1252", "cp1253",
                                         "cp1254", "cp1255", "cp1256", "cp1257"};
  if (id >= 33 && id <= 40) return kIso8859[id - 33];
  if (id >= 80 && id <= 87) return kWindows[id - 80];
  switch (id) {
    case 256: case 257: case 258: return "";
    case 171: return "UTF-8";
    case 32: return "ISO-8859-1";
    case 31: case 2817: return "US-ASCII";
    case 170: return "UTF-7";
    case 160: return "UTF-16LE";
    case 3310: return "cp1258";
    case 23: case 3301: return "EUC-JP";
    case 3303: return "EUC-KR";
    case 25: case 3302: return "EUC-TW";
    case 3304: return "EUC-CN";
    case 26: return "Big5";
    case 27: return "GB2312";
    case 28: return "Shift_JIS";
    case 64: return "cp037";
    case 144: return "TIS-620";
    case 3072: return "cp856";
    case 3276: return "ISO-2022-JP";
    case 3277: return "ISO-2022-JP-1";
    case 3300: return "ISO-2022-JP-2";
    case 3306: return "cp921";
    case 3307: return "cp922";
    case 3309: return "ibm-720";
    case 3308: return "KOI8-R";
    case 3311: return "ISO-8859-10";
    case 3356: return "ISO-8859-8-I";
    case 3357: return "ISO-8859-8-E";
    case 3358: return "x-ISCII91";
    default: return nullptr;
  }
}

Shape ShapeOf(UConverter *converter) {
  switch (ucnv_getType(converter)) {
    case UCNV_UTF8: return Shape::Utf8;
    case UCNV_UTF16_LittleEndian: return Shape::Utf16;
    default: return ucnv_getMaxCharSize(converter) == 1 ? Shape::SingleByte : Shape::MultiByte;
  }
}

// The table a measuring operation names: 0 is LMBCS. *bad is set for a handle
// that is neither 0 nor a loaded table.
const CharsetTable *TableOf(NotesHandle handle, bool *bad) {
  *bad = false;
  if (handle == 0) return nullptr;
  const CharsetTable *table = Lookup<CharsetTable>(handle, HandleKind::CharsetTable);
  if (table == nullptr) *bad = true;
  return table;
}

bool IsLmbcs(const CharsetTable *table) { return table == nullptr || table->shape == Shape::Lmbcs; }

// ---- Decoding --------------------------------------------------------------

// Decodes bytes to UTF-16. With starts, also gives the byte offset at which
// each decoded code point begins (code points made from the same bytes share
// one entry).
std::u16string Decode(UConverter *converter, const char *bytes, size_t length, std::vector<size_t> *starts = nullptr) {
  std::u16string out;
  if (converter == nullptr || length == 0) return out;
  ucnv_resetToUnicode(converter);
  std::vector<int32_t> offsets;
  out.resize(length + 16);
  if (starts != nullptr) offsets.resize(out.size());
  const char *source = bytes;
  const char *limit = bytes + length;
  size_t produced = 0;
  for (;;) {
    UChar *begin = reinterpret_cast<UChar *>(out.data()) + produced;
    UChar *target = begin;
    UChar *targetLimit = reinterpret_cast<UChar *>(out.data()) + out.size();
    size_t base = static_cast<size_t>(source - bytes);
    UErrorCode error = U_ZERO_ERROR;
    ucnv_toUnicode(converter, &target, targetLimit, &source, limit,
                   starts != nullptr ? offsets.data() + produced : nullptr, true, &error);
    size_t made = static_cast<size_t>(target - begin);
    if (starts != nullptr)
      for (size_t i = 0; i < made; ++i) {
        int32_t o = offsets[produced + i];
        offsets[produced + i] = o < 0 ? -1 : static_cast<int32_t>(base + static_cast<size_t>(o));
      }
    produced += made;
    if (error != U_BUFFER_OVERFLOW_ERROR) break;
    out.resize(out.size() * 2);
    if (starts != nullptr) offsets.resize(out.size());
  }
  out.resize(produced);
  if (starts != nullptr) {
    starts->clear();
    int32_t previous = -2;
    for (size_t i = 0; i < produced; ++i) {
      if (U16_IS_TRAIL(out[i]) && i > 0 && U16_IS_LEAD(out[i - 1])) continue;
      int32_t o = offsets[i];
      if (o < 0) o = previous < 0 ? 0 : previous;
      if (o != previous) starts->push_back(static_cast<size_t>(o));
      previous = o;
    }
  }
  return out;
}

std::u16string DecodeWith(const CharsetTable *table, const char *bytes, size_t length) {
  return Decode(IsLmbcs(table) ? LmbcsConverter() : table->converter, bytes, length);
}

// ---- Encoding --------------------------------------------------------------

const std::unordered_map<UChar32, std::string> &EntityForms() {
  static const auto *forms = [] {
    auto *map = new std::unordered_map<UChar32, std::string>;
    for (const EntityRow &row : kEntities) {
      if (row.name == nullptr || row.lmbcs == nullptr) continue;
      // Only the first character of a form counts ("asymp" has two).
      size_t first = LmbcsCharLength(row.lmbcs, row.lmbcsLength);
      map->emplace(static_cast<UChar32>(row.code), std::string(row.lmbcs, first));
    }
    return map;
  }();
  return *forms;
}

// Encodes UTF-16 text as LMBCS, whole characters only, at most capacity bytes.
std::string EncodeLmbcs(const std::u16string &text, size_t capacity, bool *overflow) {
  *overflow = false;
  std::string out;
  UConverter *converter = LmbcsConverter();
  if (converter != nullptr) ucnv_resetFromUnicode(converter);
  const auto &forms = EntityForms();
  const UChar *units = reinterpret_cast<const UChar *>(text.data());
  const size_t count = text.size();
  size_t i = 0;
  char piece[32];
  while (i < count) {
    size_t start = i;
    UChar32 c;
    U16_NEXT(units, i, count, c);
    size_t n = 0;
    if ((c >= 0x20 && c < 0x80) || c == 0 || c == 0x09 || c == 0x0A || c == 0x0D) {
      piece[n++] = static_cast<char>(c);
    } else if (auto it = forms.find(c); it != forms.end()) {
      std::memcpy(piece, it->second.data(), it->second.size());
      n = it->second.size();
    } else if (converter != nullptr) {
      // Also characters beyond the BMP: ICU writes each of their units in
      // group 0x14, one whose low byte is zero as 14 F6 <high>, so that no
      // character holds a zero byte.
      char *target = piece;
      const UChar *source = units + start;
      UErrorCode error = U_ZERO_ERROR;
      ucnv_fromUnicode(converter, &target, piece + sizeof piece, &source, units + i, nullptr, false, &error);
      n = U_SUCCESS(error) ? static_cast<size_t>(target - piece) : 0;
      if (n == 0) piece[n++] = '?';
    } else {
      piece[n++] = '?';
    }
    if (out.size() + n > capacity) {
      *overflow = true;
      break;
    }
    out.append(piece, n);
  }
  return out;
}

// Encodes UTF-16 text with an ICU converter, whole characters only, at most capacity bytes.
std::string EncodeIcu(UConverter *converter, const std::u16string &text, size_t capacity, bool *overflow) {
  *overflow = false;
  std::string out;
  if (text.empty()) return out;
  ucnv_resetFromUnicode(converter);
  size_t room = UCNV_GET_MAX_BYTES_FOR_STRING(text.size(), ucnv_getMaxCharSize(converter)) + 16;
  out.resize(room);
  std::vector<int32_t> offsets(room);
  char *target = out.data();
  const UChar *source = reinterpret_cast<const UChar *>(text.data());
  UErrorCode error = U_ZERO_ERROR;
  ucnv_fromUnicode(converter, &target, out.data() + room, &source, source + text.size(), offsets.data(), true, &error);
  size_t made = static_cast<size_t>(target - out.data());
  if (made <= capacity) {
    out.resize(made);
    return out;
  }
  *overflow = true;
  // Bytes of one character share one source offset: cut where it changes.
  size_t cut = capacity;
  while (cut > 0 && offsets[cut] == offsets[cut - 1]) --cut;
  out.resize(cut);
  return out;
}

std::string EncodeWith(const CharsetTable *table, const std::u16string &text, size_t capacity, bool *overflow) {
  if (IsLmbcs(table)) return EncodeLmbcs(text, capacity, overflow);
  return EncodeIcu(table->converter, text, capacity, overflow);
}

// ---- Measuring -------------------------------------------------------------

// Length of the character at p in a non-LMBCS set, reading at most available
// bytes and never past a NUL that ends the character early.
size_t Utf8CharLength(const unsigned char *p, size_t available) {
  unsigned char b = p[0];
  size_t n = b < 0x80 ? 1 : b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 1;
  size_t k = 1;
  while (k < n && k < available && (p[k] & 0xC0) == 0x80) ++k;
  return k;
}

size_t Utf16CharLength(const unsigned char *p, size_t available) {
  if (available < 2) return available;
  UChar unit = static_cast<UChar>(p[0] | (p[1] << 8));
  if (U16_IS_LEAD(unit) && available >= 4) {
    UChar next = static_cast<UChar>(p[2] | (p[3] << 8));
    if (U16_IS_TRAIL(next)) return 4;
  }
  return 2;
}

bool IsNulChar(const CharsetTable *table, const unsigned char *p, size_t length) {
  if (table != nullptr && table->shape == Shape::Utf16) return length == 2 && p[0] == 0 && p[1] == 0;
  return length == 1 && p[0] == 0;
}

// Byte offsets at which the characters of a multi-byte set begin within text.
std::vector<size_t> MultiByteStarts(const CharsetTable *table, const char *text, size_t length) {
  std::vector<size_t> starts;
  Decode(table->converter, text, length, &starts);
  return starts;
}

// Bytes of the first count characters, stopping after a NUL character; never
// reads past that NUL. Limited to 65,535 bytes.
size_t BytesOfCharacters(const CharsetTable *table, const char *text, size_t count) {
  const size_t kLimit = 0xFFFF;
  const auto *p = reinterpret_cast<const unsigned char *>(text);
  if (table != nullptr && table->shape == Shape::MultiByte) {
    // A NUL byte is always the NUL character in these sets; no character is
    // longer than the converter's largest, so the scan stays inside the text.
    size_t most = count * static_cast<size_t>(ucnv_getMaxCharSize(table->converter));
    if (most > kLimit) most = kLimit;
    size_t bound = 0;
    while (bound < most && p[bound] != 0) ++bound;
    if (bound < most) ++bound;  // the NUL itself
    std::vector<size_t> starts = MultiByteStarts(table, text, bound);
    return count < starts.size() ? starts[count] : bound;
  }
  size_t position = 0;
  for (size_t i = 0; i < count; ++i) {
    size_t n;
    const unsigned char *at = p + position;
    if (IsLmbcs(table)) n = LmbcsCharLength(reinterpret_cast<const char *>(at), SIZE_MAX);
    else if (table->shape == Shape::Utf8) n = Utf8CharLength(at, SIZE_MAX);
    else if (table->shape == Shape::Utf16) n = at[0] == 0 && at[1] == 0 ? 2 : Utf16CharLength(at, SIZE_MAX);
    else n = 1;
    if (position + n > kLimit) break;
    position += n;
    if (IsNulChar(table, at, n)) break;
  }
  return position;
}

size_t CountOf(const CharsetTable *table, const char *text, size_t length) {
  if (table != nullptr && table->shape == Shape::MultiByte) return MultiByteStarts(table, text, length).size();
  const auto *p = reinterpret_cast<const unsigned char *>(text);
  size_t count = 0;
  for (size_t position = 0; position < length; ++count) {
    size_t left = length - position;
    size_t n;
    if (IsLmbcs(table)) n = LmbcsCharLength(text + position, left);
    else if (table->shape == Shape::Utf8) n = Utf8CharLength(p + position, left);
    else if (table->shape == Shape::Utf16) n = Utf16CharLength(p + position, left);
    else n = 1;
    position += n == 0 ? 1 : n;
  }
  return count;
}

// ---- Collation --------------------------------------------------------------

// Root collators by the two option bits (1 accents, 2 case); open for the life of the process.
UCollator *Collator(unsigned options) {
  static UCollator *collators[4] = {};
  options &= 3;
  if (collators[options] == nullptr) {
    UErrorCode error = U_ZERO_ERROR;
    UCollator *collator = ucol_open("", &error);
    if (U_FAILURE(error)) return nullptr;
    static const UColAttributeValue kStrength[] = {UCOL_PRIMARY, UCOL_SECONDARY, UCOL_PRIMARY, UCOL_TERTIARY};
    ucol_setStrength(collator, kStrength[options]);
    if (options == 2) ucol_setAttribute(collator, UCOL_CASE_LEVEL, UCOL_ON, &error);
    collators[options] = collator;
  }
  return collators[options];
}

}  // namespace

namespace standin {

size_t LmbcsCharLength(const char *p, size_t available) {
  if (p == nullptr || available == 0) return 0;
  auto b = static_cast<unsigned char>(p[0]);
  size_t n = 1;
  if ((b >= 0x01 && b <= 0x06) || b == 0x08 || b == 0x0B || b == 0x0F) n = 2;
  else if (b >= 0x10 && b <= 0x14) n = 3;
  if (n > available) n = available;
  // No character has a NUL as its second byte: such a lead stands alone, and
  // the scan never passes the NUL that ends a text.
  if (n >= 2 && p[1] == '\0') n = 1;
  return n;
}

uint16_t CopyTextOut(const char *text, size_t length, char *buffer, uint16_t size, bool *cut) {
  if (cut != nullptr) *cut = false;
  if (text == nullptr) length = 0;
  if (buffer == nullptr || size == 0) {
    if (cut != nullptr) *cut = length > 0;
    return 0;
  }
  size_t room = static_cast<size_t>(size) - 1;
  size_t take = length;
  if (length > room) {
    take = 0;
    while (take < length) {
      size_t n = LmbcsCharLength(text + take, length - take);
      if (take + n > room) break;
      take += n;
    }
    if (cut != nullptr) *cut = true;
  }
  if (take > 0) std::memmove(buffer, text, take);
  buffer[take] = '\0';
  return static_cast<uint16_t>(take);
}

std::string LmbcsToUtf8(const char *text, size_t length) {
  Guard guard(GlobalMutex());
  bool overflow;
  return EncodeIcu(Utf8Converter(), Decode(LmbcsConverter(), text, length), SIZE_MAX, &overflow);
}

std::string Utf8ToLmbcs(const char *text, size_t length) {
  Guard guard(GlobalMutex());
  bool overflow;
  return EncodeLmbcs(Decode(Utf8Converter(), text, length), SIZE_MAX, &overflow);
}

}  // namespace standin

extern "C" {

NOTES_API NotesStatus NotesLoadCharsetTable(uint16_t charsetId, NotesHandle *table) {
  if (table == nullptr) return Trace("NotesLoadCharsetTable", NOTES_ERR_ARGUMENT);
  *table = 0;
  Guard guard(GlobalMutex());
  const char *name = ConverterName(charsetId);
  if (name == nullptr) return Trace("NotesLoadCharsetTable", NOTES_ERR_CHARSET_UNKNOWN);
  auto object = std::make_unique<CharsetTable>();
  object->id = charsetId;
  if (*name != '\0') {
    object->converter = OpenConverter(name);
    if (object->converter == nullptr) return Trace("NotesLoadCharsetTable", NOTES_ERR_CHARSET_UNKNOWN);
    object->shape = ShapeOf(object->converter);
    if (object->shape == Shape::MultiByte) {
      UBool starters[256] = {};
      UErrorCode error = U_ZERO_ERROR;
      ucnv_getStarters(object->converter, starters, &error);
      if (U_SUCCESS(error))
        for (int i = 0; i < 256; ++i) object->starters[i] = starters[i] != 0;
    }
  }
  NotesHandle handle = NewHandle(HandleKind::CharsetTable, std::move(object));
  if (handle == 0) return Trace("NotesLoadCharsetTable", NOTES_ERR_NO_MEMORY);
  *table = handle;
  return 0;
}

NOTES_API NotesStatus NotesUnloadCharsetTable(NotesHandle table) {
  Guard guard(GlobalMutex());
  if (ReleaseHandle(table, HandleKind::CharsetTable) == nullptr)
    return Trace("NotesUnloadCharsetTable", NOTES_ERR_INVALID_HANDLE);
  return 0;
}

NOTES_API NotesStatus NotesTranslateCharset(const void *src, uint16_t srcLength, void *dst, uint16_t *dstLength,
                                            uint16_t mode, NotesHandle table) {
  if (dstLength == nullptr) return Trace("NotesTranslateCharset", NOTES_ERR_ARGUMENT);
  uint16_t capacity = *dstLength;
  *dstLength = 0;
  if ((src == nullptr && srcLength > 0) || (dst == nullptr && capacity > 0))
    return Trace("NotesTranslateCharset", NOTES_ERR_ARGUMENT);
  Guard guard(GlobalMutex());
  const CharsetTable *charset = Lookup<CharsetTable>(table, HandleKind::CharsetTable);
  if (charset == nullptr) return Trace("NotesTranslateCharset", NOTES_ERR_INVALID_HANDLE);
  const char *bytes = static_cast<const char *>(src);
  std::u16string text;
  bool overflow = false;
  std::string out;
  if (mode & NOTES_TRANSLATE_FROM_LMBCS) {
    text = Decode(LmbcsConverter(), bytes, srcLength);
    out = EncodeWith(charset, text, capacity, &overflow);
  } else if (mode & NOTES_TRANSLATE_TO_LMBCS) {
    text = DecodeWith(charset, bytes, srcLength);
    out = EncodeLmbcs(text, capacity, &overflow);
  } else {
    return Trace("NotesTranslateCharset", NOTES_ERR_ARGUMENT);
  }
  if (!out.empty()) std::memcpy(dst, out.data(), out.size());
  *dstLength = static_cast<uint16_t>(out.size());
  return overflow ? Trace("NotesTranslateCharset", NOTES_ERR_TRANSLATE_OVERFLOW) : 0;
}

NOTES_API uint16_t NotesTranslateToNative(uint16_t mode, const char *src, uint16_t srcLength, char *dst,
                                          uint16_t dstSize) {
  if (dst == nullptr || dstSize == 0) return 0;
  dst[0] = '\0';
  if (src == nullptr && srcLength > 0) return 0;
  Guard guard(GlobalMutex());
  bool overflow;
  std::string out;
  size_t room = static_cast<size_t>(dstSize) - 1;
  if (mode == NOTES_NATIVE_FROM_LMBCS)
    out = EncodeIcu(Utf8Converter(), Decode(LmbcsConverter(), src, srcLength), room, &overflow);
  else if (mode == NOTES_NATIVE_TO_LMBCS)
    out = EncodeLmbcs(Decode(Utf8Converter(), src, srcLength), room, &overflow);
  else
    return 0;
  std::memcpy(dst, out.data(), out.size());
  dst[out.size()] = '\0';
  return static_cast<uint16_t>(out.size());
}

NOTES_API NotesStatus NotesCharactersToBytes(const void *text, uint16_t charCount, uint16_t *byteCount,
                                             NotesHandle charset) {
  if (byteCount != nullptr) *byteCount = 0;
  if (text == nullptr || byteCount == nullptr) return Trace("NotesCharactersToBytes", NOTES_ERR_ARGUMENT);
  Guard guard(GlobalMutex());
  bool bad;
  const CharsetTable *table = TableOf(charset, &bad);
  if (bad) return Trace("NotesCharactersToBytes", NOTES_ERR_INVALID_HANDLE);
  *byteCount = static_cast<uint16_t>(BytesOfCharacters(table, static_cast<const char *>(text), charCount));
  return 0;
}

NOTES_API NotesStatus NotesCountCharacters(const void *text, uint16_t byteLength, uint16_t *charCount,
                                           NotesHandle charset) {
  if (charCount != nullptr) *charCount = 0;
  if ((text == nullptr && byteLength > 0) || charCount == nullptr)
    return Trace("NotesCountCharacters", NOTES_ERR_ARGUMENT);
  Guard guard(GlobalMutex());
  bool bad;
  const CharsetTable *table = TableOf(charset, &bad);
  if (bad) return Trace("NotesCountCharacters", NOTES_ERR_INVALID_HANDLE);
  *charCount = static_cast<uint16_t>(CountOf(table, static_cast<const char *>(text), byteLength));
  return 0;
}

NOTES_API NotesBool NotesIsLeadByte(uint8_t byte, NotesHandle charset) {
  Guard guard(GlobalMutex());
  bool bad;
  const CharsetTable *table = TableOf(charset, &bad);
  if (bad) return 0;
  if (IsLmbcs(table)) {
    const char pair[2] = {static_cast<char>(byte), 'x'};
    return LmbcsCharLength(pair, 2) > 1 ? 1 : 0;
  }
  switch (table->shape) {
    case Shape::Utf8: return byte >= 0xC2 && byte <= 0xF4 ? 1 : 0;
    case Shape::MultiByte: return table->starters[byte] ? 1 : 0;
    default: return 0;
  }
}

NOTES_API int NotesCompareText(const void *a, uint16_t aLength, const void *b, uint16_t bLength, uint16_t options,
                               NotesHandle charset) {
  if (a == nullptr) aLength = 0;
  if (b == nullptr) bLength = 0;
  Guard guard(GlobalMutex());
  bool bad;
  const CharsetTable *table = TableOf(charset, &bad);
  if (bad) table = nullptr;
  std::u16string left = DecodeWith(table, static_cast<const char *>(a), aLength);
  std::u16string right = DecodeWith(table, static_cast<const char *>(b), bLength);
  UCollator *collator = Collator(options);
  if (collator == nullptr) return left < right ? -1 : left == right ? 0 : 1;
  UCollationResult result =
      ucol_strcoll(collator, reinterpret_cast<const UChar *>(left.data()), static_cast<int32_t>(left.size()),
                   reinterpret_cast<const UChar *>(right.data()), static_cast<int32_t>(right.size()));
  return result == UCOL_LESS ? -1 : result == UCOL_EQUAL ? 0 : 1;
}

NOTES_API NotesBool NotesIsWordCharacter(const void *position, NotesHandle charset) {
  if (position == nullptr) return 1;
  Guard guard(GlobalMutex());
  bool bad;
  const CharsetTable *table = TableOf(charset, &bad);
  if (bad) table = nullptr;
  const char *text = static_cast<const char *>(position);
  size_t length = BytesOfCharacters(table, text, 1);
  std::u16string decoded = DecodeWith(table, text, length);
  if (decoded.empty()) return 1;
  UChar32 c;
  size_t i = 0;
  U16_NEXT(decoded.data(), i, decoded.size(), c);
  // Inverted on purpose: 0 means the character belongs to a word.
  return u_isalnum(c) ? 0 : 1;
}

}  // extern "C"
