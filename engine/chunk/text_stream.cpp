// Text streams: one run of text, bracketed or not, read and rewritten as a
// unit for the engine's font and text actions.
#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "corvel/body_context.h"
#include "corvel/bounded.h"
#include "corvel/buffer_search.h"
#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/chunk_process.h"
#include "corvel/font_string.h"
#include "corvel/record_primitives.h"
#include "corvel/rt_chunk.h"
#include "corvel/rt_item.h"
#include "corvel/session.h"
#include "corvel/text_stream.h"
#include "process/record_view.h"

using namespace corvel;

namespace {

constexpr size_t kEffectRecordSize = 8;  // signature word, length word, font id
constexpr size_t kEffectFontId = 4;
constexpr size_t kColorValueOffset = 2;  // the colour value starts after the byte header
constexpr size_t kShortColorRecord = 8;
constexpr size_t kLongColorRecord = 14;
constexpr uint16_t kLongColorFlag = 0x10;
constexpr size_t kSecondEventString = 1;

// The nodes of one stream. The five named ones are the latest of their kind;
// every other node between the first and the last is kept and written again
// where it stood relative to the text.
struct Stream {
  CDRecordNode *first = nullptr;
  CDRecordNode *last = nullptr;
  CDRecordNode *begin = nullptr;
  CDRecordNode *effect = nullptr;
  CDRecordNode *text = nullptr;
  CDRecordNode *color = nullptr;
  CDRecordNode *end = nullptr;
  uint32_t lastNumber = 0;
};

bool Brackets(const CDRecordNode *node, uint16_t signature, uint16_t bracketed) {
  return node->signature == signature && BracketedSignature(ViewOf(node)) == bracketed;
}

Stream Gather(CDRecordNode *start, uint32_t startNumber) {
  Stream stream;
  stream.first = start;
  // The stream as it stands at its first text record: what it is when its
  // begin record finds no end. A later text lies outside the run (and
  // perhaps outside the chunk) and is never taken for it.
  Stream unclosed;
  uint32_t offset = 0;
  for (CDRecordNode *node = start; node != nullptr; node = node->next, ++offset) {
    if (Brackets(node, CDBEGIN, CDTEXT)) {
      stream.begin = node;
    } else if (node->signature == CDTEXTEFFECT) {
      stream.effect = node;
    } else if (node->signature == CDTEXT) {
      stream.text = node;
      if (unclosed.text == nullptr) {
        unclosed = stream;
        unclosed.last = node;
        unclosed.lastNumber = startNumber + offset;
      }
    } else if (node->signature == CDTEXTCOLOR) {
      stream.color = node;
    } else if (Brackets(node, CDEND, CDTEXT)) {
      stream.end = node;
    }
    if (stream.end != nullptr || (stream.text != nullptr && stream.begin == nullptr)) {
      stream.last = node;
      stream.lastNumber = startNumber + offset;
      return stream;
    }
  }
  // A begin record without its end: the stream ends at its first text, so
  // that nothing after that text is taken from the walk.
  return unclosed.text != nullptr ? unclosed : stream;
}

bool IsNamed(const Stream &stream, const CDRecordNode *node) {
  return node == stream.begin || node == stream.effect || node == stream.text || node == stream.color ||
         node == stream.end;
}

// The rewrite of one stream.
class Rewrite {
 public:
  Rewrite(ChunkProcessState *state, const Stream &stream) : state_(state), stream_(stream) {
    ItemContext *context = Item() != nullptr ? Item()->context : nullptr;
    oldHeader_ = context != nullptr ? context->defaultTextRecord : fallbackHeader_;
    std::memcpy(newHeader_, stream.text->data, CDTextLayout::kSize);
    if (stream.effect != nullptr && stream.effect->length >= kEffectRecordSize) {
      std::memcpy(savedEffect_, stream.effect->data, kEffectRecordSize);
      std::memcpy(newEffect_, stream.effect->data, kEffectRecordSize);
      hasEffect_ = true;
    }
    if (stream.color != nullptr && stream.color->length >= kShortColorRecord) {
      colorLength_ = std::min<size_t>(stream.color->length, sizeof savedColor_);
      std::memcpy(savedColor_, stream.color->data, colorLength_);
      std::memcpy(newColor_, stream.color->data, colorLength_);
      hasColor_ = true;
    }
  }

