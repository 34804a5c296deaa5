// The 40-byte note link of doclinks and link tables (replica id, view
// universal id, note universal id) in the text forms URLs and event data use,
// and the look-up of an entry of a note's link table ($Links, else
// $FormLinks).
//
// Stored layout (little-endian DWORDs): replica low, replica high; then the
// view's and the note's universal ids, each file low, file high, note low,
// note high.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "notes_standin.h"

namespace corvel {

constexpr size_t kNoteLinkBytes = 40;
constexpr size_t kNoteLinkView = 8;
constexpr size_t kNoteLinkNote = 24;

// 32 upper-case hexadecimal digits: file high, file low, note high, note low.
std::string UnidText(const NotesUnid &unid);
// The same for a universal id as a note link stores it.
std::string UnidText(const uint8_t *stored);
// 16 upper-case hexadecimal digits: high, then low.
std::string ReplicaText(const NotesReplicaId &replica);
// The same for the replica id at the start of a note link.
std::string ReplicaText(const uint8_t *stored);
// The unique name of a picture in a note: "_", the kind (2 for JPEG, else
// 1), "_", the item number as six decimal digits, the record offset as six
// hexadecimal digits, then the note part of the universal id as UnidText
// writes it. The chunk engine answers it for a graphic; the MIME output names
// the picture's part by it.
std::string UniqueGraphicName(int kind, int itemNumber, unsigned offset, const NotesUnid &unid);
// A universal id from the 32 characters at `digits` as UnidText writes them
// (either case): four groups of eight, each read as a hexadecimal number up
// to its first character that is no digit. The caller makes sure the 32
// characters are there, or that AllHexDigits found them.
NotesUnid UnidOfDigits(const char *digits);

enum class LinkTableEntry {
  kFound,
  kNoTable,     // the note holds neither item
  kNotInTable,  // the index does not lie inside the table's value
};

// Entry `index` of the note's link table into `link` (kNoteLinkBytes). Only
// entries that lie inside the value count, whatever its count word says.
LinkTableEntry FindLinkTableEntry(NotesHandle note, uint16_t index, uint8_t *link);

}  // namespace corvel
