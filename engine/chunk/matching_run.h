// What the keyword, wiki and regular-expression link methods share for one
// run: formulas given as text, and the database of the link targets with the
// item and chunk options a run changes, given back on every way out.
#pragma once

#include <cstdint>
#include <ctime>

#include "corvel/status.h"
#include "notes_standin.h"

class ZarnoRTChunk;
struct SessionData;

namespace corvel {

// A property, reference or target text that is a formula rather than a
// name or a property string: it begins with '"', '@' or '('.
bool IsFormulaText(const char *text);

// Compiles and starts a formula: 0 (with *computation 0 for a text of blanks
// only) or the compile status.
NotesStatus StartFormula(const char *text, NotesHandle *computation);

// Whether keywords cached at the calendar time `filled` (0: none) may serve
// a run at `now`: both fall in the same hour of the same local day.
bool KeywordCacheCurrent(uint32_t filled, std::time_t now);

class MatchingRun {
 public:
  explicit MatchingRun(ZarnoRTChunk *chunk);
  // Closes the database (and takes it back from the link generators) and
  // restores the options.
  ~MatchingRun();
  MatchingRun(const MatchingRun &) = delete;
  MatchingRun &operator=(const MatchingRun &) = delete;

  // Opens the database of the link targets; the generators link into it.
  ZarnoStatus Open(const char *server, const char *path);
  NotesHandle db() const { return db_; }
  // CacheRecords on and AutoMergeText off for the run's passes.
  void ChangeOptions();
  uint16_t savedMerge() const { return savedMerge_; }

 protected:
  ZarnoRTChunk *chunk_;
  SessionData *data_;

 private:
  NotesHandle db_ = 0;
  bool optionsChanged_ = false;
  uint16_t savedCache_ = 0;
  uint16_t savedMerge_ = 0;
  uint16_t savedWildcards_ = 0;
};

}  // namespace corvel
