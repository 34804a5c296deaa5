// Applying a parsed paragraph string to a paragraph definition, as the HTML
// import does for each new paragraph style: the fields the string named are
// set, shifts are added, list kinds set or cleared, and with the implied
// switch the implied changes follow (a plain margin also sets the offset
// form, a new list indents a quarter inch). The definition grows to its full
// 90-byte form.
#pragma once

#include <cstdint>

namespace corvel {

// What a paragraph string parsed into: the template (90-byte definition),
// the six flag words (flags to add and remove, second flags to add and
// remove, third flags to add and remove), the list kinds to set and to clear,
// the four shifts (left offset, right offset, left percent, right percent;
// twips or percent, signed) and the 21 given-markers. The implied switch may
// change the template, the words and the markers, as the rules say.
struct ParagraphUpdate {
  uint8_t *templateDefinition;
  uint16_t *words;  // 6 entries
  uint32_t listSet;
  uint32_t listClear;
  int32_t shifts[4];
  int *markers;  // 21 entries
};

// Changes the 90-byte definition in place.
void UpdateImportParagraph(uint8_t *definition, ParagraphUpdate &update, bool implied, bool expand);

// The standard definition an import starts from: id 1, left and first-line
// margin 1,440, right 0, no tabs, first tab 720, flags 0x0100, extension
// words 1,172, 1,440, 0, 1,440, 0, 0, 100.
void StandardImportDefinition(uint8_t *definition);

}  // namespace corvel