  ZarnoRTItem *Item() const { return state_->chunk != nullptr ? state_->chunk->item : nullptr; }
  const char *Text() const { return stream_.text->data + CDTextLayout::kText; }
  uint32_t TextLength() const { return stream_.text->length - CDTextLayout::kText; }

  // The font id the override and the filter look at: the effect record's
  // when the stream has one.
  uint8_t *FontPosition() { return hasEffect_ ? newEffect_ + kEffectFontId : newHeader_ + CDTextLayout::kFontId; }
  uint8_t *ColorValue() { return hasColor_ ? newColor_ + kColorValueOffset : nullptr; }
  const uint8_t *ColorRecord() const { return hasColor_ ? savedColor_ : nullptr; }

  // The item's default text record becomes the header of the text being
  // split, so that pieces in the old font keep it.
  void RememberOldHeader() {
    ItemContext *context = Item() != nullptr ? Item()->context : nullptr;
    if (context != nullptr) std::memcpy(context->defaultTextRecord, stream_.text->data, CDTextLayout::kSize);
    oldHeader_ = context != nullptr ? context->defaultTextRecord : static_cast<const void *>(stream_.text->data);
  }

  void ApplyOverride(FontOverride *override, const FontOverrideMask *mask) {
    uint32_t colorEffects = 0;
    uint32_t effectBit = 0;
    ApplyFontOverrideExt(FontPosition(), ColorValue(), &colorEffects, &effectBit, override, mask);
    bracket_ = colorEffects != 0;
    effectWanted_ = effectBit != 0;
    override_ = override;
    if (hasEffect_) std::memcpy(newHeader_ + CDTextLayout::kFontId, newEffect_ + kEffectFontId, FontIdLayout::kSize);
  }
  // The second override of action 2399 and of a permanent pen: on the text
  // record's own font id.
  void ApplySecondOverride(FontOverride *override, const FontOverrideMask *mask) {
    uint32_t colorEffects = 0;
    uint32_t effectBit = 0;
    ApplyFontOverrideExt(newHeader_ + CDTextLayout::kFontId, ColorValue(), &colorEffects, &effectBit, override, mask);
    bracket_ = colorEffects != 0;
    effectWanted_ = effectBit != 0;
  }

  ZarnoStatus WriteOld(const char *piece, uint32_t length, bool firstPiece, bool lastPiece) {
    if (hasEffect_) Write(savedEffect_, CDTEXTEFFECT, kEffectRecordSize);
    if (stream_.begin != nullptr) WriteNode(stream_.begin);
    if (firstPiece) WriteExtras(true);
    if (status_ == kOk) status_ = GenerateCDText(piece, length, oldHeader_, &state_->writer);
    if (lastPiece) WriteExtras(false);
    if (hasColor_) Write(savedColor_, CDTEXTCOLOR, colorLength_);
    if (stream_.end != nullptr) WriteNode(stream_.end);
    return status_;
  }

  ZarnoStatus WriteNew(const char *piece, uint32_t length, bool firstPiece, bool lastPiece) {
    if (Item() != nullptr) Item()->modified = 1;
    if (effectWanted_) {
      if (hasEffect_) {
        Write(newEffect_, CDTEXTEFFECT, kEffectRecordSize);
      } else {
        uint8_t effect[kEffectRecordSize] = {};
        WriteU16(effect, 0, CDTEXTEFFECT);
        WriteU16(effect, 2, kEffectRecordSize);
        std::memcpy(effect + kEffectFontId, newHeader_ + CDTextLayout::kFontId, FontIdLayout::kSize);
        Write(effect, CDTEXTEFFECT, kEffectRecordSize);
      }
    }
    if (bracket_ && status_ == kOk) status_ = GenerateCDBegin(CDTEXT, 0, &state_->writer);
    if (firstPiece) WriteExtras(true);
    if (status_ == kOk) status_ = GenerateCDText(piece, length, newHeader_, &state_->writer);
    if (lastPiece) WriteExtras(false);
    if (bracket_) {
      if (hasColor_) {
        Write(newColor_, CDTEXTCOLOR, colorLength_);
      } else {
        uint8_t color[kLongColorRecord] = {};
        const uint8_t *value = override_ != nullptr ? override_->colorValue : color + kColorValueOffset;
        const size_t size = (ReadU16(value, 0) & kLongColorFlag) ? kLongColorRecord : kShortColorRecord;
        color[0] = static_cast<uint8_t>(CDTEXTCOLOR);
        color[1] = static_cast<uint8_t>(size);
        if (override_ != nullptr) std::memcpy(color + kColorValueOffset, override_->colorValue, kColorValueSize);
        Write(color, CDTEXTCOLOR, size);
      }
      if (status_ == kOk) status_ = GenerateCDEnd(CDTEXT, 0, &state_->writer);
    }
    return status_;
  }

