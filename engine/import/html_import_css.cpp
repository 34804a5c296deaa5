// The walk's doors to the CSS rules: style element text, linked style
// sheets and the layer test.
#include "corvel/html_import.h"
#include "corvel/property_string.h"
#include "import/ascii_text.h"
#include "import/css_rules.h"
#include "import/style_lookup.h"

using namespace corvel;

// Null or empty text adds no rules and counts as success. Parsed rules join the document's rule
// list, which the layer test reads and the import frees once it is done.
ZarnoStatus ParseAndLoadCSS(HTMLImportState *state, void * /*holder*/, const char *text, size_t length) {
  if (state == nullptr || text == nullptr || length == 0) return kOk;
  return ParseCSSText(&state->documentRules, text, length);
}

ZarnoStatus ImportHTMLStylesheet(ChunkProcessState * /*engine*/, HTMLImportState *state, ParsedHTMLNode *link,
                                 const void * /*unused*/) {
  if (state == nullptr || link == nullptr) return kStatusArgument;
  // An editor named "FCKeditor" (in any case) in the VortEditor= option is passed to the sheet
  // loader as a flag, with the resource folder and base path.
  char editor[64] = {};
  bool fckEditor = ExtractProperty(state->importOptions, "VortEditor=", editor) != 0 &&
                   AsciiEqualNoCase(editor, "FCKeditor");
  LinkedStyleSheetSettings settings{state->resourceFolder, state->basePath, fckEditor};
  return LoadLinkedStyleSheet(&state->documentRules, link, settings);
}

// 0 for a null state or node; otherwise the node is tested against both the document's rules and
// the second rule list.
int HasLayerElements(HTMLImportState *state, ParsedHTMLNode *node) {
  if (state == nullptr || node == nullptr) return 0;
  return HasLayerStyle(node, state->documentRules, state->secondRules);
}
