// Record headers: the one place that knows the three header forms.
#include "corvel/cd_records.h"

#include "corvel/bytes.h"

namespace corvel {

// Writes the header at the start of `record` and returns its size, or 0 when nothing is written. A
// null record, a length below the header size, or a signature or length that does not fit the form
// all give 0. The long form takes signatures whose high byte is 0, other than 0, and stores a
// 32-bit length. The word form takes signatures whose high byte is 0xFF. The byte form takes
// signatures 1 to 0xFF.
size_t WriteCDHeader(void *record, CDHeaderForm form, uint16_t signature, uint32_t length) {
  if (record == nullptr) return 0;
  const size_t size = HeaderSizeOf(form);
  if (length < size) return 0;
  switch (form) {
    case CDHeaderForm::kLong:
      if ((signature >> 8) != 0x00 || signature == 0) return 0;
      WriteU16(record, 0, signature);
      WriteU32(record, 2, length);
      break;
    case CDHeaderForm::kWord:
      if ((signature >> 8) != 0xFF || length > kMaxWordFormLength) return 0;
      WriteU16(record, 0, signature);
      WriteU16(record, 2, static_cast<uint16_t>(length));
      break;
    case CDHeaderForm::kByte:
      if (signature == 0 || signature > 0xFF || length > kMaxByteFormLength) return 0;
      WriteU8(record, 0, static_cast<uint8_t>(signature));
      WriteU8(record, 1, static_cast<uint8_t>(length));
      break;
  }
  return size;
}

// Rewrites the length in the record's existing header form and keeps its signature. Returns false
// when the header cannot be read, or when the new length does not fit that form.
bool SetCDRecordLength(void *record, size_t available, uint32_t length) {
  CDRecordHeader header;
  if (!ReadCDHeader(record, available, &header)) return false;
  return WriteCDHeader(record, header.form, header.signature, length) != 0;
}

}  // namespace corvel
