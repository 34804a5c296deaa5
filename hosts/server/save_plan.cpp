#include "server/save_plan.h"

#include <optional>
#include <unordered_set>

#include "corvel/bounded.h"
#include "corvel/database_helpers.h"
#include "server/host_state.h"

namespace vortan_host {

bool ImportReads(uint16_t type) {
  return type == NOTES_TYPE_TEXT || type == NOTES_TYPE_TEXT_LIST || type == NOTES_TYPE_COMPOSITE;
}

bool HoldsPost(NotesHandle note, const char *field, bool mimeMode, uint32_t webTask) {
  if (mimeMode) return GetFieldDatatype(note, field) == NOTES_TYPE_MIME_PART;
  if (webTask != 0) return HasField(note, field);
  return ImportReads(GetFieldDatatype(note, field));
}

bool HoldsMimePost(NotesHandle note, const char *field, uint32_t webTask) {
  if (webTask == 0) return false;
  return VisitFieldItems(note, field,
                         [](uint16_t type, NotesBlockRef, uint32_t) { return type == NOTES_TYPE_MIME_PART; }) == 0;
}

namespace {

// The name as EqualsNoCase compares it: two names are equal when their
// foldings are.
std::string Folded(const char *name) {
  std::string folded(name);
  for (char &c : folded) c = UpperAscii(c);
  return folded;
}

// The items the add-in reads or writes in a document.
constexpr const char *kOwnItems[] = {
    "$Vortan",      "$VortanForceOpen",    "$VortProperties", "$VortanFlds",        "$VortanFldsH",
    "$VortanRegex", "$VortanRegexPattern", "$VortanRegex2",   "$VortanRegexPattern2", "$VortanVersion",
    "$V2AttachmentOptions",
};

// The name of the add-in's own item `field` names, or null.
const char *OwnItemNamed(const char *field) {
  if (field[0] != '$') return nullptr;
  for (const char *own : kOwnItems) {
    if (EqualsNoCase(field, own)) return own;
  }
  return nullptr;
}

}  // namespace

bool OwnItem(const char *field) { return OwnItemNamed(field) != nullptr; }

SaveFacts::SaveFacts(NotesHandle db_, NotesHandle note_, char *marker_, uint32_t webTask_)
    : db(db_), note(note_), marker(marker_), webTask(webTask_), pairs(note_), stored(db_, note_) {
  handled = HandledDocument(db, note);
  enabled = NoteIdVortanEnabled(db, note, marker) != 0;
  // A browser that posts an empty marker (or one of another type) over a
  // document stored with one has forged it like any other.
  forged = !enabled && webTask != 0 && handled && GetFieldDatatype(note, "$Vortan") != 0 && stored.MarkerEnables();
  if (forged) marker[0] = '\0';
  converts = (enabled || forged) && !SaveSkipsMarker(marker, webTask);
  import = converts && MarkerAsksForImport(marker, webTask);
  passthruAllowed = NotesGetIniNumber("VortanAllowPassthruHTML") == 1;
  // Pass-thru is judged in the web task only, so only there are the fields
  // of rich text listed, and what the pairs make of each.
  judged = webTask != 0 && !passthruAllowed && handled;
  for (uint16_t i = 0; converts && i < pairs.count(); ++i) {
    char rich[kFieldNameSize];
    char html[kFieldNameSize];
    pairs.Names(i, rich, html);
    const char *own = OwnItemNamed(rich) != nullptr ? OwnItemNamed(rich) : OwnItemNamed(html);
    if (own != nullptr && ownItemPair < 0) {
      ownItemPair = i;
      ownItem = own;
    }
    if (!judged || own != nullptr) continue;
    if (html[0] != '\0' && EqualsNoCase(rich, html)) {
      roles_[Folded(rich)] |= kFieldOfOneName;
      continue;
    }
    roles_[Folded(rich)] |= kRichTextOfAPair;
    if (html[0] != '\0') roles_[Folded(html)] |= kHTMLOfAPair;
  }
  if (!judged) return;
  std::unordered_set<std::string> seen;
  NotesBlockRef item = {0, 0};
  char name[256];
  uint16_t type = 0;
  while (NotesStandInNextItem(note, item, &item, name, sizeof name, &type, nullptr, nullptr, nullptr) == 0) {
    if (type != NOTES_TYPE_COMPOSITE) continue;
    if (seen.insert(Folded(name)).second) richTextFields.emplace_back(name);
  }
}

uint8_t SaveFacts::RolesOf(const char *field) const {
  if (roles_.empty()) return 0;
  const auto found = roles_.find(Folded(field));
  return found != roles_.end() ? found->second & ~kDone : 0;
}

void SaveFacts::Did(const char *field) {
  if (judged) roles_[Folded(field)] |= kDone;
  Wrote(field);
}

bool SaveFacts::MimePost(const char *field) {
  if (webTask == 0) return false;
  const auto [at, added] = mimePosts_.try_emplace(Folded(field), false);
  if (added) at->second = HoldsMimePost(note, field, webTask);
  return at->second;
}

void SaveFacts::Wrote(const char *field) {
  ++writes_[Folded(field)];
  if (!mimePosts_.empty()) mimePosts_.erase(Folded(field));
}

namespace {

// The two names of a pair, folded, and the key of the pair: both, with a
// NUL between (no name holds one).
struct PairNames {
  std::string rich, html, key;
};
PairNames FoldedNames(const FieldPairs &pairs, uint16_t pair) {
  char rich[kFieldNameSize];
  char html[kFieldNameSize];
  pairs.Names(pair, rich, html);
  PairNames names{Folded(rich), Folded(html), {}};
  names.key = names.rich + '\0' + names.html;
  return names;
}

}  // namespace

uint32_t SaveFacts::Writes(const std::string &folded) const {
  const auto found = writes_.find(folded);
  return found != writes_.end() ? found->second : 0;
}

bool SaveFacts::Repeats(uint16_t pair) const {
  if (converted_.empty()) return false;
  const PairNames names = FoldedNames(pairs, pair);
  const auto found = converted_.find(names.key);
  return found != converted_.end() && found->second == std::make_pair(Writes(names.rich), Writes(names.html));
}

void SaveFacts::Converted(uint16_t pair) {
  PairNames names = FoldedNames(pairs, pair);
  converted_[std::move(names.key)] = {Writes(names.rich), Writes(names.html)};
}

bool SaveFacts::Done(const std::string &field) const {
  const auto found = roles_.find(Folded(field.c_str()));
  return found != roles_.end() && (found->second & kDone) != 0;
}

namespace {

// Whether a web save that imports the HTML field of the pair (rich, html)
// puts its rich-text field back as stored first: the HTML field, of its
// own, holds a post (not a MIME editor's import, which reads the rich-text
// field). From the field's records the import takes only what the page names
// of them; they are the stored document's, never a browser's.
bool PutsBackBesideImport(const SaveFacts &facts, const char *rich, const char *html) {
  return facts.webTask != 0 && facts.import && !facts.mimeMode && html[0] != '\0' && !EqualsNoCase(rich, html) &&
         HoldsPost(facts.note, html, false, facts.webTask);
}

// Which fields a rule is about, in the order the plan takes them.
enum class Subject : uint8_t {
  kRichText,      // every field of rich text in the note, before any pair is converted
  kPairRichText,  // then, pair by pair, the pair's rich-text field,
  kPairHTML,      // and the pair's HTML field (for a pair of one name, the field itself)
};

// One field as the rules see it, with what they read of it read once.
class Candidate {
 public:
  Candidate(SaveFacts &facts, const char *field, int pair, const char *rich, const char *html)
      : facts(facts), field(field), pair(pair), rich(rich), html(html) {}
  SaveFacts &facts;
  const char *field;
  int pair;          // -1 for a field of kRichText
  const char *rich;  // the pair's names ("" for a field of kRichText)
  const char *html;

