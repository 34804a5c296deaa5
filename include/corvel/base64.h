// Base64 streams: picture data of image records, attachments and memory
// buffers encoded as standard base64 in lines of 76 characters, and base64
// text decoded back into bytes.
//
// Lengths are size_t and come back through an out parameter, apart from the
// status, so that text over 64 KB is neither cut nor mistaken for a status.
// Buffer forms take the buffer's capacity and refuse (kStatusArgument, the
// buffer left holding an empty text) output that does not fit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "corvel/status.h"
#include "notes_standin.h"

class CDRecordNode;

namespace corvel {

constexpr size_t kBase64LineLength = 76;

}  // namespace corvel

// The next picture byte of an image record group: `node` is the current
// CDIMAGESEGMENT, `position` the offset inside its record (0 stands for the
// start of its data). Moves to the next segment when the data of this one is
// used up; -1 (node then at the record that ended the walk, or null) at the
// end. A segment's data size is trusted only as far as its record reaches.
// The caller adds 1 to the position after each byte.
int GetNextImageChar(const CDRecordNode **node, uint32_t *position);

// The characters GenerateBase64StreamFromCDRecords puts into a buffer with
// the same flags (without the NUL); 0 when the node is not a CDIMAGEHEADER
// followed by a CDIMAGESEGMENT.
size_t Base64StreamLengthFromCDRecords(const CDRecordNode *header, int lfOnly, int lineEnds);

// The base64 text of the picture data after a CDIMAGEHEADER node, written to
// `file` when one is given, else NUL-terminated into `output`. `length`
// receives the characters written (in file form without the line ends).
// 1028 when the node is not a CDIMAGEHEADER followed by a CDIMAGESEGMENT.
ZarnoStatus GenerateBase64StreamFromCDRecords(char *output, size_t capacity, const CDRecordNode *header, FILE *file,
                                              int lfOnly, int lineEnds, size_t *length);

// The base64 text of the note's attachment `name` (line ends always written).
// 1028 when the note has no attachment of that name; platform statuses pass.
ZarnoStatus GenerateBase64StreamFromAttachment(NotesHandle note, char *output, size_t capacity, const char *name,
                                               const void *key, FILE *file, int lfOnly, size_t *length);

// The routine NotesReadFileData calls with each piece of an attachment;
// `state` is the encoder state of GenerateBase64StreamFromAttachment.
NotesStatus GenerateBase64StreamFromAttachment_Fragment(const void *data, uint32_t length, void *state);

// The base64 text of a memory buffer. 1028 when the data is missing or empty.
ZarnoStatus GenerateBase64StreamFromTextStream(char *output, size_t capacity, const void *data, size_t dataLength,
                                               int lfOnly, int lineEnds, size_t *length);

// The 6-bit value of an alphabet character; -2 for '=', -1 for anything else.
int cvt_ascii(int character);

// Decodes `textLength` characters of base64 text, skipping characters outside
// the alphabet; returns the bytes written. Bytes past `capacity` are not
// written (textLength * 3 / 4 + 1 always suffices).
size_t B64ToBinaryL(const char *text, void *output, size_t capacity, size_t textLength);
