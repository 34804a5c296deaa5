// On-disk conversion of single records. The platform converts the fixed part
// of a record (and the few variable parts it knows) as structures of a given
// kind; everything else in a record is copied byte for byte.
//
// Every length the record itself carries (hint and text lengths of resource
// records) is checked against the bytes the record still holds and the room
// left in the output before anything is copied, so a damaged record is
// refused instead of being read or written past an end.
#include "foundation/canonical_records.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include <notes_standin.h>

#include "corvel/bytes.h"
#include "corvel/cd_records.h"

namespace corvel {
namespace {

using H = CanonicalHandling;

// Signature, structure kind, host size of the fixed part. 0xFF87 and 0xFF88
// are absent on purpose: their host size is the whole record, so they are
// copied unchanged in both directions.
constexpr CanonicalEntry kEntries[] = {
    {0x0059, 912, 32, H::kFixedPart}, {0x0060, 836, 18, H::kFixedPart}, {0x0061, 835, 24, H::kFixedPart},
    {0x0062, 834, 10, H::kFixedPart}, {0x0063, 822, 44, H::kFixedPart}, {0x006A, 810, 90, H::kFixedPart},
    {0x006B, 809, 72, H::kFixedPart}, {0x006C, 808, 18, H::kFixedPart}, {0x006E, 766, 6, H::kFixedPart},
    {0x006F, 766, 6, H::kFixedPart}, {0x0072, 645, 8, H::kFixedPart}, {0x007C, 706, 10, H::kFixedPart},
    {0x007D, 705, 28, H::kFixedPart}, {0x007F, 231, 2, H::kFixedPart}, {0x0080, 114, 24, H::kFixedPart},
    {0x0081, 109, 2, H::kFixedPart}, {0x0083, 111, 4, H::kFixedPart}, {0x0086, 114, 24, H::kFixedPart},
    {0x008C, 72, 6, H::kFixedPart}, {0x008D, 97, 44, H::kFixedPart}, {0x0095, 162, 38, H::kFixedPart},
    {0x0096, 163, 18, H::kFixedPart}, {0x0097, 164, 6, H::kFixedPart}, {0x0098, 165, 6, H::kFixedPart},
    {0x0099, 166, 28, H::kFixedPart}, {0x009A, 171, 10, H::kFixedPart}, {0x009B, 172, 10, H::kFixedPart},
    {0x009C, 173, 10, H::kFixedPart}, {0x009D, 170, 16, H::kFixedPart}, {0x009E, 167, 22, H::kFixedPart},
    {0x009F, 168, 22, H::kFixedPart}, {0x00A0, 169, 16, H::kFixedPart}, {0x00A3, 176, 14, H::kFixedPart},
    {0x00A4, 177, 18, H::kFixedPart}, {0x00A5, 178, 6, H::kFixedPart}, {0x00A6, 188, 44, H::kStyleName},
    {0x00AA, 231, 2, H::kFixedPart}, {0x00AE, 231, 2, H::kFixedPart}, {0x00B7, 343, 28, H::kFixedPart},
    {0x00B8, 344, 42, H::kFixedPart}, {0x00B9, 345, 18, H::kFixedPart}, {0x00BA, 346, 42, H::kFixedPart},
    {0x00BC, 359, 6, H::kFixedPart}, {0x00BD, 360, 28, H::kFixedPart}, {0x00C0, 407, 42, H::kFixedPart},
    {0x00C2, 466, 42, H::kFixedPart}, {0x00C5, 541, 10, H::kFixedPart}, {0x00C7, 555, 6, H::kFixedPart},
    {0x00CF, 176, 14, H::kFixedPart}, {0x00D0, 177, 18, H::kFixedPart}, {0x00D1, 178, 6, H::kFixedPart},
    {0x00D2, 645, 8, H::kFixedPart}, {0x00D3, 645, 8, H::kFixedPart}, {0x00DD, 577, 6, H::kFixedPart},
    {0x00DE, 578, 6, H::kFixedPart}, {0x00DF, 579, 4, H::kFixedPart}, {0x00E0, 580, 4, H::kFixedPart},
    {0x00E1, 581, 14, H::kFixedPart}, {0x00E2, 582, 4, H::kFixedPart}, {0xFF5A, 631, 26, H::kResource},
    {0xFF5B, 631, 26, H::kResource}, {0xFF5C, 857, 48, H::kFixedPart}, {0xFF5D, 849, 62, H::kFixedPart},
    {0xFF5E, 848, 28, H::kFixedPart}, {0xFF5F, 847, 16, H::kFixedPart}, {0xFF65, 695, 18, H::kFixedPart},
    {0xFF66, 637, 32, H::kFixedPart}, {0xFF68, 909, 16, H::kFixedPart}, {0xFF69, 818, 158, H::kFixedPart},
    {0xFF6D, 767, 28, H::kFixedPart}, {0xFF70, 765, 6, H::kFixedPart}, {0xFF71, 631, 26, H::kResource},
    {0xFF73, 756, 26, H::kFixedPart}, {0xFF74, 230, 12, H::kFixedPart}, {0xFF75, 629, 12, H::kFixedPart},
    {0xFF76, 728, 28, H::kFixedPart}, {0xFF77, 722, 42, H::kFixedPart}, {0xFF78, 631, 26, H::kResource},
    {0xFF79, 719, 108, H::kFixedPart}, {0xFF7A, 708, 26, H::kFixedPart}, {0xFF7B, 708, 26, H::kFixedPart},
    {0xFF7E, 230, 12, H::kFixedPart}, {0xFF80, 833, 156, H::kFixedPart}, {0xFF82, 110, 70, H::kPabDefinition},
    {0xFF84, 112, 34, H::kFixedPart}, {0xFF85, 113, 8, H::kFixedPart}, {0xFF8A, 118, 36, H::kFixedPart},
    {0xFF8B, 119, 6, H::kFixedPart}, {0xFF8E, 117, 43, H::kFixedPart}, {0xFF8F, 68, 12, H::kFixedPart},
    {0xFF91, 72, 6, H::kFixedPart}, {0xFF92, 97, 44, H::kFixedPart}, {0xFFA1, 174, 288, H::kFixedPart},
    {0xFFA2, 175, 8, H::kFixedPart}, {0xFFA7, 218, 18, H::kFixedPart}, {0xFFA8, 219, 8, H::kFixedPart},
    {0xFFA9, 230, 12, H::kFixedPart}, {0xFFAB, 237, 16, H::kFixedPart}, {0xFFAC, 308, 12, H::kFixedPart},
    {0xFFAD, 230, 12, H::kFixedPart}, {0xFFB0, 342, 20, H::kFixedPart}, {0xFFB1, 482, 12, H::kFixedPart},
    {0xFFB2, 492, 6, H::kFixedPart}, {0xFFB3, 493, 6, H::kFixedPart}, {0xFFBB, 358, 14, H::kFixedPart},
    {0xFFBE, 340, 22, H::kFixedPart}, {0xFFBF, 350, 50, H::kFixedPart}, {0xFFC1, 379, 48, H::kFixedPart},
    {0xFFC3, 508, 8, H::kFixedPart}, {0xFFC4, 515, 24, H::kFixedPart}, {0xFFC6, 554, 16, H::kFixedPart},
    {0xFFC8, 556, 8, H::kFixedPart}, {0xFFC9, 560, 16, H::kFixedPart}, {0xFFCA, 561, 12, H::kFixedPart},
    {0xFFCB, 559, 10, H::kFixedPart}, {0xFFCC, 564, 8, H::kFixedPart}, {0xFFCD, 565, 8, H::kFixedPart},
    {0xFFCE, 566, 12, H::kFixedPart}, {0xFFDC, 695, 18, H::kFixedPart}, {0xFFE3, 583, 140, H::kFixedPart},
    {0xFFE4, 113, 8, H::kFixedPart}, {0xFFE5, 508, 8, H::kFixedPart}, {0xFFE6, 621, 46, H::kFixedPart},
    {0xFFE7, 622, 42, H::kFixedPart}, {0xFFE8, 610, 14, H::kFixedPart}, {0xFFE9, 742, 14, H::kFixedPart},
    {0xFFEA, 611, 62, H::kFixedPart}, {0xFFEC, 620, 270, H::kFixedPart}, {0xFFED, 615, 32, H::kFixedPart},
    {0xFFEE, 623, 10, H::kFixedPart}, {0xFFEF, 626, 24, H::kFixedPart}, {0xFFF0, 627, 50, H::kFixedPart},
    {0xFFF1, 628, 36, H::kFixedPart}, {0xFFF2, 629, 12, H::kFixedPart}, {0xFFF4, 632, 34, H::kFixedPart},
    {0xFFF5, 633, 30, H::kFixedPart}, {0xFFF6, 631, 26, H::kResource}, {0xFFF7, 636, 36, H::kFixedPart},
    {0xFFF8, 561, 12, H::kFixedPart}, {0xFFF9, 637, 32, H::kFixedPart}, {0xFFFB, 640, 44, H::kFixedPart},
    {0xFFFC, 646, 58, H::kFixedPart}, {0xFFFD, 674, 116, H::kFixedPart}, {0xFFFE, 672, 80, H::kFixedPart},
    {0xFFFF, 816, 64, H::kFixedPart},
};

// Checks that signatures rise strictly from entry to entry. FindCanonicalEntry searches the table
// with std::lower_bound, which needs ascending order. Strictness also rules out two entries for
// one signature.
constexpr bool EntriesSorted() {
  for (size_t i = 1; i < std::size(kEntries); ++i) {
    if (kEntries[i - 1].signature >= kEntries[i].signature) return false;
  }
  return true;
}
// An entry inserted out of order or twice becomes a compile error instead of a lookup that quietly
// misses.
static_assert(EntriesSorted(), "the conversion table must be sorted by signature");

// Structure kinds of the variable parts and their host sizes.
constexpr uint16_t kKindWord = 0;
// Kinds are handed to NotesCanonicalSize and the platform's read and write calls. The canonical
// size of a kind always comes from the platform; only the host sizes are kept here.
constexpr uint16_t kKindDword = 1;
constexpr uint16_t kKindTime = 15;
constexpr uint16_t kKindNoteLink = 33;
// Host sizes are what one structure of the matching kind takes in host form: the output size when
// converting to host form, the input size when converting to canonical form.
constexpr size_t kHostWordSize = 2;
constexpr size_t kHostDwordSize = 4;
constexpr size_t kHostTimeSize = 8;
constexpr size_t kHostNoteLinkSize = 40;

// Selects which side of each Structure call is in canonical form and which in host form.
enum class Direction { kToHost, kToCanonical };

// Walks one record from its source form into the output. The source is the
// record as given; `in` and `out` advance together as parts are converted.
class Converter {
 public:
  // The source is `length` bytes at `record`; the output is `capacity` bytes at `out`. outStart_
  // is kept so that Written can report the total produced.
  Converter(Direction direction, const uint8_t *record, uint32_t length, uint8_t *out, size_t capacity)
      : direction_(direction), in_(record), inLeft_(length), outStart_(out), out_(out), outLeft_(capacity) {}