  bool TwoNames() const { return html[0] != '\0' && !EqualsNoCase(rich, html); }
  // The pair's HTML field is converted: rendered over, or imported.
  bool Converted() const { return html[0] != '\0' && (facts.import || TwoNames()); }
  // The field the save's conversion of the pair reads for the post: the
  // rich-text field for a MIME editor's import, else the HTML field.
  bool MimeImport() const { return facts.import && facts.mimeMode; }
  // The pair's field may hold a browser's post, which readers would get
  // were it stored as it came: the field the import reads, in the web task
  // the HTML field the save renders over (the browser posts it with any
  // marker, in any form), and a MIME message in the rich-text field.
  bool Guarded() {
    if (!guarded_) {
      const bool mime = MimeImport();
      guarded_ = ((facts.import || facts.webTask != 0) &&
                  HoldsPost(facts.note, mime ? rich : html, mime, facts.webTask)) ||
                 facts.MimePost(rich);
    }
    return *guarded_;
  }
  // A field of rich text holds pass-thru HTML the web save brings: it holds
  // a pass-thru mark in any item, and the save changes it from the stored
  // document (a new document: every field). The fields the save replaces
  // with what the engine makes of them are not counted (ReplacedBySave).
  // The cheap questions first: whether pass-thru is judged, the pairs,
  // then the field's records, then the stored note.
  bool BringsPassthru() {
    if (!brings_) {
      brings_ = facts.judged && !ReplacedBySave() && HoldsPassthru(facts.note, field) && facts.stored.Changes(field);
    }
    return *brings_;
  }
  bool HoldsMime() {
    if (!mime_) mime_ = facts.MimePost(field);
    return *mime_;
  }
  // The field is a pair's rich-text field, where a converted save makes a
  // MIME message rich text when the item connects.
  bool RichTextOfAPair() const { return !late && (Roles() & (kRichTextOfAPair | kFieldOfOneName)) != 0; }
  // The save replaces the field before anything renders it, so nothing
  // posted in it is stored or rendered: the HTML field of a pair of two
  // names (rendered over, or imported and rendered again), and the field of
  // a pair of one name that the save imports as HTML (not a MIME editor's,
  // which keeps the rich text it is given; the import reads the field's text
  // as HTML, marks or none), unless another pair reads the field as its
  // rich text: a rendering of that pair, before or after, writes what it
  // holds then, and the field is judged.
  bool ReplacedBySave() const {
    if (late) return false;
    const uint8_t roles = Roles();
    const bool inPlace = facts.import && !facts.mimeMode;
    const bool replaced = (roles & kHTMLOfAPair) != 0 || ((roles & kFieldOfOneName) != 0 && inPlace);
    const bool read = (roles & kRichTextOfAPair) != 0 || ((roles & kFieldOfOneName) != 0 && !inPlace);
    return replaced && !read;
  }
  // Judged after the pairs' steps (JudgeLeftFields): what the plan counted
  // on a pair to do with the field no step did.
  bool late = false;

