// The formula language bound to the stand-in: the process environment, an
// item source over an open note, and computations behind handles. Used by
// the formula operations and by views and searches.
#pragma once

#include "formula.h"
#include "standin_internal.h"

namespace standin {

// The clock, settings and time texts of the stand-in.
class StandInEnvironment : public formula::Environment {
 public:
  NotesTime Now() override;
  std::string UserName() override;
  bool IsWebTask() override;
  std::string TimeToText(const NotesTime &time) override;
  std::string RangeToText(const NotesTimePair &range) override;
};

// The items and facts of an open note (a valid note handle). Borrows the
// handle for its lifetime.
class NoteItemSource : public formula::ItemSource {
 public:
  explicit NoteItemSource(NotesHandle note);
  const formula::NoteFacts &Facts() override { return facts_; }
  bool FindItem(std::string_view name, uint16_t *type, std::string *value) override;
  std::string ItemAsText(std::string_view name) override;

 private:
  NotesHandle note_;
  formula::NoteFacts facts_;
};

// Parses a compiled formula into a new computation handle: 0, 3089, 3074.
NotesStatus StartComputation(const void *compiled, NotesHandle *computation);
// Evaluates a computation against a note (0: none): 0, 3073, 3090, 3074.
NotesStatus RunComputation(NotesHandle computation, NotesHandle note, formula::Outcome *outcome);

}  // namespace standin