  ZarnoStatus status() const { return status_; }

 private:
  void Write(const void *record, uint16_t signature, size_t length) {
    if (status_ == kOk) status_ = CopyCDUpdated(record, signature, static_cast<uint32_t>(length), &state_->writer);
  }
  void WriteNode(const CDRecordNode *node) { Write(node->data, node->signature, node->length); }
  // The stream's other records, before or after its text, unchanged: a
  // record inside a bracket is never lost by the rewrite.
  void WriteExtras(bool beforeText) {
    bool before = true;
    for (CDRecordNode *node = stream_.first; node != nullptr; node = node->next) {
      if (node == stream_.text) before = false;
      if (!IsNamed(stream_, node) && before == beforeText) WriteNode(node);
      if (node == stream_.last) break;
    }
  }

  ChunkProcessState *state_;
  const Stream &stream_;
  uint8_t fallbackHeader_[CDTextLayout::kSize] = {0x85, 0xFF, 8, 0, 1, 0, 0, 10};
  const void *oldHeader_ = nullptr;
  uint8_t newHeader_[CDTextLayout::kSize] = {};
  uint8_t savedEffect_[kEffectRecordSize] = {};
  uint8_t newEffect_[kEffectRecordSize] = {};
  uint8_t savedColor_[kLongColorRecord] = {};
  uint8_t newColor_[kLongColorRecord] = {};
  size_t colorLength_ = 0;
  bool hasEffect_ = false;
  bool hasColor_ = false;
  bool bracket_ = false;
  bool effectWanted_ = false;
  FontOverride *override_ = nullptr;
  ZarnoStatus status_ = kOk;
};

// The text splits at each match: the pieces between matches in the old font,
// each match (or its replacement) in the new one.
ZarnoStatus SplitAtMatches(ChunkProcessState *state, Rewrite &rewrite, bool replace) {
  ZarnoRTChunk *chunk = state->chunk;
  const NotesHandle charset = state->session->data != nullptr ? state->session->data->charsetInfo : 0;
  const char *text = rewrite.Text();
  const uint32_t length = rewrite.TextLength();
  const char *replacement = state->text1 != nullptr ? state->text1 : "";
  const size_t replacementOwn = std::strlen(replacement);
  uint32_t at = 0;
  bool first = true;
  // The text is prepared for the search once: a new search of the rest of
  // the text after each match would measure it again, the square of the
  // matches. Near its end, where the rest is shorter than the pattern, the
  // rest is searched alone, as the length tests of a new search judge it.
  std::optional<BufferSearch> search;
  if (length <= 0xFFFF) {
    search.emplace(text, static_cast<uint16_t>(length), state->text2, state->word2, state->wildcards,
                   chunk->caseSensitive, chunk->accentSensitive, chunk->searchWordBoundaries, charset);
  }
  while (at < length) {
    uint16_t matchLength = 0;
    int32_t found = -1;
    if (search && length - at >= state->word2 && search->StartsCharacter(at)) {
      found = search->FindInRest(at, &matchLength);
      if (found >= 0) found -= static_cast<int32_t>(at);
    } else {
      found = FindStringInBuffer(text + at, static_cast<uint16_t>(std::min<uint32_t>(length - at, 0xFFFF)),
                                 state->text2, state->word2, state->wildcards, chunk->caseSensitive,
                                 chunk->accentSensitive, chunk->searchWordBoundaries, chunk->regularExpression,
                                 &matchLength, charset);
    }
    if (found < 0) break;
    const uint32_t offset = static_cast<uint32_t>(found);
    // A match always moves the search on by at least one character.
    uint32_t covered = std::min<uint32_t>(matchLength, length - at - offset);
    if (covered == 0) covered = std::max<uint32_t>(CharacterBytes(text + at + offset, length - at - offset, charset), 1);
    const bool last = at + offset + covered >= length;
    if (offset > 0 && rewrite.WriteOld(text + at, offset, first, false) != kOk) return rewrite.status();
    if (offset > 0) first = false;
    if (replace) {
      // Never more than the replacement holds, whatever length was given.
      size_t wanted = state->action == kActionReplaceText2 ? covered
                      : state->word1 > 0                   ? state->word1
                                                           : replacementOwn;
      wanted = std::min(wanted, replacementOwn);
      if (rewrite.WriteNew(replacement, static_cast<uint32_t>(wanted), first, last) != kOk) return rewrite.status();
    } else if (rewrite.WriteNew(text + at + offset, covered, first, last) != kOk) {
      return rewrite.status();
    }
    first = false;
    at += offset + covered;
  }
  if (at < length || first) rewrite.WriteOld(text + at, length - at, first, true);
  return rewrite.status();
}

ZarnoStatus CopyThrough(ChunkProcessState *state, const Stream &stream) {
  for (CDRecordNode *node = stream.first; node != nullptr; node = node->next) {
    ZarnoStatus status = CopyCDUpdated(node->data, node->signature, node->length, &state->writer);
    if (status != kOk) return status;
    if (node == stream.last) break;
  }
  return kOk;
}

}  // namespace

