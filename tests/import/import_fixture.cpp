/*
 * Sets up a place for the HTML import to write into, then reads back what it wrote. The
 * constructor gives the item a work block if it has none, and seeds a plain default text record if
 * that record is empty. It then creates the output body through the writer. Each import call
 * builds a target that points at the harness's session, writer, item and definition counter.
 * Afterwards Records copies the records collected in the output body, Describe turns them into
 * tokens, and Text joins their text. GiveReaders works on its own against a stored note.
 */
#include "import_fixture.h"

#include <cstdio>
#include <cstring>

#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "lmbcs.h"
#include "notes_standin.h"

namespace import_test {

using corvel::ReadU16;
using corvel::ReadU8;

// A work block is created only when the item lacks one, and ownsContext_ records this so that the
// destructor deletes only a block the harness made itself.
ImportHarness::ImportHarness() {
  item = std::make_unique<ZarnoRTItem>(&session);
  if (item->context == nullptr) {
    item->context = new ItemContext();
    ownsContext_ = true;
  }
  uint8_t *record = item->context->defaultTextRecord;
  // The record is seeded only while its signature word is zero. The font bytes 4 to 7 get face 1,
  // no attributes, colour 0 and size 10, which are exactly the values FontSuffix leaves out, so
  // text in the default font shows no {font} suffix.
  if (ReadU16(record, 0) == 0) {
    corvel::WriteU16(record, 0, CDTEXT);
    corvel::WriteU16(record, 2, 8);
    record[4] = 1;
    record[5] = 0;
    record[6] = 0;
    record[7] = 10;
  }
  // The writer needs its session and item set before CreateBodyItem runs.
  writer.session = &session;
  writer.item = item.get();
  CreateBodyItem(&writer);
}

ImportHarness::~ImportHarness() {
  // The output body lives in the work block, so it is cleaned and freed before the block itself
  // may be deleted.
  if (item->context != nullptr && item->context->outputBody != nullptr) {
    CleanupBodyContext(&session, item->context->outputBody);
    delete item->context->outputBody;
    item->context->outputBody = nullptr;
  }
  if (ownsContext_) {
    delete item->context;
    item->context = nullptr;
  }
}

// Every call builds a fresh target with no chunk, but all of them share one definitionCounter, so
// later imports of the same harness go on counting paragraph definitions.
corvel::HTMLImportTarget ImportHarness::Target() {
  corvel::HTMLImportTarget target;
  target.session = &session;
  target.writer = &writer;
  target.item = item.get();
  target.chunk = nullptr;
  target.definitionCounter = &definitionCounter;
  return target;
}

ZarnoStatus ImportHarness::Inline(const std::string &html, const char *options) {
  return corvel::ImportHTMLInlineInto(Target(), html.c_str(), html.size(), options);
}

ZarnoStatus ImportHarness::File(const std::string &path, const char *options) {
  return corvel::ImportHTMLFileInto(Target(), path.c_str(), options);
}

ZarnoStatus ImportHarness::TextFile(const std::string &path, uint16_t lineLength) {
  return corvel::ImportTextFileInto(Target(), path.c_str(), lineLength);
}

// Returns an empty list when there is no work block or output body. Each node's bytes are copied
// so the result does not depend on the body's nodes afterwards.
std::vector<CopiedRecord> ImportHarness::Records() const {
  std::vector<CopiedRecord> records;
  if (item->context == nullptr || item->context->outputBody == nullptr) return records;
  for (const CDRecordNode *node = item->context->outputBody->firstNode; node != nullptr; node = node->next) {
    CopiedRecord record;
    record.signature = node->signature;
    record.bytes.assign(node->data, node->length);
    records.push_back(record);
  }
  return records;
}

namespace {

std::string FontSuffix(const std::string &record) {
  uint8_t face = ReadU8(record.data(), 4);
  uint8_t attributes = ReadU8(record.data(), 5);
  uint8_t color = ReadU8(record.data(), 6);
  uint8_t size = ReadU8(record.data(), 7);
  std::string suffix;
  if (face != 1) suffix += " f" + std::to_string(face);
  if (attributes & 0x01) suffix += " B";
  if (attributes & 0x02) suffix += " I";
  if (attributes & 0x04) suffix += " U";
  if (attributes & 0x08) suffix += " S";
  if (attributes & 0x10) suffix += " ^";
  if (attributes & 0x20) suffix += " _";
  if (color != 0) suffix += " c" + std::to_string(color);
  if (size != 10) suffix += " s" + std::to_string(size);
  if (ReadU16(record.data(), 0) == CDRTLTEXT) suffix += " RTL";
  if (suffix.empty()) return "";
  return "{" + suffix.substr(1) + "}";
}

}  // namespace

// Builds one token per record, in record order, separated by single blanks.
std::string ImportHarness::Describe() const {
  std::string out;
  for (const CopiedRecord &record : Records()) {
    if (!out.empty()) out += ' ';
    const std::string &b = record.bytes;
    switch (record.signature) {
      case CDPARAGRAPH:
        out += "P";
        break;
      case CDPABREFERENCE:
        out += "R";
        break;
      case CDPABDEFINITION:
        out += "D";
        break;
      case CDTEXT:
      case CDRTLTEXT: {
        // The text follows the 8 bytes of header and font. A text that is exactly one NUL is shown
        // as BR, not as a line break inside the text.
        std::string text = b.substr(8);
        if (text == std::string(1, '\0')) {
          out += "BR" + FontSuffix(b);
        } else {
          // A NUL inside the text is a line break within the paragraph.
          std::string shown;
          for (char c : text) shown += c == '\0' ? std::string("\\n") : std::string(1, c);
          out += "\"" + shown + "\"" + FontSuffix(b);
        }
        break;
      }
      case 0xFFC9:
        out += "HR";
        break;
      case CDBORDER:
        out += "BORDER";
        break;
      case CDTEXTCOLOR: {
        char color[64];
        // Bytes 4 to 6 are printed as decimals, and the word at offset 2 as four hex digits.
        std::snprintf(color, sizeof color, "C(%u,%u,%u,%04X)", ReadU8(b.data(), 4), ReadU8(b.data(), 5),
                      ReadU8(b.data(), 6), ReadU16(b.data(), 2));
        out += color;
        break;
      }
      case CDBEGIN:
        out += "[";
        break;
      case CDEND:
        out += "]";
        break;
      case CDTABLEBEGIN:
      case CDNESTEDTABLEBEGIN:
        out += record.signature == CDTABLEBEGIN ? "T[" : "NT[";
        break;
      case CDTABLECELL:
      case CDNESTEDTABLECELL: {
        char cell[48];
        // Row and column come from bytes 2 and 3. Either bit of 0x0C in byte 11 adds h, so a flag
        // byte of 0x04 on row 1, column 2 gives "CELL1,2h".
        const uint8_t flags = ReadU8(b.data(), 11);
        std::snprintf(cell, sizeof cell, "%s%u,%u%s", record.signature == CDTABLECELL ? "CELL" : "NCELL",
                      ReadU8(b.data(), 2), ReadU8(b.data(), 3), (flags & 0x0C) != 0 ? "h" : "");
        out += cell;
        break;
      }
      case CDTABLEEND:
      case CDNESTEDTABLEEND:
        out += record.signature == CDTABLEEND ? "]T" : "]NT";
        break;
      case CDPRETABLE:
        out += "PRE";
        break;
      case CDCELLCOLOR:
        out += "CC";
        break;
      case CDCELLDATAFLAGS:
        // The number after TH is the 32-bit value at offset 10.
        out += "TH" + std::to_string(corvel::ReadU32(b.data(), 10));
        break;
      case CDHTMLBEGIN:
        out += "PT[";
        break;
      case CDHTMLEND:
        out += "PT]";
        break;
      default: {
        char other[16];
        std::snprintf(other, sizeof other, "?%04X", record.signature);
        out += other;
      }
    }
  }
  return out;
}

// Each paragraph record adds '\n' before any text that follows it, and text bytes from offset 8 on
// are copied unchanged, NULs included.
std::string ImportHarness::Text() const {
  std::string text;
  for (const CopiedRecord &record : Records()) {
    if (record.signature == CDPARAGRAPH) text += '\n';
    if (record.signature == CDTEXT || record.signature == CDRTLTEXT) text += record.bytes.substr(8);
  }
  return text;
}

std::string ImportHarness::TextUtf8() const { return vortan_test::Utf8(Text()); }

// Returns false when the note cannot be opened. Otherwise the note is closed whether or not the
// append or the update succeeded.
bool GiveReaders(NotesHandle db, NotesNoteId id) {
  NotesHandle note = 0;
  if (NotesOpenNote(db, id, 0, &note) != 0) return false;
  const char names[] = "\x01\x00\x05\x00alice";
  // Subtracting 1 from sizeof names drops the NUL that ends the string literal from the value's
  // length.
  const bool given = NotesAppendItem(note, NOTES_ITEM_SUMMARY | NOTES_ITEM_READERS, "DocReaders", 10,
                                     NOTES_TYPE_TEXT_LIST, names, sizeof names - 1) == 0 &&
                     NotesUpdateNote(note, 0) == 0;
  NotesCloseNote(note);
  return given;
}

}  // namespace import_test
