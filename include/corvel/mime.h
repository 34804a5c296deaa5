// MIME messages of rich-text items: the layout of a MIME part item value, the
// date and text helpers of the message header, and the sink that collects a
// message in the session's text cache.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <notes_standin.h>

#include "corvel/status.h"

class ZarnoRTChunk;

namespace corvel {

// A MIME part item value (after the item's type word): this fixed part, then
// the boundary line, the header lines (ended by an empty line) and the body.
// All numbers little-endian.
struct MimePartItemHeader {
  static constexpr size_t kVersion = 0;         // 16 bits, 2
  static constexpr size_t kFlags = 2;           // 32 bits, kMimePart* flags
  static constexpr size_t kPartType = 6;        // 8 bits, kMimePartType*
  static constexpr size_t kByteCount = 8;       // 16 bits: boundary + headers + body
  static constexpr size_t kBoundaryLength = 10; // 16 bits, CR LF included
  static constexpr size_t kHeadersLength = 12;  // 16 bits, the empty line included
  static constexpr size_t kSize = 20;
};
constexpr uint16_t kMimePartVersion = 2;
constexpr uint32_t kMimePartHasBoundary = 1;
constexpr uint32_t kMimePartHasHeaders = 2;
constexpr uint32_t kMimePartBodyInFile = 4;      // the body is the name of a file attached to the note
constexpr uint32_t kMimePartBodyIsAttachment = 8;  // that file is one of the document's own attachments
constexpr uint8_t kMimePartTypeProlog = 1;
constexpr uint8_t kMimePartTypeBody = 2;
constexpr uint8_t kMimePartTypeEpilog = 3;
// The bytes a part item may hold after its fixed part.
constexpr size_t kMimePartRoom = 65374;

// Room for the date text of ConvertTIMEDATEToSMTPDate, NUL included.
constexpr size_t kSmtpDateSize = 40;

// A header text as RFC 2047 words in UTF-8 when it holds anything but
// printable ASCII (the text is in the platform's character set); else as it is.
std::string EncodeHeaderText(const char *text, size_t length);

}  // namespace corvel

// The time stamp as an RFC 5322 date ("Sun, 2 Mar 2008 09:05:03 -0500") into
// `output` of at least corvel::kSmtpDateSize bytes: 1, or 0 (output empty)
// when the stamp cannot be split.
int ConvertTIMEDATEToSMTPDate(const NotesTime *time, char *output);

// Output sink of the MIME text: appends the text to the session's text cache,
// in a new block when the session's event text reads "Event Restart". 0.
uint16_t MIMETextCacheCallback(ZarnoRTChunk *chunk, const char *text, uint16_t length);

// The sample function of the engine interface: twice the number.
int32_t SampleForLOtusScript(int16_t number);
