// A ZarnoRTItem set up on a fresh note of its own database, as a connection
// leaves it, without going through a connection: the tests of fonts and item
// properties need only the note, the connected flag and the face table.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>

#include "corvel/rt_item.h"
#include "corvel/session.h"
#include "notes_standin.h"

namespace vortan_test {

class ItemOnNote {
 public:
  // With a database name the item gets a new note of that database.
  explicit ItemOnNote(const char *database = nullptr) {
    item = std::make_unique<ZarnoRTItem>(&session);
    if (item->context == nullptr) {
      ownContext = std::make_unique<ItemContext>();
      item->context = ownContext.get();
    }
    if (item->context->faceCount == 0) {
      static const struct {
        uint8_t id;
        const char *name;
      } kDefaults[corvel::kDefaultFaceCount] = {
          {0, "Default Serif"},          {1, "Default Sans Serif"}, {2, "Default MultiLingual"}, {4, "Default Monospace"},
          {3, "Default User Interface"}, {4, "COURIER"},            {0, "Roman"},                {1, "Swiss"}};
      for (size_t i = 0; i < corvel::kDefaultFaceCount; ++i) {
        item->context->faceTable[i].faceId = kDefaults[i].id;
        std::strcpy(item->context->faceTable[i].name, kDefaults[i].name);
      }
      item->context->faceCount = corvel::kDefaultFaceCount;
    }
    if (database == nullptr) return;
    static int created = 0;
    path = std::string(database) + std::to_string(++created) + ".nsf";
    EXPECT_EQ(NotesStandInCreateDatabase(path.c_str(), database), 0);
    EXPECT_EQ(NotesOpenDatabase(path.c_str(), &db), 0);
    EXPECT_EQ(NotesCreateNote(db, &note), 0);
    item->noteHandle = note;
    item->databaseHandle = db;
    item->connected = 1;
    // The handles stay the fixture's.
    item->context->borrowedNote = 1;
  }
  ~ItemOnNote() {
    // What the item owns is released here as its destructor would, so that
    // nothing is left over whichever destructor this build has.
    for (char **text : {&item->actionHotspotFont, &item->urlFont, &item->hyperlinkFont, &item->highlightFont,
                        &item->permanentPenFont, &item->popUpFont}) {
      delete[] *text;
      *text = nullptr;
    }
    item->ClearStyleMappings(0);
    item->ClearStyleMappings(1);
    item->noteHandle = 0;
    item->databaseHandle = 0;
    if (ownContext != nullptr) item->context = nullptr;
    item.reset();
    if (note != 0) NotesCloseNote(note);
    if (db != 0) NotesCloseDatabase(db);
  }
  ItemOnNote(const ItemOnNote &) = delete;
  ItemOnNote &operator=(const ItemOnNote &) = delete;

  // Adds a face to the item's face table as a loaded "$Fonts" would.
  void AddFace(uint8_t id, const char *name) {
    FaceTableEntry &entry = item->context->faceTable[item->context->faceCount++];
    entry.faceId = id;
    std::strncpy(entry.name, name, sizeof entry.name - 1);
  }

  LSXLsiSession session;
  std::unique_ptr<ZarnoRTItem> item;
  std::unique_ptr<ItemContext> ownContext;
  std::string path;
  NotesHandle db = 0;
  NotesHandle note = 0;
};

}  // namespace vortan_test
