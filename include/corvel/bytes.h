// Little-endian reads and writes of record fields. Records are byte layouts
// with fixed offsets; every field goes through these helpers, never through a
// struct cast, so alignment and byte order cannot bite.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace corvel {

inline uint8_t ReadU8(const void *p, size_t offset = 0) {
  return static_cast<const uint8_t *>(p)[offset];
}

// Byte by byte, so the field needs no alignment; the first byte is the low one, so bytes 0x34 0x12
// read as 0x1234.
inline uint16_t ReadU16(const void *p, size_t offset = 0) {
  const uint8_t *b = static_cast<const uint8_t *>(p) + offset;
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

// Each byte is widened to 32 bits before shifting, so a top byte of 0x80 or more does not shift
// into a signed int's sign bit.
inline uint32_t ReadU32(const void *p, size_t offset = 0) {
  const uint8_t *b = static_cast<const uint8_t *>(p) + offset;
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
         (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

// Reinterprets the unsigned bits, so a stored 0xFFFF reads back as -1.
inline int16_t ReadS16(const void *p, size_t offset = 0) { return static_cast<int16_t>(ReadU16(p, offset)); }
inline int32_t ReadS32(const void *p, size_t offset = 0) { return static_cast<int32_t>(ReadU32(p, offset)); }

inline void WriteU8(void *p, size_t offset, uint8_t v) { static_cast<uint8_t *>(p)[offset] = v; }

// The casts keep only the low 8 bits of each shifted value; the low byte goes first, as ReadU16
// expects.
inline void WriteU16(void *p, size_t offset, uint16_t v) {
  uint8_t *b = static_cast<uint8_t *>(p) + offset;
  b[0] = static_cast<uint8_t>(v);
  b[1] = static_cast<uint8_t>(v >> 8);
}

inline void WriteU32(void *p, size_t offset, uint32_t v) {
  uint8_t *b = static_cast<uint8_t *>(p) + offset;
  b[0] = static_cast<uint8_t>(v);
  b[1] = static_cast<uint8_t>(v >> 8);
  b[2] = static_cast<uint8_t>(v >> 16);
  b[3] = static_cast<uint8_t>(v >> 24);
}

// The low 32-bit word sits at offset and the high one at offset + 4; memcpy moves the assembled
// bits into the double without a pointer cast.
inline double ReadF64(const void *p, size_t offset = 0) {
  uint64_t bits = static_cast<uint64_t>(ReadU32(p, offset)) | (static_cast<uint64_t>(ReadU32(p, offset + 4)) << 32);
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

// Mirrors ReadF64, so a value written here reads back with the same bits.
inline void WriteF64(void *p, size_t offset, double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  WriteU32(p, offset, static_cast<uint32_t>(bits));
  WriteU32(p, offset + 4, static_cast<uint32_t>(bits >> 32));
}

}  // namespace corvel