  // One structure of `kind` whose host form takes `hostSize` bytes.
  ZarnoStatus Structure(uint16_t kind, size_t hostSize) {
    // A kind the platform gives no canonical size for is the caller's mistake, not damage in the
    // record.
    const size_t canonicalSize = NotesCanonicalSize(kind);
    if (canonicalSize == 0) return kStatusArgument;
    const bool toHost = direction_ == Direction::kToHost;
    // The two sizes swap with the direction. For the 0x0059 entry (kind 912, host size 32),
    // converting to host form reads NotesCanonicalSize(912) bytes and writes 32; the other way
    // round it reads 32.
    const size_t inSize = toHost ? canonicalSize : hostSize;
    const size_t outSize = toHost ? hostSize : canonicalSize;
    // Too few input bytes means the record is damaged; too little output room means the caller's
    // buffer is too small. Copy keeps the same split and the same order of checks.
    if (inLeft_ < inSize) return kStatusRecordDamaged;
    if (outLeft_ < outSize) return kStatusArgument;
    if (toHost) {
      // `position` is a local copy. The converter's own pointers move only through Advance, by the
      // sizes worked out above.
      char *position = reinterpret_cast<char *>(const_cast<uint8_t *>(in_));
      NotesReadCanonical(&position, kind, out_, 1);
    } else {
      char *position = reinterpret_cast<char *>(out_);
      NotesWriteCanonical(&position, kind, in_, 1);
    }
    Advance(inSize, outSize);
    return kOk;
  }

