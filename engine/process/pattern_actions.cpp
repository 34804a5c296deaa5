// The shared writing of the text pattern actions (see pattern_actions.h), the
// find action, the links from event data with the clean-up inside such a
// link, and the dispatch of the pattern actions to their handlers.
#include "process/pattern_actions.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "corvel/body_context.h"
#include "corvel/bounded.h"
#include "corvel/buffer_search.h"
#include "corvel/cd_records.h"
#include "corvel/chunk_process.h"
#include "corvel/font_string.h"
#include "corvel/link_generators.h"
#include "corvel/property_string.h"
#include "corvel/record_primitives.h"
#include "corvel/rt_chunk.h"
#include "corvel/rt_item.h"
#include "corvel/session.h"
#include "foundation/format_text.h"
#include "foundation/text_characters.h"
#include "process/record_view.h"

using namespace corvel;

namespace {

constexpr size_t kFoundTextSize = kTextAreaSize;
constexpr size_t kLinkKindSize = 32;

using Step = RecordStep;

bool BracketsText(const Step &step) {
  RecordView view{step.bytes(), step.size(), step.signature};
  return BracketedSignature(view) == CDTEXT;
}

}  // namespace

namespace corvel::patterns {

bool InsideLink(const ChunkProcessState *state) {
  return state->writer.hotspotType11Open != 0 || state->writer.hotspotType1Or22Open != 0;
}

bool WrittenByMatching(const ChunkProcessState *state) {
  return state->currentNode != nullptr && (state->currentNode->flags & kNodeNewRecord) != 0;
}

bool EnvelopeHasBegin(const ChunkProcessState *state) {
  return state->envelopeStart != nullptr && state->envelopeStart->signature == CDBEGIN;
}

bool TakeEnvelopeRecord(const Step &step) {
  ChunkProcessState *state = step.state;
  if (step.signature == CDBEGIN && BracketsText(step)) {
    CDRecordNode *node = state->currentNode;
    if (state->envelopeStart == nullptr && node != nullptr && node->next != nullptr &&
        (node->next->signature == CDTEXT || node->next->signature == CDTEXTEFFECT)) {
      state->envelopeStart = node;
      step.Drop();
    }
    return true;
  }
  if (step.signature == CDTEXTEFFECT) {
    if (state->envelopeStart == nullptr) state->envelopeStart = state->currentNode;
    if (state->envelopeStart != nullptr) step.Drop();
    return true;
  }
  if (step.signature == CDEND && BracketsText(step)) {
    if (EnvelopeHasBegin(state)) step.Drop();
    state->envelopeStart = nullptr;
    return true;
  }
  if (step.signature == CDTEXTCOLOR && EnvelopeHasBegin(state)) {
    step.Drop();
    return true;
  }
  return false;
}

ZarnoStatus KeepText(const Step &step) {
  ChunkProcessState *state = step.state;
  ZarnoStatus status = kOk;
  if (state->envelopeStart != nullptr) {
    if (state->modifying != 0) {
      status = GenerateTextEnvelope(state->currentNode, state);
      step.Drop();
    }
  }
  if (!EnvelopeHasBegin(state)) state->envelopeStart = nullptr;
  return status;
}

ZarnoStatus WritePiece(const Step &step, const char *text, size_t length) {
  if (length == 0) return kOk;
  return GenerateTextEnvelopeData(text, static_cast<uint16_t>(length), step.bytes(), step.state);
}

ZarnoStatus FinishMatchedText(const Step &step, size_t written) {
  const ZarnoStatus status = WritePiece(step, step.Text() + written, step.TextLength() - written);
  step.Drop();
  if (!EnvelopeHasBegin(step.state)) step.state->envelopeStart = nullptr;
  return status;
}

NewRecordMark::NewRecordMark(ChunkProcessState *state) : data_(WorkAreaOf(state)) {
  if (data_ != nullptr) {
    saved_ = data_->newRecordMark;
    data_->newRecordMark = 1;
  }
}

NewRecordMark::~NewRecordMark() {
  if (data_ != nullptr) data_->newRecordMark = saved_;
}

void Collect(ChunkProcessState *state, const char *text, size_t length) {
  char *result = const_cast<char *>(state->text2);
  if (result == nullptr) return;
  SessionData *data = WorkAreaOf(state);
  char separator[kLinkKindSize] = ",";
  if (data != nullptr && data->currentProperties != nullptr) {
    char given[kLinkKindSize] = {};
    if (ExtractProperty(data->currentProperties, "Separator=", given) != 0) BoundedCopy(separator, given);
  }
  const size_t used = strnlen(result, kCollectionLimit);
  const size_t separatorLength = used > 0 ? std::strlen(separator) : 0;
  if (used + separatorLength + length > kCollectionLimit) return;
  std::memcpy(result + used, separator, separatorLength);
  std::memcpy(result + used + separatorLength, text, length);
  result[used + separatorLength + length] = '\0';
}

ZarnoStatus WriteHighlighted(const Step &step, const char *text, size_t length) {
  ChunkProcessState *state = step.state;
  SessionData *data = WorkAreaOf(state);
  if (data == nullptr) return kStatusNoMemory;
  uint8_t header[CDTextLayout::kSize];
  std::memcpy(header, step.bytes(), sizeof header);
  ApplyFontOverride(header + CDTextLayout::kFontId, &data->overrideColor, &data->textEffects, &state->fontValues[0],
                    &state->fontFlags[0]);
  return WriteTextInHeader(state, text, length, header);
}

ZarnoStatus WriteLinkOrPopup(const Step &step, bool popup, const char *linkText, size_t linkLength,
                             const char *target, size_t targetLength) {
  ChunkProcessState *state = step.state;
  SessionData *data = WorkAreaOf(state);
  const char *properties = data != nullptr ? data->currentProperties : nullptr;
  char kind[kLinkKindSize] = "URL";
  if (popup) {
    BoundedCopy(kind, "POPUP");
  } else if (properties != nullptr) {
    char given[kLinkKindSize] = {};
    if (ExtractProperty(properties, "Hotspot=", given) != 0 && given[0] != '\0') BoundedCopy(kind, given);
  }
  char visible[kLongestLinkedMatch + 1] = {};
  const size_t visibleLength = BoundedCopyN(visible, linkText, linkLength);
  if (TextEqualsNoCase(kind, "URL")) {
    if (IsScriptOrDataAddress(target, targetLength)) return WritePiece(step, linkText, linkLength);
    return WriteUrlLink(state, std::string_view(visible, visibleLength), std::string_view(target, targetLength));
  }
  return GeneratePopupFromReference(visible, target, properties, state);
}

ZarnoStatus WriteUrlLink(ChunkProcessState *state, std::string_view shown, std::string_view url) {
  const std::string address = AddressText(url);
  const std::string visible(shown);
  if (address.size() > 0xFFFF || visible.size() > 0xFFFF) return kStatusBadDefinition;
  return GenerateURLFromReference(visible.c_str(), static_cast<uint16_t>(visible.size()), address.c_str(),
                                  static_cast<uint16_t>(address.size()), state);
}

}  // namespace corvel::patterns

