// What the text pattern actions share. A matched text record is cut into the
// text before a match, what the match becomes and the text after it; the text
// pieces are written inside the records that surrounded the incoming text (its
// envelope), in its font. The handlers of the regular-expression, keyword,
// wiki and replace actions live in files of their own; find and the links
// from event data in pattern_actions.cpp, with the dispatch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "corvel/cd_records.h"
#include "corvel/status.h"
#include "process/action_support.h"

struct ChunkProcessState;
struct SessionData;

namespace corvel::patterns {

// The longest match that becomes a link; a longer one is left as text.
constexpr size_t kLongestLinkedMatch = 80;

bool InsideLink(const ChunkProcessState *state);
// Whether the current record was written by a matching action of this run.
bool WrittenByMatching(const ChunkProcessState *state);
bool EnvelopeHasBegin(const ChunkProcessState *state);

// The records around text that the pattern actions replay: a CDBEGIN of
// CDTEXT (when a text record follows) or a text effect becomes the pending
// envelope and is dropped; the records inside a pending bracket are dropped
// too, since every replay writes them again, up to and including its CDEND.
// true when the record was taken care of here.
bool TakeEnvelopeRecord(const RecordStep &step);
// Whether the record is text for the action to match: a record of an
// envelope is taken care of (TakeEnvelopeRecord), other records pass.
inline bool IsTextToMatch(const RecordStep &step) { return !TakeEnvelopeRecord(step) && step.signature == CDTEXT; }
// A text record the action leaves as it is: written again inside its
// envelope when one is pending (the envelope's records were dropped).
ZarnoStatus KeepText(const RecordStep &step);
// Text of the record's own font, inside its envelope.
ZarnoStatus WritePiece(const RecordStep &step, const char *text, size_t length);
// A text record some of whose matches were written: the text after the last
// one (from `written`) is written and the record itself dropped.
ZarnoStatus FinishMatchedText(const RecordStep &step, size_t written);

// The new-record mark of the session while matching output is written, so
// that no later pass or run matches inside it.
class NewRecordMark {
 public:
  explicit NewRecordMark(ChunkProcessState *state);
  ~NewRecordMark();
  NewRecordMark(const NewRecordMark &) = delete;
  NewRecordMark &operator=(const NewRecordMark &) = delete;

 private:
  SessionData *data_;
  uint32_t saved_ = 0;
};

// Adds a collected text to the caller's result buffer (text 2 of the call):
// separated by the current property string's Separator= value or ",", and
// never past kCollectionLimit bytes; an entry that would pass it is left out.
void Collect(ChunkProcessState *state, const char *text, size_t length);
// Text in the record's font with the action's (highlight) override applied.
ZarnoStatus WriteHighlighted(const RecordStep &step, const char *text, size_t length);
// A URL link, or a pop-up when the current property string's Hotspot= (or the
// variant) asks for another kind. A URL with a scheme that runs code or
// carries inline content makes no link: the matched text stays text.
ZarnoStatus WriteLinkOrPopup(const RecordStep &step, bool popup, const char *linkText, size_t linkLength,
                             const char *target, size_t targetLength);
// A URL link showing `shown`. Its address is `url` in the form the HTML
// import stores addresses (AddressText): UTF-8, percent-encoded.
ZarnoStatus WriteUrlLink(ChunkProcessState *state, std::string_view shown, std::string_view url);

// Action 2819: regular-expression matches.
ZarnoStatus RegexMatches(const RecordStep &step);
// Action 2386: keyword matches.
ZarnoStatus KeywordMatches(const RecordStep &step);
// Action 2816: wiki source texts.
ZarnoStatus WikiLinks(const RecordStep &step);
// The end of a walk of action 2816: the view its names were looked up in is
// closed.
void EndWikiLookups(ChunkProcessState *state);
// Actions 2392 and 2399 on the records outside the text.
ZarnoStatus ReplaceOutsideText(const RecordStep &step);

}  // namespace corvel::patterns