 private:
  uint8_t Roles() const {
    if (!roles_) roles_ = facts.RolesOf(field);
    return *roles_;
  }

  mutable std::optional<uint8_t> roles_;
  std::optional<bool> guarded_;
  std::optional<bool> brings_;
  std::optional<bool> mime_;
};

struct Rule {
  Subject subject;
  bool (*holds)(Candidate &);
  FieldAction action;
  OnFailure onFailure;
  const char *cause = nullptr;  // kRefuse: the refusal's words, %s the field
};

// The table. For each field, the first rule of each subject it falls under
// that holds decides what the save does with it (a field of a one-name pair
// is the pair's rich-text and HTML field at once); a field no rule takes is
// written as it is. The pairs are read once, before any step; the rules of a
// pair are read when its turn comes (PlanPair), from what the fields hold
// then. A new rule is one more row here. In words (the README's account of
// a web save follows it):
//
//  field                      | when                                          | the save          | if that fails
//  ---------------------------+-----------------------------------------------+-------------------+------------------
//  any field of rich text     | web save: pass-thru it brings, beside a MIME  | is refused        |
//                             |   message no pair makes rich text             |                   |
//  any field of rich text     | web save: pass-thru it brings                 | makes it text     | refused
//  (the save as a whole)      | web save: pass-thru in more than 100 fields   | is refused        |
//  (the save as a whole)      | web save: a pair names an item of the         | is refused        |
//                             |   add-in's own (OwnItem)                      |                   |
//  a pair naming one          | not a web save                                | converts nothing  |
//  a pair's rich-text field   | web save imports its HTML field, which holds  | keeps it as       | refused
//                             |   a post (not a MIME editor's)                |   stored          |
//  a pair's rich-text field   | web save: a MIME message, and the pair has    | makes it rich     | kept as stored if
//                             |   no HTML field to convert                    |   text            |   left, else refused
//  a pair's HTML field        | the pair has none                             | converts nothing  |
//  a pair's HTML field        | marker "Web", a post there                    | imports it        | refused
//  a pair's HTML field        | marker "Web"                                  | imports it        | left as it was
//  a pair's HTML field        | other marker, a post there (web task) or a    | renders over it   | kept as stored if
//                             |   MIME message in the rich-text field         |                   |   left, else refused
//  a pair's HTML field        | other marker                                  | renders over it   | left as it was
//
// "A post there": HoldsPost of the field the pair's import reads, or in the
// web task of the HTML field, or a MIME message in the rich-text field
// (Candidate::Guarded). "Left": the save leaves the pair and the marker as
// stored, under a marker a rendering leaves (LeavesStoredRendering). A pair
// of one name is only imported in place: with any other marker nothing is
// done for it. Pass-thru a save brings is judged only in the web task, in
// documents of databases the engine handles, without notes.ini
// VortanAllowPassthruHTML=1, and not before the pairs in a field the save
// replaces that no other pair reads as its rich text
// (Candidate::ReplacedBySave), nor in a pair's rich-text field whose MIME
// message the pair makes rich text: such a field that no step replaced or
// made rich text is judged after the pairs (JudgeLeftFields), by the first
// two rows. Whole saves (the marker, the engine, the add-in's own items)
// are decided by PlanSave.
const Rule kRules[] = {
    {Subject::kRichText,
     [](Candidate &c) { return c.BringsPassthru() && c.HoldsMime() && !c.RichTextOfAPair(); },
     FieldAction::kRefuse, OnFailure::kRefuse, "'%s' holds pass-thru HTML the save brings beside a MIME message"},
    {Subject::kRichText, [](Candidate &c) { return c.BringsPassthru() && !c.HoldsMime(); },
     FieldAction::kPassthruAsText, OnFailure::kRefuse},
    {Subject::kPairRichText, [](Candidate &c) { return PutsBackBesideImport(c.facts, c.rich, c.html); },
     FieldAction::kKeepAsStored, OnFailure::kRefuse},
    {Subject::kPairRichText, [](Candidate &c) { return !c.Converted() && c.HoldsMime(); },
     FieldAction::kMimeAsRichText, OnFailure::kKeepIfLeft},
    {Subject::kPairHTML, [](Candidate &c) { return c.html[0] == '\0'; }, FieldAction::kNotConverted,
     OnFailure::kLeave},
    {Subject::kPairHTML, [](Candidate &c) { return c.facts.import && c.Converted() && c.Guarded(); },
     FieldAction::kImport, OnFailure::kRefuse},
    {Subject::kPairHTML, [](Candidate &c) { return c.facts.import && c.Converted(); }, FieldAction::kImport,
     OnFailure::kLeave},
    {Subject::kPairHTML, [](Candidate &c) { return c.Converted() && c.Guarded(); }, FieldAction::kRenderOver,
     OnFailure::kKeepIfLeft},
    {Subject::kPairHTML, [](Candidate &c) { return c.Converted(); }, FieldAction::kRenderOver,
     OnFailure::kLeave},
};

// Adds the step of the first rule of `subject` that holds for the field;
// false when none holds.
bool Decide(Subject subject, Candidate &candidate, SavePlan *plan) {
  for (const Rule &rule : kRules) {
    if (rule.subject != subject || !rule.holds(candidate)) continue;
    plan->steps.push_back(FieldStep{candidate.field, candidate.pair, rule.action, rule.onFailure, {}});
    if (rule.cause != nullptr) {
      char cause[512];
      corvel::BoundedFormat(cause, sizeof cause, rule.cause, candidate.field);
      plan->steps.back().cause = cause;
    }
    return true;
  }
  return false;
}

// How many of the steps make a field's pass-thru text.
size_t MadeText(const std::vector<FieldStep> &steps) {
  size_t count = 0;
  for (const FieldStep &step : steps) count += step.action == FieldAction::kPassthruAsText ? 1 : 0;
  return count;
}

// The steps of the fields of rich text of `fields` (late: judged after the
// pairs' steps, which made `madeBefore` fields text), added to the plan; the
// fields whose pass-thru a pair's step is counted on for go to leftToPairs.
void DecideFields(SaveFacts &facts, const std::vector<std::string> &fields, bool late, size_t madeBefore,
                  SavePlan *plan) {
  for (const std::string &field : fields) {
    if (late && facts.Done(field)) continue;
    Candidate candidate(facts, field.c_str(), -1, "", "");
    candidate.late = late;
    if (Decide(Subject::kRichText, candidate, plan)) continue;
    // Not judged here: a pair's step replaces the field, or makes its MIME
    // message rich text (the first rule does not hold for a pair's
    // rich-text field).
    if (candidate.ReplacedBySave() || (candidate.BringsPassthru() && candidate.HoldsMime())) {
      plan->leftToPairs.push_back(field);
    }
  }
  const size_t passthru = madeBefore + MadeText(plan->steps);
  if (passthru > kMostPassthruFields) {
    // Whatever a browser means by it, no honest page brings that much.
    char cause[128];
    corvel::BoundedFormat(cause, sizeof cause,
                          "%zu fields hold pass-thru HTML the save brings, more than the %zu one save makes text",
                          passthru, kMostPassthruFields);
    plan->steps.push_back(FieldStep{{}, -1, FieldAction::kRefuse, OnFailure::kRefuse, cause});
  }
}

}  // namespace

std::vector<FieldStep> PlanPair(SaveFacts &facts, uint16_t pair) {
  char richName[kFieldNameSize];
  char htmlName[kFieldNameSize];
  facts.pairs.Names(pair, richName, htmlName);
  SavePlan plan;
  if (OwnItem(richName) || OwnItem(htmlName)) {
    // Outside the web task (a web save that converts such a pair is
    // refused as a whole): the add-in's own items are never written.
    char cause[160];
    corvel::BoundedFormat(cause, sizeof cause, "the pair '%s' and '%s' names an item of the add-in's own; not converted",
                          richName, htmlName);
    plan.steps.push_back(FieldStep{richName, pair, FieldAction::kNotConverted, OnFailure::kLeave, cause});
    return std::move(plan.steps);
  }
  Candidate richText(facts, richName, pair, richName, htmlName);
  Decide(Subject::kPairRichText, richText, &plan);
  Candidate html(facts, htmlName, pair, richName, htmlName);
  Decide(Subject::kPairHTML, html, &plan);
  return std::move(plan.steps);
}

SavePlan PlanSave(SaveFacts &facts) {
  SavePlan plan;
  if (facts.ownItemPair >= 0 && facts.webTask != 0) {
    // A pair that renders or imports into the marker, the pairs or the
    // properties would change what the save and every later one does, and
    // leave a field the browser posted unconverted.
    char rich[kFieldNameSize];
    char html[kFieldNameSize];
    facts.pairs.Names(static_cast<uint16_t>(facts.ownItemPair), rich, html);
    char cause[192];
    corvel::BoundedFormat(cause, sizeof cause,
                          "the pair '%s' and '%s' names '%s', an item of the add-in's own, as a field the save would "
                          "write",
                          rich, html, facts.ownItem);
    plan.steps.push_back(FieldStep{{}, -1, FieldAction::kRefuse, OnFailure::kRefuse, cause});
  }
  DecideFields(facts, facts.richTextFields, false, 0, &plan);
  plan.outcome = facts.converts || !plan.steps.empty() ? SaveOutcome::kConvert : SaveOutcome::kWrite;
  return plan;
}

std::vector<FieldStep> JudgeLeftFields(SaveFacts &facts, const SavePlan &plan) {
  // The fields are judged as the steps left them.
  facts.ForgetMimePosts();
  SavePlan late;
  DecideFields(facts, plan.leftToPairs, true, MadeText(plan.steps), &late);
  return std::move(late.steps);
}

bool ConvertsAnything(SaveFacts &facts, const SavePlan &plan) {
  const auto converts = [](const FieldStep &step) { return step.action != FieldAction::kNotConverted; };
  for (const FieldStep &step : plan.steps) {
    if (converts(step)) return true;
  }
  for (uint16_t i = 0; facts.converts && i < facts.pairs.count(); ++i) {
    for (const FieldStep &step : PlanPair(facts, i)) {
      if (converts(step)) return true;
    }
  }
  return false;
}

}  // namespace vortan_host
