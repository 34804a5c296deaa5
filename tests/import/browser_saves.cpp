/*
 * Runs the web task's browser round trip on one document that BrowserSaves creates in the database
 * and holds in note_. Save and SaveStored first give the document its Body rich text and a page in
 * BodyWeb, then hand over to Saves. Each save converts BodyWeb into Body, commits it, collects the
 * Body values, then Render writes Body back into BodyWeb and keeps its text in lastRendering_.
 * Post then replaces BodyWeb with that page, so the next save reads it. Values and TextOfRecords
 * read item values back as raw bytes and as HTML text.
 */
#include "browser_saves.h"

#include <algorithm>
#include <cstring>

#include "corvel/rt_item.h"

namespace import_test {

// Joins the values of every item of the name: the first is found by name, each later one from the
// item before it, until a lookup fails. The result is empty when there is no such item.
std::string Values(NotesHandle note, const char *name) {
  std::string all;
  NotesBlockRef previous = {0, 0};
  const auto nameLength = static_cast<uint16_t>(std::strlen(name));
  for (bool first = true;; first = false) {
    NotesBlockRef item = {0, 0}, value = {0, 0};
    uint16_t type = 0;
    uint32_t length = 0;
    const NotesStatus status = first ? NotesFindItem(note, name, nameLength, &item, &type, &value, &length)
                                     : NotesFindNextItem(note, previous, name, nameLength, &item, &type, &value,
                                                         &length);
    if (status != 0) break;
    const char *data = static_cast<const char *>(NotesLockMemory(value.pool));
    all.append(data + value.block, length);
    NotesUnlockMemory(value.pool);
    previous = item;
  }
  return all;
}

std::string TextOfRecords(const std::string &value) {
  std::string text;
  // Starts at 2 to skip the type word of the first value.
  size_t at = 2;
  while (at + 2 <= value.size()) {
    const uint16_t signature = corvel::ReadU16(value.data(), at);
    // The signature's high byte names the header's form: 0xFF a length
    // WORD, 0xFE a length DWORD, anything else the length itself.
    const size_t form = signature >> 8;
    size_t length = form;
    if (form == 0xFF && at + 4 <= value.size()) length = corvel::ReadU16(value.data(), at + 2);
    if (form == 0xFE && at + 6 <= value.size()) length = corvel::ReadU32(value.data(), at + 2);
    // A length under 2 would never move `at` forward, and a length past the end would read outside
    // the value, so either ends the walk.
    if (length < 2 || at + length > value.size()) break;
    if (signature == CDTEXT && length >= 8) text.append(value.data() + at + 8, length - 8);
    // Odd lengths are padded to even: a record of 11 bytes at 2 moves the next read to 14.
    at += length + (length & 1);
    // A field of several items: the next item's type word.
    if (at + 2 <= value.size() && corvel::ReadU16(value.data(), at) == 1) at += 2;
  }
  return text;
}

void DeleteAll(NotesHandle note, const char *name) {
  // Each call deletes one item, so it repeats until a delete fails.
  while (NotesDeleteItem(note, name, static_cast<uint16_t>(std::strlen(name))) == 0) {
  }
}

BrowserSaves::BrowserSaves(NotesHandle db) {
  // On failure note_ stays 0, and every save then returns nothing.
  if (NotesCreateNote(db, &note_) != 0) note_ = 0;
}

BrowserSaves::~BrowserSaves() {
  if (note_ != 0) NotesCloseNote(note_);
}

std::vector<std::string> BrowserSaves::Save(const std::string &html, int saves, const PageEdit &edit) {
  if (note_ == 0) return {};
  {
    ZarnoRTItem blank(&session_);
    // Body is made an empty rich-text item before the first import.
    if (blank.CreateBackend(note_, "Body", 1) != 0 || blank.CreateBlankRichTextItem() != 0 || blank.Commit() != 0) {
      return {};
    }
  }
  DeleteAll(note_, "BodyWeb");
  // Only the first kTextItemLimit bytes of the HTML are posted.
  if (!Post(html.substr(0, kTextItemLimit))) return {};
  return Saves(saves, edit);
}

std::vector<std::string> BrowserSaves::SaveStored(const std::vector<std::string> &values, int saves,
                                                  const PageEdit &edit) {
  if (note_ == 0) return {};
  DeleteAll(note_, "Body");
  for (const std::string &value : values) {
    if (NotesAppendItem(note_, 0, "Body", 4, NOTES_TYPE_COMPOSITE, value.data(), static_cast<uint32_t>(value.size())) !=
        0) {
      return {};
    }
  }
  {
    ZarnoRTItem item(&session_);
    if (item.ConnectBackend(note_, "Body", 0) != 0 || !Render(&item)) return {};
  }
  // The first post is the rendering, or edit(0, rendering) when an edit is given.
  if (!Post(edit ? edit(0, lastRendering_) : lastRendering_)) return {};
  return Saves(saves, edit);
}

bool BrowserSaves::Render(ZarnoRTItem *item) {
  DeleteAll(note_, "BodyWeb");
  item->ConvertToHTML("BodyWeb", "HTML", (kSaveProperties + options_).c_str(), 0, nullptr);
  if (item->Commit() != 0) return false;
  lastRendering_ = TextOfRecords(Values(note_, "BodyWeb"));
  return true;
}

bool BrowserSaves::Post(const std::string &page) {
  DeleteAll(note_, "BodyWeb");
  // The `at == 0` test makes an empty page still post one empty item; a page of 130001 bytes posts
  // items of 65000, 65000 and 1.
  for (size_t at = 0; at == 0 || at < page.size(); at += kTextItemLimit) {
    const size_t length = std::min(kTextItemLimit, page.size() - at);
    if (NotesAppendItem(note_, 0, "BodyWeb", 7, NOTES_TYPE_TEXT, page.data() + at, static_cast<uint32_t>(length)) != 0)
      return false;
  }
  return true;
}

std::vector<std::string> BrowserSaves::Saves(int saves, const PageEdit &edit) {
  std::vector<std::string> bodies;
  for (int save = 0; save < saves; ++save) {
    // The web task's save: a new item on the rich-text field, the HTML
    // field imported, committed, and rendered again into the HTML field.
    ZarnoRTItem item(&session_);
    if (item.ConnectBackend(note_, "Body", 1) != 0) break;
    if (item.ConvertFromHTMLBackend(nullptr, "BodyWeb", (kSaveProperties + options_).c_str(), 0, nullptr, 0) != 0)
      break;
    if (item.Commit() != 0) break;
    bodies.push_back(Values(note_, "Body"));
    // The last save is still rendered, so LastRendering holds it, but it is not posted.
    if (!Render(&item) || save + 1 == saves) break;
    const std::string &rendered = lastRendering_;
    // The browser posts the rendering back as text, or the page as a test
    // edits it. A rendering longer than a text item holds stays the rich
    // text it was written in.
    if (edit) {
      if (!Post(edit(save + 1, rendered))) break;
    } else if (rendered.size() <= kTextItemLimit) {
      if (!Post(rendered)) break;
    }
  }
  return bodies;
}

}  // namespace import_test
