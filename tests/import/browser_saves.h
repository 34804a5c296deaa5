// The web task's saves from the browser, over and over: the HTML field saved
// into the rich text, the rich text rendered into the HTML field as the web
// task does, and that rendering posted back as the browser posts it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/rt_item.h"
#include "corvel/session.h"
#include "notes_standin.h"

namespace import_test {

// The property string the web task builds for a save with the default
// editor (the database's base path aside).
constexpr char kSaveProperties[] =
    " VortEditor='FCKeditor' HideAttachments='Yes' CSSBorders='Yes'  LocalResourcePrefix='/FCKeditor/editor/' "
    "PassthruHTML='All' CreateRTItem='Yes' StandardFontTags='No' Overwrite='Yes' ForceSave='No' OutputToEvent='Yes' "
    "OutputAllToEvent='Yes' BasePathname='roundtrip.nsf' ";

// The largest text a text item holds; a longer rendering stays the rich-text
// item the rendering wrote, whose text the import reads just the same.
constexpr size_t kTextItemLimit = 65000;

// The values of all items of the name, one after the other.
std::string Values(NotesHandle note, const char *name);

// The text of the text records of rich-text values (their type words first):
// the HTML a rendering wrote.
std::string TextOfRecords(const std::string &value);

void DeleteAll(NotesHandle note, const char *name);

// The records of rich-text values (their type words first), one call per record.
template <typename Visit>
void ForEachRecord(const std::string &value, Visit visit) {
  size_t at = 2;
  while (at + 2 <= value.size()) {
    // Byte, word and long headers alike (pictures carry long records).
    corvel::CDRecordHeader header;
    if (!corvel::ReadCDHeader(value.data() + at, value.size() - at, &header)) break;
    const size_t length = header.length;
    if (length < header.size || at + length > value.size()) break;
    visit(header.signature, value.substr(at, length));
    at += length + (length & 1);
    if (at + 2 <= value.size() && corvel::ReadU16(value.data(), at) == 1) at += 2;
  }
}

// What the browser posts on a save (0 the first) of the page the web task
// served before it: the page itself unless a test edits it.
using PageEdit = std::function<std::string(int save, const std::string &page)>;

// One document of a database that the test keeps open.
class BrowserSaves {
 public:
  explicit BrowserSaves(NotesHandle db);
  ~BrowserSaves();
  BrowserSaves(const BrowserSaves &) = delete;
  BrowserSaves &operator=(const BrowserSaves &) = delete;

  // The rich text of each of `saves` saves that succeeded: the first of the
  // HTML given, each later one of the rendering before it, as `edit` gives
  // it when there is one.
  std::vector<std::string> Save(const std::string &html, int saves, const PageEdit &edit = nullptr);
  // The same from rich text the document holds already (the values of its
  // Body, records without their type word): rendered first, and that page
  // posted back for the first save.
  std::vector<std::string> SaveStored(const std::vector<std::string> &values, int saves,
                                      const PageEdit &edit = nullptr);

  // The HTML the last save rendered.
  const std::string &LastRendering() const { return lastRendering_; }
  NotesHandle note() const { return note_; }
  // Stores the document in its database, where other documents' saves find
  // it by its universal id.
  bool Update() { return note_ != 0 && NotesUpdateNote(note_, 0) == 0; }
  // The document's own options ($VortProperties), which the web task gives
  // its saves and its renderings alike, after those of the save.
  void SetOptions(const std::string &options) { options_ = options; }

 private:
  // Renders Body into BodyWeb (LastRendering); false when that fails.
  bool Render(ZarnoRTItem *item);
  // Posts the page as the browser does: in text values of at most
  // kTextItemLimit bytes, as the platform stores a long field.
  bool Post(const std::string &page);
  std::vector<std::string> Saves(int saves, const PageEdit &edit);

  LSXLsiSession session_;
  NotesHandle note_ = 0;
  std::string lastRendering_;
  std::string options_;
};

}  // namespace import_test