ZarnoStatus ProcessTextStream(const char * /*record*/, uint16_t /*signature*/, uint32_t /*length*/,
                              ChunkProcessState *state) {
  if (state == nullptr || state->session == nullptr || state->chunk == nullptr) return kStatusArgument;
  const Stream stream = Gather(state->currentNode, state->recordNumber);
  if (stream.text == nullptr) return kStatusArgument;
  if (stream.text->data == nullptr || stream.text->length < CDTextLayout::kSize) return kStatusRecordDamaged;

  Rewrite rewrite(state, stream);
  FontOverride *override = &state->fontValues[0];
  const FontOverrideMask *overrideMask = &state->fontFlags[0];
  bool wrote = false;
  ZarnoStatus status = kOk;
  switch (state->action) {
    case kActionChangeFont:
    case kActionHighlight:
      if (FontNotFilteredExt(rewrite.FontPosition(), rewrite.ColorValue(), &state->fontValues[1],
                             &state->fontFlags[1])) {
        rewrite.ApplyOverride(override, overrideMask);
        status = rewrite.WriteNew(rewrite.Text(), rewrite.TextLength(), true, true);
        wrote = true;
      }
      break;
    case kActionHighlightText:
    case kActionReplaceTextQuick:
    case kActionReplaceText2: {
      if (state->text2 == nullptr || state->word2 < 1) break;
      rewrite.RememberOldHeader();
      rewrite.ApplyOverride(override, overrideMask);
      if (state->action == kActionReplaceText2) {
        const char *fontString = state->chunk->eventStrings[kSecondEventString];
        if (fontString != nullptr && ParseFontString(fontString, nullptr, state->chunk->item, state->fontBlock2,
                                                     state->fontBlock2Flags) == kOk) {
          rewrite.ApplySecondOverride(&state->fontBlock2[0], &state->fontBlock2Flags[0]);
        }
      } else if (state->action == kActionReplaceTextQuick && state->chunk->item != nullptr &&
                 state->chunk->item->permanentPen) {
        rewrite.ApplySecondOverride(&state->fontBlock2[0], &state->fontBlock2Flags[0]);
      }
      status = SplitAtMatches(state, rewrite, state->action != kActionHighlightText);
      wrote = true;
      break;
    }
    case kActionFontRead: {
      char *out = state->session->textArea3;
      CalculateFontStringInternal(rewrite.FontPosition(), rewrite.ColorRecord(), state->chunk->item, out,
                                  state->word1, kTextAreaSize);
      const size_t used = std::strlen(out);
      if (used > 0 && out[used - 1] == ' ') out[used - 1] = '\0';
      state->targetFound = 1;
      break;
    }
    case kActionFontInUse:
      if (FontNotFilteredExt(rewrite.FontPosition(), rewrite.ColorValue(), &state->fontValues[1],
                             &state->fontFlags[1])) {
        BoundedCopy(state->session->textArea1, "1");
        state->targetFound = 1;
      }
      break;
    default:
      break;
  }
  if (!wrote && state->modifying != 0) status = CopyThrough(state, stream);
  state->textStreamWrittenTo = stream.lastNumber;
  // A run whose begin record has no end ends at its text: the walk, which
  // opened the bracket at that begin record, closes it there too.
  if (stream.begin != nullptr && stream.end == nullptr && stream.begin == state->currentNode) {
    state->unendedTextBracketEnd = stream.lastNumber;
  }
  return status;
}
