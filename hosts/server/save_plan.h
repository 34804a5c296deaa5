// What a save does with each field it brings or its pairs name, decided in
// one place before any of it is done: the facts of the posted note and of
// the stored note (opened at most once per save), one table of rules over
// them (save_plan.cpp), and the plan the save then carries out step by step
// (convert_save.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "notes_standin.h"
#include "server/host_document.h"

#pragma GCC visibility push(hidden)

namespace vortan_host {

// What the save does with one field.
enum class FieldAction : uint8_t {
  kPassthruAsText,  // its pass-thru marks go, its text stays as text
  kMimeAsRichText,  // the MIME message posted in it becomes rich text
  kKeepAsStored,    // it is put back as the stored document holds it
  kImport,          // the pair's HTML field: imported into its rich-text field, rendered again from it
  kRenderOver,      // the pair's HTML field: rendered from its rich-text field
  kNotConverted,    // the pair has no HTML field: nothing is converted (logged)
  kRefuse,          // the save is refused, with words
};

// What a failure of a field's action does to the save.
enum class OnFailure : uint8_t {
  kRefuse,      // the save is refused: nothing of it is written
  kKeepIfLeft,  // the save goes on with the field as stored when it leaves the pair and the marker as
                // stored (LeavesStoredRendering), and is refused otherwise
  kLeave,       // nothing posted is in the field: logged, and the document keeps what it had
};

// One step of a plan: what the save does with `field`.
struct FieldStep {
  std::string field;
  int pair;  // the pair the step belongs to, or -1
  FieldAction action;
  OnFailure onFailure;
  std::string cause;  // kRefuse: the refusal's words
};

// The most fields whose pass-thru one web save makes text: each is read and
// written again through the engine, whose work grows with the field's items.
constexpr size_t kMostPassthruFields = 100;

// What a save does as a whole.
enum class SaveOutcome : uint8_t {
  kWrite,    // nothing to convert: the note is written as it is
  kConvert,  // the plan's steps, in order
};

// What the pairs a save converts make of a field they name (bits).
enum PairRole : uint8_t {
  kRichTextOfAPair = 1,  // the rich-text field of a pair whose HTML field is another one, or none
  kHTMLOfAPair = 2,      // the HTML field of a pair of two names
  kFieldOfOneName = 4,   // the field of a pair of one name
  kDone = 8,             // a step of the save replaced the field or made it rich text (SaveFacts::Did)
};

// The facts a save's decision reads, each read once: the posted note, its
// pairs, and the stored note, opened at most once and kept open until the
// save ends, so that the steps that put a field back or compare it read the
// same note.
struct SaveFacts {
  // Reads the marker into `marker` (kMarkerSize), whether it enables the
  // document, the pairs, and the fields of rich text in the note. Throws
  // std::bad_alloc when memory runs out.
  SaveFacts(NotesHandle db, NotesHandle note, char *marker, uint32_t webTask);
  NotesHandle db;
  NotesHandle note;
  char *marker;
  uint32_t webTask;
  bool handled = false;          // a document of a database the engine handles, whatever its marker
  bool enabled = false;          // the posted marker enables it
  bool forged = false;           // the web task: the posted marker does not, the stored one does
  bool converts = false;         // the pairs are converted (enabled or forged; not a marker the client skips)
  bool import = false;           // the marker is exactly "Web"
  bool mimeMode = false;         // the editor is a MIME editor (set once the properties are read)
  bool passthruAllowed = false;  // notes.ini VortanAllowPassthruHTML=1
  bool judged = false;           // pass-thru the save brings is judged (the web task, a handled document, not allowed)
  FieldPairs pairs;              // read once, before any step (FieldPairs::read): no step changes a pair's names
  StoredNote stored;
  std::vector<std::string> richTextFields;  // each name of rich text in the note, once (where judged)
  // The first pair the save converts that names one of the add-in's own
  // items (OwnItem), and that item; -1 for none.
  int ownItemPair = -1;
  const char *ownItem = nullptr;

