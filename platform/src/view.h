// Views, searches and look-ups: the parts shared by their operation files.
#pragma once

#include "formula_api.h"
#include "store.h"

#include <string>
#include <vector>

namespace standin {

// Summary buffer of an open note: WORD total length (with itself), WORD item
// count, per item WORD name length and WORD value length (with the type
// word), then per item its name and its value (type word first). Only text,
// number and time items (single or list), the first of each name, and only
// as many as fit in kMaxSummaryBytes; items that do not fit are left out.
constexpr size_t kMaxSummaryBytes = 32000;
std::string BuildSummary(NotesHandle note);

// A view's definition as its design note holds it.
struct ViewDefinition {
  formula::ProgramPtr selection;  // nullptr: every document
  formula::ProgramPtr key;        // nullptr: the view has no key
};

// Reads $Formula (compiled, or its source as text) and the first entry of
// $KeyColumns of an open view note. 0, 3080 for a note that is not a view,
// a compile status (3087, 3088) or 3089 for a damaged compiled formula.
NotesStatus ReadViewDefinition(NotesHandle viewNote, ViewDefinition *definition);

struct ViewRow {
  NotesNoteId id = 0;
  uint16_t noteClass = 0;
  std::string key;
  std::string summary;
};

// The collection behind a NotesCollection: a snapshot of rows. Holds the
// databases (not their handles) so that the snapshot can be retaken after
// the caller has closed its handles.
struct Collection : HandleObject {
  DatabaseRef viewDb;
  DatabaseRef dataDb;
  NotesNoteId viewNoteId = 0;
  bool keyed = false;
  std::vector<ViewRow> rows;
};

// Takes the snapshot of a collection (rows replaced only on success).
NotesStatus TakeSnapshot(Collection *collection);

// Sort and match order of view keys: NotesCompareText with option 0.
int CompareKeys(const std::string &a, const std::string &b);
bool KeyMatches(const std::string &rowKey, const std::string &key, bool prefix);

// Time order of two stamps, regardless of zone.
bool TimeAfter(const NotesTime &a, const NotesTime &b);

}  // namespace standin
