// Paragraph definitions of equal layout, so that the output can render
// paragraphs that look alike with one style.
#pragma once

#include <cstddef>
#include <cstdint>

struct BodyContext;

namespace corvel {

// At most this many definitions are compared and this many pairs recorded.
constexpr size_t kParagraphMapSize = 256;

// Walks the body's records and pairs each paragraph definition (0xFF82) with
// every earlier one of equal layout in every attribute the output renders:
// mapFrom[k] is the later id, mapTo[k] the earlier one. Definitions with
// hide-when formulas are never paired when `respectHiddenFormulas` is set.
// Returns the number of pairs, at most `capacity` and kParagraphMapSize.
uint16_t FindEquivalentParagraphDefinitions(const BodyContext *body, bool respectHiddenFormulas,
                                            uint16_t *mapFrom, uint16_t *mapTo, size_t capacity);

}  // namespace corvel