  // The PairRole bits of the field among the pairs the save converts (where
  // judged; 0 elsewhere).
  uint8_t RolesOf(const char *field) const;
  // What the save's steps did: a field rendered, imported or committed
  // into, or whose MIME message was made rich text, now holds what the
  // engine made of it (kept where judged: nothing else asks).
  void Did(const char *field);
  bool Done(const std::string &field) const;
  // That a step wrote the field (Did says so too).
  void Wrote(const char *field);
  // HoldsMimePost of the field, read once until a step writes the field:
  // the steps of a pair write its own two fields only, and say so.
  bool MimePost(const char *field);
  void ForgetMimePosts() { mimePosts_.clear(); }
  // Whether pair `pair` names the same two fields (as EqualsNoCase compares)
  // as a pair converted before it, and no step wrote either field since:
  // its steps would do again what that pair's did.
  bool Repeats(uint16_t pair) const;
  // That pair `pair` was converted, its fields as its steps left them.
  void Converted(uint16_t pair);

 private:
  // PairRole bits by name, folded as EqualsNoCase compares (UpperAscii).
  std::unordered_map<std::string, uint8_t> roles_;
  std::unordered_map<std::string, bool> mimePosts_;     // by name, likewise (MimePost)
  std::unordered_map<std::string, uint32_t> writes_;    // by name, likewise: the writes of the field (Wrote)
  // By the folded names of a converted pair: the writes of its two fields
  // once it was.
  std::unordered_map<std::string, std::pair<uint32_t, uint32_t>> converted_;
  uint32_t Writes(const std::string &folded) const;
};

struct SavePlan {
  SaveOutcome outcome = SaveOutcome::kWrite;
  // The steps of the fields of rich text, and a refusal of the whole save;
  // those of the pairs are decided at each pair's turn (PlanPair).
  std::vector<FieldStep> steps;
  // The fields of rich text whose pass-thru the plan left to a pair's step
  // (one that replaces the field, or makes its MIME message rich text): a
  // field no step did so is judged after the pairs (JudgeLeftFields).
  std::vector<std::string> leftToPairs;
};

// Whether the item is one of the add-in's own (its marker, its pairs, its
// properties, ...), which no pair may write.
bool OwnItem(const char *field);

// Decides what the save does, by the table of save_plan.cpp: the steps of
// the fields of rich text, taken before any pair, and whether the pairs are
// converted. Throws std::bad_alloc when memory runs out.
SavePlan PlanSave(SaveFacts &facts);
// The steps of pair `pair` by the same table, from the note as it stands
// now: the save decides them when the pair's turn comes, after the steps
// before it (a pair may render a field that another pair reads).
std::vector<FieldStep> PlanPair(SaveFacts &facts, uint16_t pair);
// Whether the save converts anything, the pairs' steps decided from the note
// as it stands now: a save with no engine to run is refused then.
bool ConvertsAnything(SaveFacts &facts, const SavePlan &plan);
// The steps for the fields the plan left to a pair's step that no step did
// (SavePlan::leftToPairs), by the rules of the fields of rich text, from the
// note as the steps left it, and a refusal when the fields made text pass
// kMostPassthruFields with the plan's own. Throws std::bad_alloc.
std::vector<FieldStep> JudgeLeftFields(SaveFacts &facts, const SavePlan &plan);

// Whether the HTML import reads a field of `type`: HTML as text, a text list
// or rich text.
bool ImportReads(uint16_t type);
// Whether the field a save converts holds what a browser may have posted,
// which readers would get were it stored as it came. From a MIME editor's
// import that is the MIME message in the rich-text field. Otherwise it is
// the HTML field: in the web task whatever it holds, of any type (the
// browser or another program may post it as text, a text list, rich text or
// a MIME part, and the web task serves each); in the client, which posts no
// browser's HTML, only HTML the import reads: a field of another type that
// it cannot import keeps the marker "Web", under which the web task's open
// renders the pair from the rich text and serves nothing of the field.
bool HoldsPost(NotesHandle note, const char *field, bool mimeMode, uint32_t webTask);
// Whether the rich-text field of a web save holds a MIME message, in any
// item: what a MIME editor posts there, with whatever marker its form kept,
// or another program in its place. Made rich text when the item connects;
// stored as it came, the web task would serve it as the post stands.
bool HoldsMimePost(NotesHandle note, const char *field, uint32_t webTask);

}  // namespace vortan_host

#pragma GCC visibility pop
