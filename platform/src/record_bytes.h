// Little-endian reads and writes of the stand-in's stored layouts (file
// objects, UNIDs, replica ids, time stamps in meta rows). Every field goes
// through these helpers, never through a struct cast.
#pragma once

#include "notes_standin.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace standin {

inline uint16_t GetU16(const void *p, size_t offset = 0) {
  const uint8_t *b = static_cast<const uint8_t *>(p) + offset;
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

inline uint32_t GetU32(const void *p, size_t offset = 0) {
  const uint8_t *b = static_cast<const uint8_t *>(p) + offset;
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) |
         (static_cast<uint32_t>(b[3]) << 24);
}

inline void PutU16(void *p, size_t offset, uint16_t v) {
  uint8_t *b = static_cast<uint8_t *>(p) + offset;
  b[0] = static_cast<uint8_t>(v);
  b[1] = static_cast<uint8_t>(v >> 8);
}

inline void PutU32(void *p, size_t offset, uint32_t v) {
  uint8_t *b = static_cast<uint8_t *>(p) + offset;
  b[0] = static_cast<uint8_t>(v);
  b[1] = static_cast<uint8_t>(v >> 8);
  b[2] = static_cast<uint8_t>(v >> 16);
  b[3] = static_cast<uint8_t>(v >> 24);
}

inline double GetF64(const void *p, size_t offset = 0) {
  uint64_t bits = static_cast<uint64_t>(GetU32(p, offset)) | (static_cast<uint64_t>(GetU32(p, offset + 4)) << 32);
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

inline void PutF64(void *p, size_t offset, double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  PutU32(p, offset, static_cast<uint32_t>(bits));
  PutU32(p, offset + 4, static_cast<uint32_t>(bits >> 32));
}

// NotesTime: DWORD low, DWORD high (8 bytes).
inline NotesTime GetTime(const void *p, size_t offset = 0) { return NotesTime{GetU32(p, offset), GetU32(p, offset + 4)}; }
inline void PutTime(void *p, size_t offset, NotesTime t) {
  PutU32(p, offset, t.low);
  PutU32(p, offset + 4, t.high);
}

// NotesUnid: fileLow, fileHigh, noteLow, noteHigh (16 bytes).
inline NotesUnid GetUnid(const void *p, size_t offset = 0) {
  return NotesUnid{GetU32(p, offset), GetU32(p, offset + 4), GetU32(p, offset + 8), GetU32(p, offset + 12)};
}
inline void PutUnid(void *p, size_t offset, const NotesUnid &u) {
  PutU32(p, offset, u.fileLow);
  PutU32(p, offset + 4, u.fileHigh);
  PutU32(p, offset + 8, u.noteLow);
  PutU32(p, offset + 12, u.noteHigh);
}

inline std::string UnidBytes(const NotesUnid &u) {
  std::string bytes(16, '\0');
  PutUnid(bytes.data(), 0, u);
  return bytes;
}
inline std::string TimeBytes(NotesTime t) {
  std::string bytes(8, '\0');
  PutTime(bytes.data(), 0, t);
  return bytes;
}

inline bool SameUnid(const NotesUnid &a, const NotesUnid &b) {
  return a.fileLow == b.fileLow && a.fileHigh == b.fileHigh && a.noteLow == b.noteLow && a.noteHigh == b.noteHigh;
}

// File object (structure kind 58, 36 bytes) inside "$FILE" and "$OBJSTORE"
// values, which start with the type word 3.
namespace fileobj {
constexpr size_t kObjectType = 0;   // WORD: 0 file, 1 embedded-object storage
constexpr size_t kObjectId = 2;     // DWORD
constexpr size_t kNameLength = 6;   // WORD
constexpr size_t kHostType = 8;     // WORD
constexpr size_t kCompression = 10; // WORD, always 0 here
constexpr size_t kAttributes = 12;  // WORD
constexpr size_t kFlags = 14;       // WORD
constexpr size_t kFileSize = 16;    // DWORD
constexpr size_t kCreated = 20;     // NotesTime
constexpr size_t kModified = 28;    // NotesTime
constexpr size_t kSize = 36;
}  // namespace fileobj

}  // namespace standin