namespace {

using namespace corvel::patterns;

// The next occurrence of the action's search text (text 2, word2 bytes) in
// the record's text from `at`, under the chunk's search settings: its offset
// and the bytes it covers. false when there is none.
bool NextOccurrence(const Step &step, uint32_t at, uint32_t *offset, uint32_t *covered) {
  ChunkProcessState *state = step.state;
  ZarnoRTChunk *chunk = state->chunk;
  const NotesHandle charset = WorkAreaOf(state) != nullptr ? WorkAreaOf(state)->charsetInfo : 0;
  const uint32_t length = std::min<uint32_t>(step.TextLength(), 0xFFFF);
  if (at >= length) return false;
  uint16_t matchLength = 0;
  const int32_t found = FindStringInBuffer(step.Text() + at, static_cast<uint16_t>(length - at), state->text2,
                                           state->word2, state->wildcards, chunk->caseSensitive,
                                           chunk->accentSensitive, chunk->searchWordBoundaries,
                                           chunk->regularExpression, &matchLength, charset);
  if (found < 0) return false;
  *offset = at + static_cast<uint32_t>(found);
  *covered = std::min<uint32_t>(matchLength, length - *offset);
  return true;
}


// Action 2398: the last occurrence of the search text (text 2, word2 bytes)
// is left in text area 1. Nothing is changed.
ZarnoStatus FindText(const Step &step) {
  ChunkProcessState *state = step.state;
  if (step.signature != CDTEXT || step.size() <= CDTextLayout::kSize) return kOk;
  if (state->text2 == nullptr || state->word2 == 0) return kOk;
  uint32_t offset = 0;
  uint32_t covered = 0;
  for (uint32_t at = 0; NextOccurrence(step, at, &offset, &covered); at = offset + std::max<uint32_t>(covered, 1)) {
    BoundedCopyN(state->session->textArea1, kFoundTextSize, step.Text() + offset, covered);
  }
  return kOk;
}

// Action 2385: every occurrence of the search text becomes a link built from
// the chunk's event data; the text around it stays in the record's font.
ZarnoStatus LinksFromEventData(const Step &step) {
  ChunkProcessState *state = step.state;
  if (!IsTextToMatch(step)) return kOk;
  if (step.size() <= CDTextLayout::kSize || state->writer.hotspotType11Open != 0 || state->text2 == nullptr ||
      state->word2 == 0 || WrittenByMatching(state)) {
    return KeepText(step);
  }
  const char *text = step.Text();
  uint32_t written = 0;
  uint32_t at = 0;
  uint32_t offset = 0;
  uint32_t covered = 0;
  while (NextOccurrence(step, at, &offset, &covered)) {
    if (covered == 0) {
      at = offset + 1;
      continue;
    }
    ZarnoStatus status = WritePiece(step, text + written, offset - written);
    if (status != kOk) return status;
    char *found_text = state->session->textArea1;
    const size_t taken = BoundedCopyN(found_text, kFoundTextSize, text + offset, covered);
    {
      NewRecordMark mark(state);
      status = GenerateLinkFromEventData(found_text, static_cast<uint16_t>(taken), state, 0);
    }
    if (status != kOk) return status;
    MarkModified(state);
    written = offset + covered;
    at = written;
  }
  if (written == 0) return KeepText(step);
  return FinishMatchedText(step, written);
}

// Actions 2387 and 2388, inside a link begun from event data at the chunk's
// start: the link's own text takes the link's font, so the text brackets and,
// once one was met, the text colours go.
ZarnoStatus EventLinkCleanup(const Step &step) {
  ChunkProcessState *state = step.state;
  if ((step.signature == CDBEGIN || step.signature == CDEND) && BracketsText(step)) {
    if (step.signature == CDBEGIN) state->actionWorkWord = 1;
    step.Drop();
  } else if (step.signature == CDTEXTCOLOR && state->actionWorkWord != 0) {
    step.Drop();
  }
  return kOk;
}

}  // namespace

