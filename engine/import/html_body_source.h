// The parser's input from the text records of a rich-text body: the texts
// of its text records in order, each paragraph record between them read as
// one blank. The body's current record and reading position follow the
// reading, so nothing else may read the body during the parse.
#pragma once

#include <cstddef>
#include <cstdint>

#include "import/html_input_filter.h"
#include "import/import_buffer.h"

struct BodyContext;
class CDRecordNode;

namespace corvel {

class BodyInputSource {
 public:
  // With `toUtf8` the LMBCS text of the records is translated into UTF-8
  // (the parser then reads UTF-8); without it the record bytes are passed on
  // as they are, for a caller that named the encoding itself.
  BodyInputSource(BodyContext *body, bool toUtf8);
  BodyInputSource(const BodyInputSource &) = delete;
  BodyInputSource &operator=(const BodyInputSource &) = delete;

  HTMLInputSource Source();
  // Next byte, or -1 at the end. Also -1 when memory for a translation ran
  // out; Failed() then tells.
  int NextByte();
  // The rest of the current record's text (or the blank of a paragraph) at
  // once, valid until the next call; 0 at the end. Reads as NextByte does.
  size_t NextBlock(const uint8_t **bytes);
  bool Failed() const { return failed_; }

 private:
  enum class Step { kText, kBlank, kEnd };
  Step NextStep();
  // Moves to the next text record with text (true) or paragraph record
  // (false, *blank set); false without *blank at the end.
  bool Advance(bool *blank);
  bool LoadCurrentText();

  BodyContext *body_;
  bool toUtf8_;
  bool failed_ = false;
  ImportBuffer text_;  // the current record's text as the parser reads it
  size_t position_ = 0;
  bool loaded_ = false;
  bool ended_ = false;
};

// A text record with text (CDTEXT or CDRTLTEXT longer than its header).
bool IsTextRecordWithText(const CDRecordNode *node);

// The text of a text record: its payload when it has one, else the bytes after its header.
const char *RecordText(const CDRecordNode *node, size_t *length);

}  // namespace corvel
