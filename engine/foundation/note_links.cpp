// Note-link texts and the link-table look-up.
#include "corvel/note_links.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "corvel/bytes.h"
#include "foundation/format_text.h"

namespace corvel {

namespace {

// A link table: data-type WORD, entry count WORD, then the entries.
constexpr size_t kLinkTableEntries = 4;

// Prints each word as exactly eight zero-padded uppercase hex digits and joins them in the given
// order, so {0x1A, 0xFFFFFFFF} gives "0000001AFFFFFFFF"; part holds the eight digits plus the
// terminating NUL.
std::string HexWords(std::initializer_list<uint32_t> words) {
  std::string text;
  char part[9];
  for (uint32_t word : words) {
    std::snprintf(part, sizeof part, "%.8" PRIX32, word);
    text += part;
  }
  return text;
}

}  // namespace

std::string UnidText(const NotesUnid &unid) { return HexWords({unid.fileHigh, unid.fileLow, unid.noteHigh, unid.noteLow}); }

std::string UnidText(const uint8_t *stored) {
  // Within each 8-byte half the word at the higher offset is written first, so the text follows
  // the same high-then-low order as the struct overload.
  return HexWords({ReadU32(stored, 4), ReadU32(stored, 0), ReadU32(stored, 12), ReadU32(stored, 8)});
}

std::string ReplicaText(const NotesReplicaId &replica) { return HexWords({replica.high, replica.low}); }

std::string ReplicaText(const uint8_t *stored) { return HexWords({ReadU32(stored, 4), ReadU32(stored, 0)}); }

std::string UniqueGraphicName(int kind, int itemNumber, unsigned offset, const NotesUnid &unid) {
  char head[48];
  // For kind 1, item 3 and offset 0x2A, the head is "_1_00000300002A"; the 16 hex digits of the
  // note half of the UNID follow it.
  std::snprintf(head, sizeof head, "_%d_%.6d%.6X", kind, itemNumber, offset);
  return head + HexWords({unid.noteHigh, unid.noteLow});
}

// Reads four 8-digit hex groups in the order UnidText(const NotesUnid &) writes them: fileHigh,
// fileLow, noteHigh, noteLow.
NotesUnid UnidOfDigits(const char *digits) {
  NotesUnid unid{};
  unid.fileHigh = LeadingHex(digits, 8);
  unid.fileLow = LeadingHex(digits + 8, 8);
  unid.noteHigh = LeadingHex(digits + 16, 8);
  unid.noteLow = LeadingHex(digits + 24, 8);
  return unid;
}

LinkTableEntry FindLinkTableEntry(NotesHandle note, uint16_t index, uint8_t *link) {
  NotesBlockRef value{};
  uint32_t valueLength = 0;
  bool found = false;
  // "$Links" is tried before "$FormLinks". A zero note handle, or a note without either item,
  // yields kNoTable.
  for (const char *name : {"$Links", "$FormLinks"}) {
    if (note != 0 && NotesFindItem(note, name, static_cast<uint16_t>(std::strlen(name)), nullptr, nullptr, &value,
                                   &valueLength) == 0) {
      found = true;
      break;
    }
  }
  if (!found) return LinkTableEntry::kNoTable;
  const char *bytes = static_cast<const char *>(NotesLockMemory(value.pool));
  bool inside = false;
  if (bytes != nullptr && valueLength >= kLinkTableEntries) {
    bytes += value.block;
    // The count word is capped by how many whole entries fit after the 4-byte header. If the value
    // has room for 2 entries but the word says 5, index 2 still gives kNotInTable.
    const uint32_t entries = (valueLength - kLinkTableEntries) / kNoteLinkBytes;
    const uint32_t count = ReadU16(bytes, 2) < entries ? ReadU16(bytes, 2) : entries;
    if (index < count) {
      std::memcpy(link, bytes + kLinkTableEntries + static_cast<size_t>(index) * kNoteLinkBytes, kNoteLinkBytes);
      inside = true;
    }
  }
  // Unlocks only when the lock returned memory; a failed lock also ends as kNotInTable.
  if (bytes != nullptr) NotesUnlockMemory(value.pool);
  return inside ? LinkTableEntry::kFound : LinkTableEntry::kNotInTable;
}

}  // namespace corvel