namespace corvel {

bool IsScriptOrDataUrl(const char *url, size_t length) {
  if (url == nullptr) return false;
  // Browsers drop blanks and control characters in front of the scheme and
  // tabs and line breaks inside it, and the attribute escaper drops the
  // other control characters: none of them separates the scheme's letters.
  char scheme[16] = {};
  size_t used = 0;
  for (size_t at = 0; at < length; ++at) {
    const auto c = static_cast<unsigned char>(url[at]);
    if (c <= ' ' || c == 0x7F) continue;
    if (c == ':') {
      return std::strcmp(scheme, "javascript") == 0 || std::strcmp(scheme, "vbscript") == 0 ||
             std::strcmp(scheme, "data") == 0;
    }
    if (used + 1 >= sizeof scheme) return false;
    scheme[used++] = LowerByte(static_cast<char>(c));
  }
  return false;
}

bool IsScriptOrDataAddress(const char *text, size_t length) {
  if (text == nullptr) return false;
  // Judged on the characters a reader decodes: a colon or a letter in a form
  // of several bytes is the same colon or letter in the written address. A
  // control character of one byte, which the attribute escaper drops, is
  // passed over as a blank (the platform may decode it as a sign).
  std::string judged(text, length);
  for (size_t at = 0; at < length;) {
    const size_t n = LmbcsCharacterBytes(text + at, length - at);
    const auto byte = static_cast<uint8_t>(text[at]);
    if (n == 1 && (byte < 0x20 || byte == 0x7F)) judged[at] = ' ';
    at += n;
  }
  const Utf8Text decoded(judged.data(), judged.size());
  return IsScriptOrDataUrl(decoded.bytes().data(), decoded.bytes().size());
}

ZarnoStatus PatternActionStep(const char **record, uint16_t signature, uint32_t *length, ChunkProcessState *state,
                              bool *handled) {
  *handled = true;
  const Step step{record, signature, length, state};
  switch (state->action) {
    case kActionRegexMatching:
      return patterns::RegexMatches(step);
    case kActionWikiMatching:
      return patterns::WikiLinks(step);
    case kActionTextMatching:
      return patterns::KeywordMatches(step);
    case kActionReplaceTextQuick:
    case kActionReplaceText2:
      return patterns::ReplaceOutsideText(step);
    case kActionFindText:
      return FindText(step);
    case kActionLinksFromEventData:
      return LinksFromEventData(step);
    case kActionEventLinkCleanup1:
    case kActionEventLinkCleanup2:
      return EventLinkCleanup(step);
    default:
      *handled = false;
      return kOk;
  }
}

}  // namespace corvel
