// A rewrite for the HTML import to write into: a session, an item with its
// work block, and a record writer whose output body collects the records an
// import copies into the item. Records are described in a compact text form
// for table-driven tests.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "corvel/body_context.h"
#include "corvel/record_writer.h"
#include "corvel/rt_item.h"
#include "corvel/session.h"
#include "import/html_import_internal.h"

namespace import_test {

struct CopiedRecord {
  uint16_t signature = 0;
  std::string bytes;  // the whole record
};

class ImportHarness {
 public:
  ImportHarness();
  ~ImportHarness();
  ImportHarness(const ImportHarness &) = delete;
  ImportHarness &operator=(const ImportHarness &) = delete;

  corvel::HTMLImportTarget Target();
  ZarnoStatus Inline(const std::string &html, const char *options = "");
  ZarnoStatus File(const std::string &path, const char *options = "");
  ZarnoStatus TextFile(const std::string &path, uint16_t lineLength = 0);

  // The records the writer received, in order.
  std::vector<CopiedRecord> Records() const;
  // One token per record: P (paragraph), R (paragraph reference), D
  // (paragraph definition), "text" (a text record, with {font} after it
  // when its font is not face 1, plain, colour 0, 10 point: face f, B, I, U,
  // S, ^ superscript, _ subscript, c colour index, s size, and RTL for
  // right-to-left text), BR (a line break), HR, BORDER, C(r,g,b,flags) (a
  // text colour; a NUL inside a text shows as \n), [ and ] (begin and end of a text envelope), PT[ and PT]
  // (pass-thru begin and end), PRE (pre-table), T[ and ]T (table begin and
  // end; NT[ and ]NT nested), CELLr,c (a cell, NCELL nested, with h when a
  // span hides it), CC (cell colour), THn (header cell data with scope n),
  // and ?<signature> for anything else.
  std::string Describe() const;
  // The LMBCS text of the text records, a '\n' for each paragraph record.
  std::string Text() const;
  // The text, translated into UTF-8.
  std::string TextUtf8() const;

  LSXLsiSession session;
  std::unique_ptr<ZarnoRTItem> item;
  WriterContext writer{};
  uint16_t definitionCounter = 0;

 private:
  bool ownsContext_ = false;
};

// Gives a stored note of the database a Readers item: a text list with the
// readers flag. False when the note cannot be opened or updated.
bool GiveReaders(NotesHandle db, NotesNoteId id);

}  // namespace import_test
