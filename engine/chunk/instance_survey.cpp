// Surveys of the instances of a chunk's last clause: one walk that reaches
// every instance and opens none, and a second that runs a read action on
// each instance from a copy of itself (served by ProcessChunk, see
// corvel::InstanceSurvey).
#include "chunk/instance_survey.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "chunk/work_area.h"
#include "corvel/chunk_process.h"
#include "corvel/chunk_properties.h"
#include "corvel/chunk_tables.h"
#include "corvel/rt_chunk.h"
#include "corvel/session.h"

namespace corvel {

namespace {

// The chunk state lends the survey to the engine for one call.
class Lent {
 public:
  // Sets the chunk state's survey pointer for the life of this object, and the destructor clears
  // it on every way out. Because Usable refuses a chunk whose state already holds a survey, a
  // second survey cannot start on the same chunk while one is lent.
  Lent(ZarnoRTChunk *chunk, InstanceSurvey *survey) : chunk_(chunk) { chunk->state->survey = survey; }
  ~Lent() { chunk_->state->survey = nullptr; }
  Lent(const Lent &) = delete;
  Lent &operator=(const Lent &) = delete;

 private:
  ZarnoRTChunk *chunk_;
};

// A chunk can be surveyed only with a state and a session and with no survey already lent to it.
bool Usable(const ZarnoRTChunk *chunk) {
  return chunk != nullptr && chunk->state != nullptr && chunk->session != nullptr && chunk->state->survey == nullptr;
}

// The second pass: the read action on each instance from `first` on.
ZarnoStatus Survey(ZarnoRTChunk *chunk, uint16_t action, uint16_t word1, const char *text1, uint16_t first,
                   std::function<void()> prepare, std::function<bool(uint16_t)> take) {
  // Two walks. ReachedInstances first records where each instance begins. AlterRichText then walks
  // again with the lent survey marked forking, starting from `first` and holding both callbacks.
  if (!SurveyServes(chunk)) return kStatusBadDefinition;
  InstanceSurvey survey;
  const ZarnoStatus reached = ReachedInstances(chunk, &survey.reachedAt);
  survey.forking = true;
  survey.first = first;
  survey.prepare = std::move(prepare);
  // The wrapper drops the status the engine passes and hands `take` the instance number alone. It
  // holds `take` by reference, which is sound because the survey does not outlive this call.
  survey.take = [&take](uint16_t instance, ZarnoStatus) { return take(instance); };
  const Lent lent(chunk, &survey);
  chunk->AlterRichText(action, word1, 0, 0, 0, text1, nullptr, nullptr, nullptr);
  // The walk's status is read and then reset so that the chunk is left at kOk for the caller's
  // next call.
  const ZarnoStatus walked = chunk->status;
  chunk->status = kOk;
  // A walk that failed reached what it reached, as the look-ups of each
  // instance would have; a survey that ran out of memory did not answer.
  return reached == kStatusNoMemory || walked == kStatusNoMemory ? kStatusNoMemory : kOk;
}

}  // namespace

// The vector is cleared before any check, so a refused or failed walk hands back an empty list.
ZarnoStatus ReachedInstances(ZarnoRTChunk *chunk, std::vector<uint32_t> *reachedAt) {
  reachedAt->clear();
  if (!Usable(chunk)) return kStatusBadDefinition;
  SessionData *data = WorkAreaOf(chunk);
  if (data == nullptr) return kStatusNoMemory;
  InstanceSurvey survey;
  // The found-record pair is zeroed before the walk, as the header promises for an Exists that
  // finds nothing.
  data->firstRecordNumber = 0;
  data->lastRecordNumber = 0;
  {
    // The inner block ends the loan before the status is read and the survey's vector is moved
    // out.
    const Lent lent(chunk, &survey);
    chunk->AlterRichText(kActionRecordPositions, kPropertyExists, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  }
  const ZarnoStatus status = chunk->status;
  chunk->status = kOk;
  *reachedAt = std::move(survey.reachedAt);
  return status;
}

// Stands for "no record" in the tree. Unreached instances hold this value rather than 0, so
// std::min passes over them.
constexpr uint32_t kNone = UINT32_MAX;

// countBelow_[i] counts reached instances below i. For reachedAt {0,5,0,9} it is {0,0,1,1,2}. The
// tree keeps leaves at leaves_+i and fills each parent with the smaller of its two children:
// leaves 4..7 are {kNone,5,kNone,9}, node 3 gets 9, node 2 gets 5, node 1 gets 5. The check i <
// leaves_ stops the loop when leaves_ is 0, where leaves_-1 wraps round.
bool ReachedSet::Load(ZarnoRTChunk *chunk) {
  if (ReachedInstances(chunk, &reachedAt_) != kOk) return false;
  countBelow_.assign(reachedAt_.size() + 1, 0);
  for (size_t i = 0; i < reachedAt_.size(); ++i) countBelow_[i + 1] = countBelow_[i] + (reachedAt_[i] != 0 ? 1 : 0);
  leaves_ = reachedAt_.size();
  smallest_.assign(2 * leaves_, kNone);
  for (size_t i = 0; i < leaves_; ++i) smallest_[leaves_ + i] = reachedAt_[i] != 0 ? reachedAt_[i] : kNone;
  for (size_t i = leaves_ - 1; i > 0 && i < leaves_; --i) {
    smallest_[i] = std::min(smallest_[2 * i], smallest_[2 * i + 1]);
  }
  return true;
}

// Bottom-up range minimum over the half-open leaf span [first+leaves_, last+leaves_+1), with last
// clamped to the largest instance. With the four leaves above and the range 2..3: low=6 and high=8
// halve to 3 and 4; low is odd, so smallest_[3]=9 is taken; both then halve to 2 and the loop
// stops, returning 9. A result of kNone comes back as 0.
uint32_t ReachedSet::FirstRecordBetween(uint32_t first, uint32_t last) const {
  if (leaves_ == 0 || first > last || first >= leaves_) return 0;
  if (last >= leaves_) last = static_cast<uint32_t>(leaves_ - 1);
  uint32_t found = kNone;
  for (size_t low = first + leaves_, high = last + leaves_ + 1; low < high; low /= 2, high /= 2) {
    if (low & 1) found = std::min(found, smallest_[low++]);
    if (high & 1) found = std::min(found, smallest_[--high]);
  }
  return found == kNone ? 0 : found;
}

// A difference of prefix counts answers in constant time. For 1..2 above,
// countBelow_[3]-countBelow_[1] is 1-0, so the answer is true.
bool ReachedSet::AnyBetween(uint32_t first, uint32_t last) const {
  if (first >= reachedAt_.size() || first > last) return false;
  if (last >= reachedAt_.size()) last = static_cast<uint32_t>(reachedAt_.size() - 1);
  return countBelow_[last + 1] != countBelow_[first];
}

// At most kMaxClauseRanges ranges are read. A range whose end is below its start is taken as its
// start alone.
bool ReachedSet::Names(const chunkdef_info *clause) const {
  const size_t ranges = clause->rangeCount < kMaxClauseRanges ? clause->rangeCount : kMaxClauseRanges;
  for (size_t i = 0; i < ranges; ++i) {
    const uint16_t start = clause->rangeStart[i];
    const uint16_t end = clause->rangeEnd[i];
    if (AnyBetween(start, end > start ? end : start)) return true;
  }
  return false;
}

// The smallest nonzero record over the clause's ranges, with ranges read as in Names. 0 means no
// named instance was reached.
uint32_t ReachedSet::FirstRecordNamed(const chunkdef_info *clause) const {
  uint32_t found = 0;
  const size_t ranges = clause->rangeCount < kMaxClauseRanges ? clause->rangeCount : kMaxClauseRanges;
  for (size_t i = 0; i < ranges; ++i) {
    const uint16_t start = clause->rangeStart[i];
    const uint16_t end = clause->rangeEnd[i];
    const uint32_t record = FirstRecordBetween(start, end > start ? end : start);
    if (record != 0 && (found == 0 || record < found)) found = record;
  }
  return found;
}

// Every clause before the last must be Everything. The last must be Contains and aim at neither a
// row nor a column. A missing chain is refused.
bool SurveyServes(const ZarnoRTChunk *chunk) {
  if (!Usable(chunk) || chunk->state->chain == nullptr) return false;
  const chunkdef_info *clause = chunk->state->chain;
  for (; clause->next != nullptr; clause = clause->next) {
    if (clause->relation != kRelationEverything) return false;
  }
  return clause->relation == kRelationContains && clause->targetType != kTargetRow &&
         clause->targetType != kTargetColumn;
}

ZarnoStatus SurveyHTMLValues(ZarnoRTChunk *chunk, const char *attribute, uint16_t first,
                             const std::function<bool(uint16_t instance, const char *value)> &take) {
  // An unknown attribute is refused before the chunk is checked.
  const uint16_t number = HTMLAttributeNumber(attribute);
  if (number == 0 || !Usable(chunk)) return kStatusBadDefinition;
  LSXLsiSession *session = chunk->session;
  // As GetHTMLValue(attribute) without a scope.
  auto prepare = [chunk, session] {
    session->textArea0Length = 0;
    session->textArea0[0] = '\0';
    chunk->secondaryStatus = 0;
  };
  return Survey(chunk, kActionGetHTMLValue, number, attribute, first, prepare,
                [&take, session](uint16_t instance) { return take(instance, session->textArea0); });
}

ZarnoStatus SurveyPropertyTexts(ZarnoRTChunk *chunk, const char *name, uint16_t bufferLength, uint16_t first,
                                const std::function<bool(uint16_t instance, const char *text, uint16_t length)> &take) {
  const PropertyTableRow *row = LookupChunkProperty(name);
  // The property must be a staged text row, and the buffer must have room. One buffer of
  // bufferLength bytes is reused for every instance, so the text `take` sees is overwritten on the
  // next instance.
  if (row == nullptr || !StagedTextRow(*row) || bufferLength == 0 || !Usable(chunk)) return kStatusBadDefinition;
  LSXLsiSession *session = chunk->session;
  std::vector<char> buffer(bufferLength);
  auto prepare = [session, row] { ClearStagedText(session, *row); };
  return Survey(chunk, row->readAction, row->id, nullptr, first, prepare,
                [&take, &buffer, session, row, bufferLength](uint16_t instance) {
                  const uint16_t length = PlaceStagedText(session, *row, buffer.data(), bufferLength);
                  return take(instance, buffer.data(), length);
                });
}

}  // namespace corvel
