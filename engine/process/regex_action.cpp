// The regular-expression action: every match of the chunk's compiled pattern
// in a text record becomes a link, a pop-up, highlighted or replaced text, or
// an entry of the collected list.
#include <algorithm>

#include "corvel/chunk_process.h"
#include "corvel/regex_pattern.h"
#include "corvel/rt_chunk.h"
#include "corvel/session.h"
#include "process/pattern_actions.h"

namespace corvel::patterns {

// Action 2819: every match of the chunk's compiled pattern in a text record
// becomes what the variant (word1) makes of the template's text.
ZarnoStatus RegexMatches(const RecordStep &step) {
  ChunkProcessState *state = step.state;
  if (TakeEnvelopeRecord(step)) return kOk;
  if (step.signature != CDTEXT) return kOk;
  const auto *pattern = state->chunk != nullptr && state->chunk->state != nullptr
                            ? static_cast<const pcre2_real_code_8 *>(state->chunk->state->compiledPattern)
                            : nullptr;
  if (pattern == nullptr || step.size() <= CDTextLayout::kSize || WrittenByMatching(state) || InsideLink(state)) {
    return KeepText(step);
  }
  LSXLsiSession *session = state->session;
  const uint16_t variant = state->word1 >= kRegexHighlight && state->word1 <= kRegexReplace
                               ? state->word1
                               : static_cast<uint16_t>(kRegexHighlight);
  const char *text = step.Text();
  const size_t length = step.TextLength();
  size_t written = 0;  // text before this offset is written
  size_t from = 0;
  bool matched = false;
  while (from <= length) {
    size_t offsets[2 * kRegexPairs] = {};
    const int result = RegexMatch(pattern, text, length, from, offsets);
    if (result == kRegexNoMatch) break;
    // A stopped search is never taken for a finished one: the operation ends
    // and its output is discarded.
    if (result < 0) return result == kRegexLimitHit ? kStatusMatchLimit : kStatusArgument;
    const int count = result == 0 ? kRegexPairs : result;
    const size_t start = offsets[0];
    const size_t end = offsets[1];
    if (end <= start || end - start > kLongestLinkedMatch) {
      from = std::max(end, start + 1);
      continue;
    }
    const size_t built = GenerateBufferFromRegexPattern(session->textArea0, kTextArea0Size, text, 0, length,
                                                        offsets, count, session->textArea3);
    session->textArea0Length = static_cast<uint16_t>(built);
    if (variant == kRegexKeywords) {
      Collect(state, session->textArea0, built);
    } else {
      ZarnoStatus status = WritePiece(step, text + written, start - written);
      if (status == kOk) {
        NewRecordMark mark(state);
        switch (variant) {
          case kRegexHighlight:
            status = WriteHighlighted(step, session->textArea0, built);
            break;
          case kRegexReplace:
            status = WritePiece(step, session->textArea0, built);
            break;
          default:
            status = WriteLinkOrPopup(step, variant == kRegexPopup, text + start, end - start, session->textArea0,
                                      built);
            break;
        }
      }
      if (status != kOk) return status;
      MarkModified(state);
      if (state->chunk->state != nullptr) state->chunk->state->passRequest = 1;
      written = end;
      matched = true;
    }
    from = end;
  }
  if (!matched) return KeepText(step);
  return FinishMatchedText(step, written);
}

}  // namespace corvel::patterns
