// Record headers: the one place that knows the three header forms.
#include "corvel/cd_records.h"

#include "corvel/bytes.h"

namespace corvel {

CDHeaderForm HeaderFormOfFirstWord(uint16_t firstWord) {
  switch (firstWord >> 8) {
    case 0x00:
      return CDHeaderForm::kLong;
    case 0xFF:
      return CDHeaderForm::kWord;
    default:
      return CDHeaderForm::kByte;
  }
}

size_t HeaderSizeOf(CDHeaderForm form) {
  switch (form) {
    case CDHeaderForm::kLong:
      return kLongHeaderSize;
    case CDHeaderForm::kWord:
      return kWordHeaderSize;
    case CDHeaderForm::kByte:
      break;
  }
  return kByteHeaderSize;
}

bool ReadCDHeader(const void *record, size_t available, CDRecordHeader *header) {
  if (record == nullptr || header == nullptr || available < kByteHeaderSize) return false;
  const uint16_t first = ReadU16(record, 0);
  const CDHeaderForm form = HeaderFormOfFirstWord(first);
  const size_t size = HeaderSizeOf(form);
  if (available < size) return false;
  header->form = form;
  header->size = static_cast<uint8_t>(size);
  switch (form) {
    case CDHeaderForm::kLong:
      header->signature = first;
      header->length = ReadU32(record, 2);
      break;
    case CDHeaderForm::kWord:
      header->signature = first;
      header->length = ReadU16(record, 2);
      break;
    case CDHeaderForm::kByte:
      header->signature = static_cast<uint16_t>(first & 0xFF);
      header->length = first >> 8;
      break;
  }
  return true;
}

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

bool SetCDRecordLength(void *record, size_t available, uint32_t length) {
  CDRecordHeader header;
  if (!ReadCDHeader(record, available, &header)) return false;
  return WriteCDHeader(record, header.form, header.signature, length) != 0;
}

}  // namespace corvel