  // Bytes that read the same in both forms (texts).
  ZarnoStatus Copy(size_t count) {
    if (inLeft_ < count) return kStatusRecordDamaged;
    if (outLeft_ < count) return kStatusArgument;
    // A zero count touches neither pointer.
    if (count > 0) std::memcpy(out_, in_, count);
    Advance(count, count);
    return kOk;
  }

  // The source size of one structure of `kind` (whether the record still holds one).
  size_t SourceSize(uint16_t kind, size_t hostSize) const {
    // Lets optional parts be tested for before they are converted. Calling Structure on a short
    // remainder would instead fail the whole record as damaged.
    return direction_ == Direction::kToHost ? NotesCanonicalSize(kind) : hostSize;
  }

  size_t InputLeft() const { return inLeft_; }
  // Bytes produced so far. After the tail copy this becomes the record's new length.
  size_t Written() const { return static_cast<size_t>(out_ - outStart_); }
  uint8_t *OutputStart() const { return outStart_; }

 private:
  // Does no checks of its own. Every caller has checked both remainders just before, so neither
  // subtraction can wrap.
  void Advance(size_t inSize, size_t outSize) {
    in_ += inSize;
    inLeft_ -= inSize;
    out_ += outSize;
    outLeft_ -= outSize;
  }

  Direction direction_;
  const uint8_t *in_;
  size_t inLeft_;
  uint8_t *outStart_;
  uint8_t *out_;
  size_t outLeft_;
};

// Optional WORDs and DWORDs after a fixed part: each is converted only when
// the record still holds the whole of it, in order; what is left is the tail.
ZarnoStatus PabDefinitionExtension(Converter &converter) {
  // The extension words come as a group. If fewer bytes are left than all of them need, none is
  // converted and the rest goes out unchanged as the tail.
  const size_t words = converter.SourceSize(kKindWord, kHostWordSize) * CDPabDefinitionLayout::kExtensionWordCount;
  if (converter.InputLeft() < words) return kOk;
  for (size_t i = 0; i < CDPabDefinitionLayout::kExtensionWordCount; ++i) {
    if (ZarnoStatus status = converter.Structure(kKindWord, kHostWordSize)) return status;
  }
  // Each of the two DWORDs is taken only when a whole one is left. With one DWORD's worth
  // remaining, the first is converted and the loop returns at the second.
  for (int i = 0; i < 2; ++i) {
    if (converter.InputLeft() < converter.SourceSize(kKindDword, kHostDwordSize)) return kOk;
    if (ZarnoStatus status = converter.Structure(kKindDword, kHostDwordSize)) return status;
  }
  return kOk;
}

ZarnoStatus StyleNameExtension(Converter &converter) {
  // One optional WORD. A record that ends before it is not damaged; it simply has no WORD.
  if (converter.InputLeft() < converter.SourceSize(kKindWord, kHostWordSize)) return kOk;
  return converter.Structure(kKindWord, kHostWordSize);
}

// `fixed` is the host form of the resource's fixed part: the output when
// converting to host form, the input otherwise.
ZarnoStatus ResourceVariablePart(Converter &converter, const uint8_t *fixed) {
  // The lengths are read from the host form of the fixed part. When converting to host form that
  // form exists only in the output, so Convert runs the fixed-part Structure before calling this.
  const uint32_t flags = ReadU32(fixed, CDResourceLayout::kFlags);
  const uint16_t type = ReadU16(fixed, CDResourceLayout::kType);
  const uint16_t firstLength = ReadU16(fixed, CDResourceLayout::kFirstLength);
  const uint16_t serverHint = ReadU16(fixed, CDResourceLayout::kServerHintLength);
  const uint16_t fileHint = ReadU16(fixed, CDResourceLayout::kFileHintLength);
  // The two hint lengths are added in size_t, so the sum cannot wrap (0xFFFF + 0xFFFF gives
  // 131070). Copy then refuses any sum larger than the bytes left.
  if (ZarnoStatus status = converter.Copy(static_cast<size_t>(serverHint) + fileHint)) return status;
  // The type decides what lies between the hints and the text. For note links, the inline flag
  // chooses a 40-byte link structure over a single WORD.
  switch (type) {
    case kResourceTypeNoteLink:
      if (flags & kResourceFlagNoteLinkInline) {
        if (ZarnoStatus status = converter.Structure(kKindNoteLink, kHostNoteLinkSize)) return status;
      } else {
        if (ZarnoStatus status = converter.Structure(kKindWord, kHostWordSize)) return status;
      }
      return converter.Copy(firstLength);
    case kResourceTypeNamedElement:
      if (ZarnoStatus status = converter.Structure(kKindTime, kHostTimeSize)) return status;
      return converter.Copy(firstLength);
    case kResourceTypeURL:
    case kResourceTypeTrailingText5:
      return converter.Copy(firstLength);
    // Other types convert nothing here. Everything after the fixed part then leaves Convert as the
    // byte-for-byte tail.
    default:
      return kOk;
  }
}

// The record's own header must agree with what the caller says it is.
bool HeaderMatches(const void *record, uint16_t signature, uint32_t length) {
  // The header read is bounded by `length`. The header must repeat the signature and the exact
  // length, and the length must be at least the header's own size.
  CDRecordHeader header;
  if (!ReadCDHeader(record, length, &header)) return false;
  return header.signature == signature && header.length == length && length >= header.size;
}

// Both public conversions run through here. The output is the fixed part, then any known variable
// part, then the rest of the record copied unchanged, with the length in the header rewritten if
// the sizes changed.
ZarnoStatus Convert(Direction direction, const void *record, uint16_t signature, uint32_t length, void *out,
                    size_t capacity, uint32_t *outLength) {
  if (record == nullptr || out == nullptr || outLength == nullptr) return kStatusArgument;
  // Every length is checked before anything is written to `out`, so a damaged or mislabelled
  // record leaves the output untouched.
  if (length > kMaxRecordLength || !HeaderMatches(record, signature, length)) return kStatusRecordDamaged;
  const uint8_t *in = static_cast<const uint8_t *>(record);
  uint8_t *dst = static_cast<uint8_t *>(out);
  const CanonicalEntry *entry = FindCanonicalEntry(signature);
  // Signatures missing from the table, 0xFF87 and 0xFF88 among them, are copied whole. The output
  // must have room for the full length.
  if (entry == nullptr) {
    if (capacity < length) return kStatusArgument;
    std::memcpy(dst, in, length);
    *outLength = length;
    return kOk;
  }

  Converter converter(direction, in, length, dst, capacity);
  // The fixed part is required. A record shorter than its source size fails as damaged.
  if (ZarnoStatus status = converter.Structure(entry->kind, entry->hostSize)) return status;
  ZarnoStatus status = kOk;
  switch (entry->handling) {
    case H::kFixedPart:
      break;
    case H::kPabDefinition:
      status = PabDefinitionExtension(converter);
      break;
    case H::kStyleName:
      status = StyleNameExtension(converter);
      break;
    case H::kResource:
      // The fixed part is always the first structure. So the host-form fixed part starts at `dst`
      // when converting to host form and at `in` otherwise.
      status = ResourceVariablePart(converter, direction == Direction::kToHost ? dst : in);
      break;
  }
  if (status != kOk) return status;
  // Whatever no step converted, including bytes after a known variable part, is copied as it
  // stands, so no byte of the record is lost.
  if (ZarnoStatus tail = converter.Copy(converter.InputLeft())) return tail;

  const size_t written = converter.Written();
  // Host and canonical sizes can differ, so the length may change. The header is rewritten only
  // when it does, and a result longer than any record may be is refused.
  if (written > kMaxRecordLength) return kStatusArgument;
  const uint32_t newLength = static_cast<uint32_t>(written);
  if (newLength != length && !SetCDRecordLength(dst, written, newLength)) return kStatusArgument;
  *outLength = newLength;
  return kOk;
}

}  // namespace

// Binary search over the sorted table. Gives nullptr when the signature has no entry, for example
// 0xFF87.
const CanonicalEntry *FindCanonicalEntry(uint16_t signature) {
  const CanonicalEntry *end = std::end(kEntries);
  const CanonicalEntry *found = std::lower_bound(
      std::begin(kEntries), end, signature,
      [](const CanonicalEntry &entry, uint16_t value) { return entry.signature < value; });
  return (found != end && found->signature == signature) ? found : nullptr;
}

// The table itself, for callers that walk every entry. `count` may be null.
const CanonicalEntry *CanonicalEntries(size_t *count) {
  if (count != nullptr) *count = std::size(kEntries);
  return kEntries;
}

// For a known signature, the canonical size of its fixed part. Otherwise the whole given length,
// matching the unchanged copy Convert makes of such records.
uint32_t CanonicalFixedLength(uint16_t signature, uint32_t length) {
  const CanonicalEntry *entry = FindCanonicalEntry(signature);
  return entry != nullptr ? NotesCanonicalSize(entry->kind) : length;
}

// The host-side counterpart: the table's host size, or the whole length for signatures copied
// unchanged.
uint32_t HostFixedLength(uint16_t signature, uint32_t length) {
  const CanonicalEntry *entry = FindCanonicalEntry(signature);
  return entry != nullptr ? entry->hostSize : length;
}

// Canonical form in, host form out. The output may be longer or shorter than `length`;
// `*outLength` receives the new size.
ZarnoStatus ConvertRecordFromCanonical(const void *record, uint16_t signature, uint32_t length, void *out,
                                       size_t capacity, uint32_t *outLength) {
  return Convert(Direction::kToHost, record, signature, length, out, capacity, outLength);
}

// Host form in, canonical form out, with the same checks and tail handling as the other direction.
ZarnoStatus ConvertRecordToCanonical(const void *record, uint16_t signature, uint32_t length, void *out,
                                     size_t capacity, uint32_t *outLength) {
  return Convert(Direction::kToCanonical, record, signature, length, out, capacity, outLength);
}

}  // namespace corvel
