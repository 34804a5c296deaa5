// Composite-data files (CDFile): the WORD 1, then composite-data records in
// on-disk form back to back, each padded to even, exactly as they stand in
// the values of rich-text items. Export filters read them.
#pragma once

#include "corvel/status.h"

class ZarnoRTItem;

// Writes the note's "$Fonts" value and then every item of the rich-text
// item's name, in item order, as a CDFile. Results: 0; 259 when the file
// cannot be created; 257 for a "$Fonts" or item part that is not rich text
// (a part of the item also sets the item's error code 20029); 3085 when
// writing fails; platform statuses masked with 0x3FFF. The file is removed
// again on every failure.
ZarnoStatus CopyRTItemToFile(ZarnoRTItem *item, const char *fileName);
