#include "chunk/paragraph_consolidation.h"

#include <initializer_list>

#include "corvel/body_context.h"
#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/rt_chunk.h"
#include "corvel/rt_item.h"
#include "corvel/status.h"
#include "corvel/xml_generation.h"

namespace corvel {

namespace {

using L = CDPabDefinitionLayout;

// Flag words of a paragraph definition.
constexpr uint16_t kFlagsLists = 0x1400;          // bulleted 0x400, numbered 0x1000
constexpr uint16_t kFlagsHidden = 0xEA70;         // hide-when flags compared for RespectHiddenFormulas=
constexpr uint16_t kFlagsHideFormula = 0x0800;
constexpr uint16_t kFlags2Extensions = 0x00FC;    // which extension words are in use
constexpr uint16_t kFlags2ListStyle = 0x3802;
constexpr uint16_t kFlags2RightToLeft = 0x4000;
constexpr uint16_t kFlags2LeftOffsetSmall = 0x0100;
constexpr uint16_t kOneInch = 1440;

// One collected definition: its bytes and the length its header gives, which
// never exceeds what the node holds.
struct Definition {
  const char *data = nullptr;
  uint16_t length = 0;
  uint16_t Word(size_t offset) const { return ReadU16(data, offset); }
  // Extension word `index` (0 to 5), present when the record holds it.
  bool HasExtension(size_t index) const { return length >= L::kExtensionWords + 2 * (index + 1); }
  uint16_t Extension(size_t index) const { return Word(L::kExtensionWords + 2 * index); }
};

bool ExtensionsEqual(const Definition &a, const Definition &b) {
  const uint16_t flags2 = a.Word(L::kFlags2);  // equal in both for these bits
  for (size_t index = 0; index < L::kExtensionWordCount; ++index) {
    const uint16_t bit = static_cast<uint16_t>(0x04 << index);
    if ((flags2 & bit) == 0 || !a.HasExtension(index)) continue;
    const uint16_t x = a.Extension(index);
    const uint16_t y = b.Extension(index);
    if (x == y) continue;
    switch (bit) {
      case 0x04:
        // Left-margin offsets below an inch render alike when both
        // definitions say so the same way.
        if ((a.Word(L::kFlags2) & kFlags2LeftOffsetSmall) == (b.Word(L::kFlags2) & kFlags2LeftOffsetSmall) &&
            x < kOneInch && y < kOneInch) {
          continue;
        }
        return false;
      case 0x10:
        if ((x == 0 || x == kOneInch) && (y == 0 || y == kOneInch)) continue;
        return false;
      case 0x80:
        if (!(x >= 1 && x <= 99) && !(y >= 1 && y <= 99)) continue;
        return false;
      default:
        return false;
    }
  }
  return true;
}

bool EqualLayout(const Definition &a, const Definition &b, bool respectHiddenFormulas) {
  if (a.Word(L::kId) == b.Word(L::kId)) return false;
  if (a.length != b.length) return false;
  const uint16_t flagsA = a.Word(L::kFlags);
  const uint16_t flagsB = b.Word(L::kFlags);
  const uint16_t flags2A = a.Word(L::kFlags2);
  const uint16_t flags2B = b.Word(L::kFlags2);
  if ((flags2A & kFlags2Extensions) != (flags2B & kFlags2Extensions)) return false;
  if ((flags2A & kFlags2ListStyle) != (flags2B & kFlags2ListStyle)) return false;
  if ((flags2A & kFlags2RightToLeft) != (flags2B & kFlags2RightToLeft)) return false;
  if ((flagsA & kFlagsLists) != (flagsB & kFlagsLists)) return false;
  // The output falls back on the plain margins wherever an extension word is
  // not in use, and writes spacing for list definitions too.
  for (size_t offset : {L::kLeftMargin, L::kRightMargin, L::kFirstLineLeftMargin, L::kLineSpacing,
                        L::kSpacingAbove, L::kSpacingBelow, L::kJustification}) {
    if (a.Word(offset) != b.Word(offset)) return false;
  }
  if (respectHiddenFormulas) {
    if ((flagsA & kFlagsHidden) != (flagsB & kFlagsHidden)) return false;
    if ((flagsA & kFlagsHideFormula) != 0 || (flagsB & kFlagsHideFormula) != 0) return false;
  }
  if (a.length > L::kFixedSize && !ExtensionsEqual(a, b)) return false;
  return true;
}

}  // namespace

uint16_t FindEquivalentParagraphDefinitions(const BodyContext *body, bool respectHiddenFormulas,
                                            uint16_t *mapFrom, uint16_t *mapTo, size_t capacity) {
  if (body == nullptr || mapFrom == nullptr || mapTo == nullptr) return 0;
  if (capacity > kParagraphMapSize) capacity = kParagraphMapSize;
  Definition definitions[kParagraphMapSize];
  size_t collected = 0;
  for (const CDRecordNode *node = body->firstNode; node != nullptr && collected < kParagraphMapSize;
       node = node->next) {
    if (node->signature != CDPABDEFINITION || node->data == nullptr || node->length < L::kFixedSize) continue;
    const uint16_t length = ReadU16(node->data, 2);
    // A definition shorter than its fixed part, or longer than the record
    // the node holds, is not compared at all.
    if (length < L::kFixedSize || length > node->length) continue;
    definitions[collected].data = node->data;
    definitions[collected].length = length;
    ++collected;
  }
  uint16_t count = 0;
  for (size_t i = 0; i < collected; ++i) {
    for (size_t j = i + 1; j < collected && count < capacity; ++j) {
      if (!EqualLayout(definitions[i], definitions[j], respectHiddenFormulas)) continue;
      mapFrom[count] = definitions[j].Word(L::kId);
      mapTo[count] = definitions[i].Word(L::kId);
      ++count;
    }
  }
  return count;
}

}  // namespace corvel

// The engine calls this before it generates, when ConsolidatePABIDS= is on.
// The generation context names the chunk being generated (the state's own
// chunk) and its item, so the context alone leads to the records; the state is
// not needed here.
ZarnoStatus ConsolidateParagraphForXML(ChunkProcessState * /*state*/, XMLGenerationContext *context) {
  if (context == nullptr) return corvel::kOk;
  context->pabidMapCount = 0;
  ZarnoRTItem *item = context->chunk != nullptr && context->chunk->item != nullptr ? context->chunk->item
                                                                                    : context->item;
  if (item == nullptr || item->context == nullptr) return corvel::kOk;
  const bool respectHidden = (context->layoutOptions & corvel::kLayoutRespectHiddenFormulas) != 0;
  context->pabidMapCount = corvel::FindEquivalentParagraphDefinitions(
      item->context->cachedBody, respectHidden, context->pabidMapFrom, context->pabidMapTo, corvel::kPabidMapSlots);
  return corvel::kOk;
}
