// CSS rules of the HTML import: style elements, linked style sheets and the
// preloaded style sheet become a list of rules, each with a chain of simple
// selectors and its declaration text. The grammar is small: element and
// class selectors, descendant chains written with blanks, selector groups and
// comments; id, attribute and other pseudo-class selectors and at-rules are
// passed over. Text lengths are size_t, so a style sheet of any size is read
// whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "corvel/status.h"

struct ParsedHTMLNode;
struct StylePropertyList;
namespace corvel {
class CSSRuleIndex;
}

// One simple selector of a chain. The chain starts with the rightmost simple
// selector of the source (the one that matches the node itself); next leads
// towards the ancestors.
class CSSSelector {
 public:
  // The next part must match the node's parent.
  static constexpr uint16_t kNextIsParent = 1;
  // The next part must match some ancestor (the CSS parser writes only kNextIsParent).
  static constexpr uint16_t kNextIsAncestor = 2;

  // Non-empty names are copied, empty or null ones share one empty text.
  // When a copy cannot be made the name is left null: use corvel::NewCSSSelector,
  // which checks for that.
  CSSSelector(const char *element, const char *className, uint16_t flags);
  // Frees the names the part owns.
  void Clear();
  // Clear, then delete the part when bit 0 of flags is set.
  void Delete(uint16_t flags);
  // 1 when the node matches this part and, by the flags, the rest of the chain.
  int Matches(const ParsedHTMLNode *node, int relaxed) const;

  char *element;    // element name to match; empty: any element
  char *className;  // class to match; empty: in strict matching, the node must have no class
  uint16_t flags;
  CSSSelector *next;  // owned by the rule, freed with it
};

// One rule of a rule list.
class CSSRule {
 public:
  // Declaration texts longer than this are not stored.
  static constexpr size_t kMaxDeclarationText = 4096;

  CSSRule();
  // Replaces the declaration text by a copy of length characters; does
  // nothing for no text, length 0 or a length above kMaxDeclarationText.
  void SetDeclarations(const char *text, size_t length);
  // Appends rule after the last rule of the list that starts at this rule.
  void Append(CSSRule *rule);
  // Frees the selector chain, the declaration text and the parsed declarations.
  void Clear();
  // Clear, then delete the rule when bit 0 of flags is set.
  void Delete(uint16_t flags);
  // 1 when the rule applies to the node: an element, matched by the chain (a
  // rule without a chain applies to every element).
  int AppliesTo(const ParsedHTMLNode *node, int relaxed) const;

  CSSSelector *selector;            // owned chain
  StylePropertyList *declarations;  // parsed on first use; owned
  char *declarationText;            // owned
  CSSRule *next;
  // On the first rule of a list: the list's rules filed for look-ups, made
  // on the first look-up; owned.
  corvel::CSSRuleIndex *index;
};

// When the character at position is a letter, copies letters and digits into
// output (at most outputSize - 1, then a NUL) and returns the position after
// those it took; otherwise writes an empty output and returns position.
const char *GetCSSIdent(const char *position, const char *textStart, size_t length, char *output,
                        size_t outputSize);

// The first position at or after position, within the text, that is not white space.
const char *BypassCSSWhitespace(const char *position, const char *textStart, size_t length);

// Skips an at-rule: looks at the characters after position; a ";" ends it (the
// result is the position after it); a "{" skips to the first "}" after it (the
// result is the position after that "}"); the end of the text ends it too.
const char *ByPassCSSStatement(const char *position, const char *textStart, size_t length);

namespace corvel {

// A new selector part, or null when memory runs out. Names are taken up to
// their lengths.
CSSSelector *NewCSSSelector(const char *element, size_t elementLength, const char *className,
                            size_t classLength, uint16_t flags);

// Parses CSS text and appends its rules at the end of *rules. 0, or 263 when
// memory ran out (the rules read before stay in the list).
ZarnoStatus ParseCSSText(CSSRule **rules, const char *text, size_t length);

// Deletes every rule of a list, first to last.
void FreeCSSRuleList(CSSRule *rules);

// Where linked style sheets may come from.
struct LinkedStyleSheetSettings {
  // Style sheets are read only from files below this folder; null or empty
  // means no local style sheet is read at all. Remote references are never
  // fetched.
  const char *allowedFolder;
  // The folder relative references resolve against; must be absolute.
  const char *basePath;
  // The editor is FCKeditor: its "../../x.css" references mean "/x.css".
  bool fckEditor;
};

// The local file a reference of the HTML names (a style sheet, a picture),
// confined as linked style sheets are: below the allowed folder after ".."
// and symbolic links are resolved, never a remote reference. False when
// there is none.
bool ResolveLocalResourcePath(const char *reference, const LinkedStyleSheetSettings &settings, std::string *path);

// Loads the style sheet a link element names into *rules. 0 when loaded or
// when the link is no style sheet; 259 when no local file below the allowed
// folder results or it cannot be opened (remote references included); 263
// when memory runs out.
ZarnoStatus LoadLinkedStyleSheet(CSSRule **rules, const ParsedHTMLNode *link,
                                 const LinkedStyleSheetSettings &settings);

// Reads a style sheet file into *rules the way linked sheets are read: tabs
// and line ends become blanks, runs of blanks one blank, comments are
// dropped, and the text goes to the CSS parser in pieces ending at "}". 259
// when the file cannot be opened, or is no regular file of at most
// kMaxStyleSheetBytes (that refusal is logged).
constexpr size_t kMaxStyleSheetBytes = size_t{1} << 20;
ZarnoStatus LoadStyleSheetFile(CSSRule **rules, const char *path);

}  // namespace corvel
