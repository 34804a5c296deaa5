// Composite-data files (CDFile): the WORD 1, then composite-data records in
// on-disk form back to back, each padded to even, exactly as they stand in
// the values of rich-text items. Export filters read them.
#pragma once

#include <cstdint>

#include "corvel/status.h"

class ZarnoRTItem;

// Writes the note's "$Fonts" value and then every item of the rich-text
// item's name, in item order, as a CDFile. Results: 0; 259 when the file
// cannot be created; 257 for a "$Fonts" or item part that is not rich text
// (a part of the item also sets the item's error code 20029); 3085 when
// writing fails; platform statuses masked with 0x3FFF. The file is made
// under a name of its own beside its place and takes the place when whole
// (WriteFileAtPath): a failure leaves what stood there before, and a link
// there is replaced, never written through.
ZarnoStatus CopyRTItemToFile(ZarnoRTItem *item, const char *fileName);

// Rewrites the output of a JPEG or GIF import filter (`filterFile`: the
// leading word, a CDGRAPHIC and a CDBITMAPHEADER) into `newFile` as a picture
// that keeps the picture file's own data: the CDGRAPHIC (version 2), a
// CDIMAGEHEADER of `imageType` (1 GIF, 2 JPEG) and CDIMAGESEGMENT records of
// 10,240 data bytes, placed as CopyRTItemToFile places its file. 1028,
// nothing written, when a file cannot be opened, the picture is empty or the
// filter's output is not of that form.
ZarnoStatus GenerateCDFileFromGraphicFile(const char *pictureFile, const char *filterFile, const char *newFile,
                                          uint16_t imageType);
