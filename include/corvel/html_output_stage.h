// The output stage: what turns the buffered LMBCS text of a generation into
// what leaves it.
//
// Three steps always run in this order on the same buffer: translation into
// the output character set (only with generalOptions 0x1000), quoted-printable
// encoding (only with encodingOptions 0x1) and output, which cuts lines and
// hands the text to its destination: the caller's stream, a temporary MIME
// part file, the ActOnText callback, or back into the buffer for the caller.
//
// Each step works only on the text behind its own mark in the context, so a
// piece kept in the buffer is never translated or encoded a second time when
// the writers append to it and flush again. Lengths are always byte counts of
// what was written, never scans for NUL: UTF-16 text and line ends written as
// NUL hold NUL bytes.
#pragma once

#include <cstdint>

#include "corvel/status.h"
#include "corvel/xml_generation.h"

// Translates the text not yet translated into the context's character set.
// 0; on a failure of the platform's translation the text stays untranslated
// and its status is returned (also kept in `outputStatus`).
ZarnoStatus ProcessHTMLTranslation(XMLGenerationContext *context, uint32_t last);

// Encodes the text not yet encoded as quoted-printable when the option asks
// for it. 0, or 263 when the work text cannot be had (nothing is changed).
ZarnoStatus ProcessHTMLEncoding(XMLGenerationContext *context, uint32_t last);

// Cuts the processed text into lines and delivers the buffer. With `hold` 1
// no part file is opened and nothing goes to ActOnText, so the text stays in
// the buffer unless a stream or an already open part file takes it. 0, 263
// when a work text cannot be had, or the status of a destination that
// refused the text (a stream or part file that cannot be written: 3085; a
// non-zero answer of ActOnText); text not delivered stays in the buffer.
ZarnoStatus ProcessHTMLOutput(XMLGenerationContext *context, uint32_t hold);

namespace corvel {

// The three steps in order as the options select them, stopping at the first
// failure, whose status it returns.
ZarnoStatus FlushOutput(XMLGenerationContext *context, uint32_t hold);

// Status of a stream or part file that refuses bytes: the platform's file
// write error.
constexpr ZarnoStatus kStatusOutputWrite = NOTES_ERR_FILE_IO;

// Part files: "MP%d_%d.htm" in the process's private temporary folder.
constexpr int kPartFileTries = 100;

}  // namespace corvel
