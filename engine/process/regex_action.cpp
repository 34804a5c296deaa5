// The regular-expression action: every match of the chunk's compiled pattern
// in a text record becomes a link, a pop-up, highlighted or replaced text, or
// an entry of the collected list.
#include <string>

#include "corvel/chunk_process.h"
#include "corvel/regex_pattern.h"
#include "corvel/rt_chunk.h"
#include "corvel/session.h"
#include "foundation/text_characters.h"
#include "process/pattern_actions.h"

namespace {

// The offset of the UTF-8 character after the one that begins at `at`.
size_t NextCharacter(const std::string &utf8, size_t at) {
  ++at;
  while (at < utf8.size() && (static_cast<uint8_t>(utf8[at]) & 0xC0) == 0x80) ++at;
  return at;
}

}  // namespace

namespace corvel::patterns {

// Action 2819: every match of the chunk's compiled pattern in a text record
// becomes what the variant (word1) makes of the template's text.
ZarnoStatus RegexMatches(const RecordStep &step) {
  ChunkProcessState *state = step.state;
  if (!IsTextToMatch(step)) return kOk;
  DocumentRegex *pattern =
      state->chunk != nullptr && state->chunk->state != nullptr ? state->chunk->state->compiledPattern : nullptr;
  if (pattern == nullptr || step.size() <= CDTextLayout::kSize || WrittenByMatching(state) || InsideLink(state)) {
    return KeepText(step);
  }
  LSXLsiSession *session = state->session;
  const uint16_t variant = state->word1 >= kRegexHighlight && state->word1 <= kRegexReplace
                               ? state->word1
                               : static_cast<uint16_t>(kRegexHighlight);
  const char *text = step.Text();
  const size_t length = step.TextLength();
  // The expression runs on the UTF-8 form of the text; what it matched is
  // cut from the record at the same characters.
  const Utf8Text subject(text, length);
  const std::string &utf8 = subject.bytes();
  size_t written = 0;  // record text before this offset is written
  size_t from = 0;     // where the next match is looked for in the UTF-8 form
  bool matched = false;
  for (bool checked = false; from <= utf8.size(); checked = true) {
    size_t offsets[2 * kRegexPairs] = {};
    const int result = pattern->Match(utf8.data(), utf8.size(), from, checked, offsets);
    if (result == kRegexNoMatch) break;
    // A stopped search is never taken for a finished one: the operation ends
    // and its output is discarded.
    if (result < 0) return result == kRegexLimitHit ? kStatusMatchLimit : kStatusArgument;
    const int count = result == 0 ? kRegexPairs : result;
    from = offsets[1] > offsets[0] ? offsets[1] : NextCharacter(utf8, offsets[0]);
    for (size_t &offset : offsets) {
      if (offset <= utf8.size()) offset = subject.LmbcsOffset(offset);  // an unset group stays unset
    }
    const size_t start = offsets[0];
    const size_t end = offsets[1];
    if (end <= start || end - start > kLongestLinkedMatch) continue;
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
  }
  if (!matched) return KeepText(step);
  return FinishMatchedText(step, written);
}

}  // namespace corvel::patterns
