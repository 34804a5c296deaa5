// labels: records
// Conversion of records between on-disk and host form: every signature of
// the conversion table, the variable parts, and records that must be refused.
#include <gtest/gtest.h>

#include <notes_standin.h>

#include <string>
#include <vector>

#include "corpus_items.h"
#include "corvel/body_context.h"
#include "corvel/bytes.h"
#include "foundation/canonical_records.h"
#include "record_builders.h"

using namespace record_test;
using corvel::CanonicalEntry;
using corvel::ConvertRecordFromCanonical;
using corvel::ConvertRecordToCanonical;
using corvel::kStatusArgument;
using corvel::kStatusRecordDamaged;

namespace {

const std::vector<uint16_t> kResourceFamily = {0xFFF6, 0xFF78, 0xFF71, 0xFF5A, 0xFF5B};

// Signatures at or above 0xFF00 always get a word-sized header. Others get a byte-form header up
// to kMaxByteFormLength and a long header beyond it. For example, 0xFF10 at 40 bytes takes Word,
// and 0x0085 at 301 bytes takes Byte or Long depending on that limit.
Bytes RecordOfLength(uint16_t signature, uint32_t length, uint8_t seed = 1) {
  if (signature >= 0xFF00) return Word(signature, length, seed);
  return length <= corvel::kMaxByteFormLength ? Byte(signature, length, seed) : Long(signature, length, seed);
}

// A resource record with consistent lengths: hints, the part its type
// carries, the trailing text, then `tail` further bytes.
Bytes Resource(uint16_t signature, uint16_t type, uint32_t flags, uint16_t serverHint, uint16_t fileHint,
               uint16_t trailing, size_t tail) {
  // The typed part is 40 bytes for an inline note link and 2 for a link by index. A named element
  // takes 8 bytes, and every other type carries none.
  size_t typed = 0;
  if (type == corvel::kResourceTypeNoteLink) typed = (flags & corvel::kResourceFlagNoteLinkInline) ? 40 : 2;
  if (type == corvel::kResourceTypeNamedElement) typed = 8;
  // Only types 1, 2, 3 and 5 count the trailing text in the length. Types 4 and 9 still get
  // kFirstLength written, but no room is made for it. So Resource(sig, 1, 0, 3, 5, 11, 7) is kSize
  // + 3 + 5 + 0 + 11 + 7 bytes long.
  const bool hasTrailing = type == 1 || type == 2 || type == 3 || type == 5;
  const size_t length = corvel::CDResourceLayout::kSize + serverHint + fileHint + typed + (hasTrailing ? trailing : 0) + tail;
  // Word stamps the header with the total length and seed bytes. The flags, type and lengths are
  // then written at their layout offsets over those bytes, so the header length and the sum of the
  // parts agree.
  Bytes record = Word(signature, static_cast<uint32_t>(length), 7);
  corvel::WriteU32(record.data(), corvel::CDResourceLayout::kFlags, flags);
  corvel::WriteU16(record.data(), corvel::CDResourceLayout::kType, type);
  corvel::WriteU16(record.data(), corvel::CDResourceLayout::kFirstLength, trailing);
  corvel::WriteU16(record.data(), corvel::CDResourceLayout::kServerHintLength, serverHint);
  corvel::WriteU16(record.data(), corvel::CDResourceLayout::kFileHintLength, fileHint);
  return record;
}

// Converts one way and back; the record must come back byte for byte, and
// with this platform each form equals the other.
void ExpectRoundTrip(const Bytes &record, uint16_t signature, const std::string &what) {
  const uint32_t length = static_cast<uint32_t>(record.size());
  // Both directions write into buffers of the largest record size, so capacity never limits these
  // round trips.
  std::vector<char> disk(corvel::kRecordBufferSize);
  std::vector<char> host(corvel::kRecordBufferSize);
  uint32_t diskLength = 0;
  uint32_t hostLength = 0;
  ASSERT_EQ(ConvertRecordToCanonical(record.data(), signature, length, disk.data(), disk.size(), &diskLength), 0) << what;
  ASSERT_EQ(ConvertRecordFromCanonical(disk.data(), signature, diskLength, host.data(), host.size(), &hostLength), 0)
      << what;
  ASSERT_EQ(hostLength, length) << what;
  EXPECT_EQ(Bytes(host.begin(), host.begin() + hostLength), record) << what << ": host -> disk -> host";
  // With this platform, the on-disk and host forms share one layout, so the first conversion must
  // already reproduce the input.
  EXPECT_EQ(Bytes(disk.begin(), disk.begin() + diskLength), record) << what << ": identity on-disk form";

  // The same bytes are now read as on-disk form and taken to host and back, which checks the
  // opposite order of calls.
  uint32_t backLength = 0;
  ASSERT_EQ(ConvertRecordFromCanonical(record.data(), signature, length, host.data(), host.size(), &hostLength), 0)
      << what;
  ASSERT_EQ(ConvertRecordToCanonical(host.data(), signature, hostLength, disk.data(), disk.size(), &backLength), 0)
      << what;
  EXPECT_EQ(Bytes(disk.begin(), disk.begin() + backLength), record) << what << ": disk -> host -> disk";
}

// The table must hold exactly 145 entries. For each one, the host size must equal the platform's
// canonical size for the entry's kind. FindCanonicalEntry must also return that very entry, so a
// signature listed twice would fail at its second entry.
TEST(CanonicalRecords, TableAgreesWithThePlatform) {
  size_t count = 0;
  const CanonicalEntry *entries = corvel::CanonicalEntries(&count);
  ASSERT_EQ(count, 145u);
  for (size_t i = 0; i < count; ++i) {
    const CanonicalEntry &e = entries[i];
    EXPECT_EQ(NotesCanonicalSize(e.kind), e.hostSize) << std::hex << e.signature << " kind " << std::dec << e.kind;
    // The 999 is only a fallback length. A signature found in the table must answer with its fixed
    // size instead, unlike the 321 returned for unlisted signatures below.
    EXPECT_EQ(corvel::CanonicalFixedLength(e.signature, 999), NotesCanonicalSize(e.kind));
    EXPECT_EQ(corvel::HostFixedLength(e.signature, 999), e.hostSize);
    EXPECT_EQ(corvel::FindCanonicalEntry(e.signature), &e);
  }
}

TEST(CanonicalRecords, EverySignatureRoundTrips) {
  size_t count = 0;
  const CanonicalEntry *entries = corvel::CanonicalEntries(&count);
  for (size_t i = 0; i < count; ++i) {
    const CanonicalEntry &e = entries[i];
    const std::string what = "signature " + std::to_string(e.signature);
    // The handling chooses the record shape. Resources need hint and text lengths that agree.
    // Paragraph definitions are tried at a single length of 93, and every other entry is tried as
    // its fixed part alone and again with 7 extra bytes.
    switch (e.handling) {
      case corvel::CanonicalHandling::kResource:
        ExpectRoundTrip(Resource(e.signature, 1, 0, 3, 5, 11, 7), e.signature, what);
        break;
      case corvel::CanonicalHandling::kPabDefinition:
        ExpectRoundTrip(RecordOfLength(e.signature, 93), e.signature, what);
        break;
      default:
        ExpectRoundTrip(RecordOfLength(e.signature, e.hostSize), e.signature, what + " fixed part only");
        ExpectRoundTrip(RecordOfLength(e.signature, e.hostSize + 7, 9), e.signature, what + " with a tail");
        break;
    }
  }
}

TEST(CanonicalRecords, UnchangedSignaturesKeepTheirLength) {
  // 0xFF87 and 0xFF88 have a structure kind, but their host size is the whole
  // record: they are copied as they are in both directions.
  for (uint16_t signature : {uint16_t{0xFF87}, uint16_t{0xFF88}, uint16_t{0xFF10}, uint16_t{0x0085}}) {
    // These signatures are absent from the table, so both fixed-length queries return the length
    // passed in. Conversion then copies the record whole, whatever its size.
    EXPECT_EQ(corvel::FindCanonicalEntry(signature), nullptr);
    EXPECT_EQ(corvel::CanonicalFixedLength(signature, 321), 321u);
    EXPECT_EQ(corvel::HostFixedLength(signature, 321), 321u);
    ExpectRoundTrip(RecordOfLength(signature, 5), signature, "short unchanged");
    ExpectRoundTrip(RecordOfLength(signature, 301), signature, "long unchanged");
  }
}

TEST(CanonicalRecords, ParagraphDefinitionExtensionsByLength) {
  // Fixed part only, part of the six words, the six words, one or both
  // DWORDs, and more: each is read only as far as the record holds it.
  for (uint32_t length : {70u, 76u, 81u, 82u, 84u, 86u, 88u, 89u, 90u, 96u}) {
    ExpectRoundTrip(RecordOfLength(CDPABDEFINITION, length), CDPABDEFINITION, "length " + std::to_string(length));
  }
  for (uint32_t length : {44u, 45u, 46u, 52u}) {
    ExpectRoundTrip(RecordOfLength(CDSTYLENAME, length), CDSTYLENAME, "style name " + std::to_string(length));
  }
}

TEST(CanonicalRecords, ResourceTypesRoundTrip) {
  struct ResourceCase {
    const char *name;
    uint16_t type;
    uint32_t flags;
  };
  const ResourceCase cases[] = {
      {"URL", 1, 0},
      {"note link inline", 2, corvel::kResourceFlagNoteLinkInline},
      {"note link by index", 2, 0},
      {"named element", 3, 0},
      {"type 4", 4, 0},
      {"type 5", 5, 0},
      {"unknown type", 9, 0},
  };
  for (uint16_t signature : kResourceFamily) {
    for (const ResourceCase &c : cases) {
      // A tail of 5 bytes after the typed part and trailing text must come back untouched, just as
      // a record ending exactly at those parts does.
      for (size_t tail : {0u, 5u}) {
        const Bytes record = Resource(signature, c.type, c.flags, 4, 9, 6, tail);
        ExpectRoundTrip(record, signature, std::string(c.name) + " tail " + std::to_string(tail));
      }
    }
  }
  // Hints and texts of length 0.
  ExpectRoundTrip(Resource(CDRESOURCE, 2, 0, 0, 0, 0, 0), CDRESOURCE, "empty by index");
}

// Each bad record must be refused with the same status in both directions.
struct BadCase {
  const char *name;
  Bytes record;
  uint16_t signature;
  uint32_t length;  // passed as the length; 0 means the record's size
  ZarnoStatus status;
};

std::vector<BadCase> BadRecords() {
  std::vector<BadCase> cases;
  auto add = [&cases](const char *name, Bytes record, uint16_t signature, ZarnoStatus status, uint32_t length = 0) {
    cases.push_back({name, std::move(record), signature, length, status});
  };
  Bytes hintsTooLong = Resource(CDRESOURCE, 1, 0, 4, 9, 6, 0);
  // The server hint now claims 200 bytes, while the record only holds 4 + 9 + 6 bytes after its
  // fixed part.
  corvel::WriteU16(hintsTooLong.data(), corvel::CDResourceLayout::kServerHintLength, 200);
  add("server hint past the end", hintsTooLong, CDRESOURCE, kStatusRecordDamaged);

  Bytes fileHintTooLong = Resource(CDCELLIMAGE, 3, 0, 4, 9, 6, 0);
  // The file hint is set to the largest 16-bit value, far beyond the record's end.
  corvel::WriteU16(fileHintTooLong.data(), corvel::CDResourceLayout::kFileHintLength, 0xFFFF);
  add("file hint past the end", fileHintTooLong, CDCELLIMAGE, kStatusRecordDamaged);

  Bytes trailingTooLong = Resource(CDRESOURCE, 1, 0, 4, 9, 6, 0);
  // Only 6 bytes remain for the trailing text, so a length of 7 runs one byte past the record.
  corvel::WriteU16(trailingTooLong.data(), corvel::CDResourceLayout::kFirstLength, 7);
  add("trailing text past the end", trailingTooLong, CDRESOURCE, kStatusRecordDamaged);

  Bytes linkMissing = Resource(CDRESOURCE, 2, 0, 0, 0, 0, 0);  // room for an index only
  // The record was sized for a 2-byte index, but this flag demands a 40-byte inline link.
  corvel::WriteU32(linkMissing.data(), corvel::CDResourceLayout::kFlags, corvel::kResourceFlagNoteLinkInline);
  add("note link flag without the link", linkMissing, CDRESOURCE, kStatusRecordDamaged);

  Bytes timeMissing = Resource(CDRESOURCE, 4, 0, 0, 0, 0, 4);  // 4 bytes: no room for a time stamp
  // The record was sized as type 4, with no typed part and no trailing text, plus 4 tail bytes.
  // Rewriting it as type 3 demands an 8-byte typed part, which those 4 bytes cannot hold.
  corvel::WriteU16(timeMissing.data(), corvel::CDResourceLayout::kType, 3);
  add("time stamp cut off", timeMissing, CDRESOURCE, kStatusRecordDamaged);

  // 60 bytes fall short of the 70-byte fixed part, which is the shortest length accepted in
  // ParagraphDefinitionExtensionsByLength.
  add("shorter than the fixed part", Word(CDPABDEFINITION, 60), CDPABDEFINITION, kStatusRecordDamaged);
  add("resource shorter than its fixed part", Word(CDRESOURCE, 20), CDRESOURCE, kStatusRecordDamaged);
  // The header says 20 bytes, but the caller passes 18.
  add("header length differs", Word(CDTEXT, 20), CDTEXT, kStatusRecordDamaged, 18);
  // A well-formed CDTEXT record is passed under another signature, so the header's signature
  // disagrees with the argument.
  add("header signature differs", Word(CDTEXT, 20), CDPABDEFINITION, kStatusRecordDamaged);
  // The header is valid, but it is two bytes over the record limit.
  add("above the record limit", Long(CDIMAGESEGMENT, corvel::kMaxRecordLength + 2), CDIMAGESEGMENT,
      kStatusRecordDamaged);
  // The passed length of 3 is shorter than any header, so the record is refused before its header
  // is read.
  add("length below the header", Bytes{static_cast<char>(0x85), static_cast<char>(0xFF), 3, 0}, CDTEXT,
      kStatusRecordDamaged, 3);
  return cases;
}

TEST(CanonicalRecords, MalformedRecordsAreRefused) {
  for (const BadCase &c : BadRecords()) {
    const uint32_t length = c.length != 0 ? c.length : static_cast<uint32_t>(c.record.size());
    std::vector<char> out(corvel::kRecordBufferSize);
    // The 12345 is a sentinel. It is checked only after both calls, so neither direction may write
    // the output length when it refuses a record.
    uint32_t outLength = 12345;
    EXPECT_EQ(ConvertRecordFromCanonical(c.record.data(), c.signature, length, out.data(), out.size(), &outLength),
              c.status)
        << c.name << " (to host)";
    EXPECT_EQ(ConvertRecordToCanonical(c.record.data(), c.signature, length, out.data(), out.size(), &outLength),
              c.status)
        << c.name << " (to disk)";
    EXPECT_EQ(outLength, 12345u) << c.name << ": the length is left alone";
  }
}

TEST(CanonicalRecords, OutputMustFit) {
  const Bytes definition = RecordOfLength(CDPABDEFINITION, 90);
  const Bytes unchanged = RecordOfLength(0xFF10, 40);
  const Bytes resource = Resource(CDRESOURCE, 1, 0, 4, 9, 6, 0);
  uint32_t outLength = 0;
  // Each of these capacities is below the 90 bytes the paragraph definition needs in either form,
  // including one byte short at 89.
  for (size_t capacity : {0u, 69u, 80u, 89u}) {
    std::vector<char> out(capacity + 1);
    EXPECT_EQ(ConvertRecordFromCanonical(definition.data(), CDPABDEFINITION, 90, out.data(), capacity, &outLength),
              kStatusArgument)
        << capacity;
    EXPECT_EQ(ConvertRecordToCanonical(definition.data(), CDPABDEFINITION, 90, out.data(), capacity, &outLength),
              kStatusArgument)
        << capacity;
  }
  // An unchanged 40-byte record is copied whole, so a 39-byte output is one byte short.
  std::vector<char> small(39);
  EXPECT_EQ(ConvertRecordFromCanonical(unchanged.data(), 0xFF10, 40, small.data(), small.size(), &outLength),
            kStatusArgument);
  // The resource's output is one byte short of the record, so the hints and trailing text cannot
  // all be copied.
  std::vector<char> hints(resource.size() - 1);
  EXPECT_EQ(ConvertRecordFromCanonical(resource.data(), CDRESOURCE, static_cast<uint32_t>(resource.size()),
                                       hints.data(), hints.size(), &outLength),
            kStatusArgument);
  // A null input is reported as an argument error, not as a damaged record.
  EXPECT_EQ(ConvertRecordFromCanonical(nullptr, CDTEXT, 8, small.data(), small.size(), &outLength), kStatusArgument);
}

// This is the callback for WalkValueRecords. It converts each record to host form and back, and
// the round trip must reproduce the record's bytes. A failing conversion returns its status, so
// the walk's result shows it.
ZarnoStatus ConvertBothWays(const corvel::ValueRecord &record, void *context) {
  std::vector<char> &work = *static_cast<std::vector<char> *>(context);
  uint32_t hostLength = 0;
  uint32_t diskLength = 0;
  char *host = work.data();
  // The disk half begins one record buffer into the work area, which is why the work area is sized
  // at twice kRecordBufferSize.
  char *disk = work.data() + corvel::kRecordBufferSize;
  if (ZarnoStatus status = ConvertRecordFromCanonical(record.data, record.signature, record.length, host,
                                                      corvel::kRecordBufferSize, &hostLength)) {
    ADD_FAILURE() << "to host, signature " << record.signature << " at offset " << record.offset;
    return status;
  }
  if (ZarnoStatus status = ConvertRecordToCanonical(host, record.signature, hostLength, disk,
                                                    corvel::kRecordBufferSize, &diskLength)) {
    ADD_FAILURE() << "to disk, signature " << record.signature << " at offset " << record.offset;
    return status;
  }
  EXPECT_EQ(std::string(disk, diskLength), std::string(record.data, record.length))
      << "signature " << record.signature << " at offset " << record.offset;
  return 0;
}

TEST(CanonicalRecords, EveryCorpusRecordConvertsBothWays) {
  const std::string dir = CorpusCdDir();
  // Without a corpus folder, the test is skipped rather than failed, so the table-driven tests
  // above still cover every signature.
  if (dir.empty()) GTEST_SKIP() << "corpus folder cd/ not found (set VORTAN_CORPUS_DIR); skipping real records";
  std::vector<char> work(2 * corvel::kRecordBufferSize);
  for (const CorpusItem &item : LoadCorpusItems(dir)) {
    SCOPED_TRACE(item.name);
    // The value starts as two zero bytes, and WriteU16 sets that leading word to 1 before the
    // item's records are appended. The walk then reads it as a value followed by its records.
    std::string value(2, '\0');
    corvel::WriteU16(value.data(), 0, 1);
    value += item.records;
    EXPECT_EQ(corvel::WalkValueRecords(value.data(), value.size(), ConvertBothWays, &work, nullptr), 0);
  }
}

}  // namespace
