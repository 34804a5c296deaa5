// The style rules of a generation: the CSS rule (or pardef element) of a
// paragraph definition, the border rules of table cells, and the opening and
// closing markup of every font the text uses.
//
// The prologue of the record walk (xml_writers.h) makes them once per
// generation and keeps them in the context until it is released; the
// paragraph, list and table writers read them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "corvel/xml_generation.h"

class CDRecordNode;

namespace corvel {

// Room of a rule text; every rule is built within it.
constexpr size_t kRuleTextSize = 4096;
// Longest list-bullet image URL (escaped) written into a rule; a longer one is
// left out and the rule names the bullet type alone.
constexpr size_t kMaxBulletURLLength = 2048;

// What a paragraph rule depends on besides its definition.
struct ParagraphRuleSetting {
  uint16_t tableDepth = 0;       // tables open at the definition's place
  // The left and right edges, in twips from the page's left edge, of the
  // table cell the definition stands in (the last cell met at its table
  // depth); both 0 outside tables. The margins a definition stores are
  // measured from the page's edge: in a cell they are written as margins
  // inside the cell, so that the browser keeps the cell at its width.
  uint16_t cellLeft = 0;
  uint16_t cellRight = 0;
  // In and out: a list-bullet image was used by an earlier definition of the
  // same style sheet; later list rules then reset the image.
  bool imageUsed = false;
};

// The CSS rule of a paragraph definition (HTML and XHTML; only the
// declarations when styles are inline) or its pardef element (the XML
// vocabulary), written into `rule` (`capacity` bytes, NUL-terminated).
// Remembers bulleted and numbered definitions for the list writer and sets
// `forceDirection` for a right-to-left definition. False, with an empty
// rule, for a node that is no paragraph definition.
bool BuildParagraphRule(XMLGenerationContext *context, CDRecordNode *definition, ParagraphRuleSetting *setting,
                        char *rule, size_t capacity);

// ---- Border rules of table cells ---------------------------------------------

// Border widths of one cell in pixels.
struct BorderWidths {
  uint16_t top = 0;
  uint16_t right = 0;
  uint16_t bottom = 0;
  uint16_t left = 0;
};

// The widths of a table cell record (164, 208): its 4-bit border word when
// its flags say so, else its 2-bit border byte. False for another record or
// one too short.
bool CellBorderWidths(const CDRecordNode *cell, BorderWidths *widths);

// The class that names the border rule of these widths: "brdr" and the four
// widths top, right, bottom, left ("brdr1101"); when a width has two digits
// the four are separated by '_' ("brdr12_1_1_1"), so that no two sets of
// widths share a class. The table writer writes this class; the style sheet
// holds its rule.
void BorderRuleClassName(const BorderWidths &widths, char *buffer, size_t capacity);

// The declarations of the border rule ("border:1px solid black", or each
// side), without selector and braces.
void BorderRuleDeclarations(const BorderWidths &widths, char *buffer, size_t capacity);

// The entry of `borderRules` stored for these widths, or -1. With styles
// inline the entry holds the declarations; the style sheet writes a rule for
// every set of widths it meets, also for those it could not store, whose
// declarations the table writer then takes from BorderRuleDeclarations.
int FindBorderRule(const XMLGenerationContext *context, const BorderWidths &widths);

// ---- Markup of the fonts ------------------------------------------------------

// The opening markup and the closing tags of one font of the text, made once
// per generation. Held by the context (never by the item, whose own style
// mappings a rendering leaves alone); each text is owned and whole.
struct GenerationFontMapping {
  uint8_t fontId[4] = {};
  char *opening = nullptr;
  char *closing = nullptr;
  GenerationFontMapping *next = nullptr;
};

// The mapping of a font id, NULL when none was made.
const GenerationFontMapping *FindFontMapping(const XMLGenerationContext *context, const uint8_t *fontId);

// Frees the context's font mappings (the context's release calls it).
void ReleaseFontMappings(XMLGenerationContext *context);

}  // namespace corvel
