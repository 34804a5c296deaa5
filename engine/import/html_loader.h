// Loading HTML: the input goes through the filtering input source into the
// HTML parser, which parses and repairs it under the settings of this
// system; the repaired tree is copied into a ParsedHTMLDocument and the
// import's clean-ups run on the copy. Each load sets up the parser afresh,
// so nothing one load sets carries over to the next.
//
// Results: 0; 257 when the parser's tree lost its integrity; 259 when the
// input is missing (file not opened, no text) or the parser's library cannot
// be loaded (logged); 263 when memory runs out (the
// parser's or the copy's) or the parser outgrows its memory budget. On any
// failure nothing is returned and everything allocated is released.
#pragma once

#include <cstddef>

#include "corvel/status.h"
#include "import/html_input_filter.h"
#include "import/html_parser_options.h"
#include "import/parsed_html_tree.h"

namespace corvel {

// Which loader runs: the file loader also brings row spans within their
// tables and strips form controls.
enum class HTMLLoadKind { kFile, kInline, kBody };

// The loader behind the three entry points. The body loader (HTML held in
// the text records of a rich-text body) supplies its own source and calls
// this with kBody.
ZarnoStatus ParseHTMLSource(const HTMLInputSource &source, const ParserOptionWords &options, HTMLLoadKind kind,
                            ParsedHTMLDocument **document);

// An HTML file, opened for reading. 259 when it cannot be opened, is no
// regular file of at most kMaxHTMLFileBytes (that refusal is logged), or
// cannot be read to its end.
constexpr size_t kMaxHTMLFileBytes = size_t{64} << 20;
ZarnoStatus ParseHTMLFile(const char *fileName, const char *parserOptions, ParsedHTMLDocument **document);

// HTML text in memory: length bytes, or up to its NUL when length is 0; 259
// for no text.
ZarnoStatus ParseHTMLString(const char *text, size_t length, const char *parserOptions,
                            ParsedHTMLDocument **document);

}  // namespace corvel
