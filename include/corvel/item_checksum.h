// The checksum text of an item: a fixed-width decimal text from which a caller
// can tell whether the values of the items of one name have changed.
#pragma once

#include <cstdint>

#include "corvel/status.h"
#include "notes_standin.h"

namespace corvel {

// Writes sizeDigits digits of the total value length of every item named
// itemName, then (when sumDigits > 0) sumDigits digits of the byte sum and
// sumDigits digits of the position-weighted byte sum of the first item.
// Each field keeps the low digits of its number. buffer must hold
// sizeDigits + 2 * sumDigits + 1 characters; it holds zeros when the note has
// no such item, and the platform's status is returned.
ZarnoStatus CalculateCRC(NotesHandle note, const char *itemName, char *buffer, uint16_t sizeDigits,
                         uint16_t sumDigits);

}  // namespace corvel
