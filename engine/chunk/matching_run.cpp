// The shared part of one keyword, wiki or regular-expression link run.
#include "chunk/matching_run.h"

#include <cstring>

#include "corvel/database_helpers.h"
#include "corvel/rt_chunk.h"
#include "corvel/rt_item.h"
#include "corvel/session.h"

namespace corvel {

// Only the first character is checked, so any text starting with '"', '@' or '(' counts as a
// formula; a null pointer never does.
bool IsFormulaText(const char *text) {
  return text != nullptr && (text[0] == '"' || text[0] == '@' || text[0] == '(');
}

NotesStatus StartFormula(const char *text, NotesHandle *computation) {
  NotesHandle compiled = 0;
  uint16_t compiledLength = 0;
  NotesStatus error = 0;
  // The length is counted up to 0xFFFF so that it fits the 16-bit length the compiler takes. The
  // compile error code is not passed back; only the returned status is.
  NotesStatus status = NotesCompileFormula(nullptr, 0, text, static_cast<uint16_t>(strnlen(text, 0xFFFF)), &compiled,
                                           &compiledLength, &error, nullptr, nullptr, nullptr, nullptr);
  if (status != 0) return status;
  // On this path *computation is not written, so callers must set it to 0 before the call to tell
  // "nothing to run" apart from a started formula.
  if (compiled == 0) return 0;  // blanks only: nothing to run
  status = NotesStartFormula(0, NotesLockMemory(compiled), computation);
  NotesUnlockMemory(compiled);
  // The compiled buffer is freed whether or not the start succeeded.
  NotesFreeMemory(compiled);
  return status;
}

MatchingRun::MatchingRun(ZarnoRTChunk *chunk) : chunk_(chunk), data_(chunk->session->data) {}

MatchingRun::~MatchingRun() {
  if (db_ != 0) {
    // The shared link target is cleared only while it still names this run's database, so a handle
    // that has since replaced it stays in place.
    if (data_->linkTargetDatabase == db_) data_->linkTargetDatabase = 0;
    NotesCloseDatabase(db_);
  }
  // Restores only after ChangeOptions has saved the values; a run that never changed them leaves
  // the item and chunk as they are.
  if (optionsChanged_) {
    chunk_->item->cacheRecords = savedCache_;
    chunk_->item->autoMergeText = savedMerge_;
    chunk_->textWildcards = savedWildcards_;
  }
}

ZarnoStatus MatchingRun::Open(const char *server, const char *path) {
  const ZarnoStatus status = OpenDB(chunk_->session, server, path, &db_);
  // The handle is published to the session only when the open succeeds.
  if (status == kOk) data_->linkTargetDatabase = db_;
  return status;
}

void MatchingRun::ChangeOptions() {
  savedCache_ = chunk_->item->cacheRecords;
  savedMerge_ = chunk_->item->autoMergeText;
  // The wildcards setting is saved and restored by the destructor, even though this method does
  // not change it.
  savedWildcards_ = chunk_->textWildcards;
  chunk_->item->cacheRecords = 1;
  chunk_->item->autoMergeText = 0;
  optionsChanged_ = true;
}

}  // namespace corvel
