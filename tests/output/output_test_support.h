// Shared fixture of the output tests: a session, generation contexts made
// from option strings, LMBCS texts written from UTF-8, text records, MIME
// part items, and the
// real parsers that judge the output (Python's html.parser and html5lib,
// xmllint).
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "corvel/body_context.h"
#include "corvel/session.h"
#include "corvel/xml_generation.h"
#include "lmbcs.h"

namespace output_test {

// UTF-8 to LMBCS and back through the platform.
using vortan_test::Lmbcs;
using vortan_test::Utf8;

// The compiled form of a formula's source (the test fails when it does not
// compile).
std::string Compile(const std::string &source);

// The bytes of the context's output buffer.
std::string Output(const XMLGenerationContext *context);

// One MIME part item value (type word first) of the stand-in's layout: the
// fixed header, then the boundary, header lines and body. Its flags mark the
// boundary and the header lines when there are any; `flags` adds others
// (such as kMimePartBodyInFile).
std::string PartItem(uint8_t type, const std::string &boundary, const std::string &headers, const std::string &body,
                     uint32_t flags = 0);

// A text record node (0xFF85 or 0xFFE4) holding the LMBCS text; owns its data.
CDRecordNode *TextRecord(const std::string &lmbcs, const uint8_t font[4], uint16_t signature = 0xFF85);
// A list of nodes linked in order, numbered from 1; freed by FreeRecords.
void LinkRecords(const std::vector<CDRecordNode *> &nodes);
void FreeRecords(const std::vector<CDRecordNode *> &nodes);

// Runs a Python script (Debian's interpreter, which has html5lib) with the
// text in the file named by its first argument; returns its standard output.
// Exit status in *status.
std::string RunPython(const std::string &script, const std::string &input, int *status);
// The text content of an HTML fragment as html5lib parses it (inside a body),
// or "<parse error ...>" output when the parser fails.
std::string Html5Text(const std::string &html);
// What Python's html.parser reports: start tags, end tags and text, one event
// per line ("S name attr=value ...", "E name", "T text").
std::string HtmlParserEvents(const std::string &html);
// xmllint's verdict on an XML document: "" when well-formed, else its errors.
std::string XmlErrors(const std::string &document);
// The text content of a well-formed XML document (xmllint --xpath string()).
std::string XmlText(const std::string &document);

// What Chromium makes of the pictures of a page whose body is given, written
// as page.html into the folder (where the pictures' relative sources are
// found): per img, in order, "complete:naturalWxH:shownWxH", joined by
// commas; a text in angle brackets when the browser gave no report.
std::string ChromiumPictures(const std::string &folder, const std::string &body);

class OutputTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A context read from a format name and option string.
  XMLGenerationContext *Make(const char *format, const char *options, bool mime = false, FILE *stream = nullptr,
                             const char *fileName = nullptr, const char *trusted = nullptr);
  void Release(XMLGenerationContext *context);

  LSXLsiSession *session = nullptr;
  std::vector<XMLGenerationContext *> contexts;
  std::vector<std::string> log;
  std::vector<std::string> shown;
};

}  // namespace output_test
