/*
 * Parses style sheet text into a linked list of CSSRule objects, each holding a chain of
 * CSSSelector parts and its raw declaration text, matches those chains against parsed HTML nodes,
 * and loads linked style sheets from local files. A linked sheet goes from LoadLinkedStyleSheet
 * through ResolveStyleSheetPath, which confines the file to the allowed folder, to
 * LoadStyleSheetFile, whose StyleSheetPieces feeds the text piece by piece to ParseCSSText.
 * ParseCSSText appends rules to the list and builds each selector's chain with BuildChain. Empty
 * names share one static buffer, so names are released through FreeName rather than freed
 * directly.
 */
#include "import/css_rules.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "corvel/local_files.h"
#include "import/ascii_text.h"
#include "import/html_tree_search.h"
#include "import/import_memory.h"
#include "import/parsed_html_tree.h"
#include "import/style_properties.h"
#include "notes_standin.h"

using corvel::AsciiEqualNoCase;
using corvel::AsciiIsAlnum;
using corvel::AsciiIsAlpha;
using corvel::ImportFree;

namespace {

// Shared by every part whose name is empty; never freed.
char g_emptyName[1] = {'\0'};

// A null or zero-length name costs no allocation. Otherwise the result is a fresh copy of exactly
// `length` bytes, so the source need not be NUL-terminated; a failed copy yields null, which
// NewCSSSelector checks.
char *CopyNameOrShared(const char *name, size_t length) {
  if (name == nullptr || length == 0) return g_emptyName;
  return corvel::ImportStrndup(name, length);
}

// The shared empty buffer is not heap memory, so it is skipped; every other name came from
// ImportStrndup.
void FreeName(char *name) {
  if (name != g_emptyName) ImportFree(name);
}

// Blanks and line feeds separate rules; tabs and carriage returns count as
// blanks too, since style elements keep their source's tabs and line ends.
bool IsCSSSpace(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

// True whenever the attribute exists, even if it has no value; callers handle a null value
// themselves.
bool NodeHasClass(const ParsedHTMLNode *node, const ParsedHTMLAttribute **classAttribute) {
  *classAttribute = FindAttr(node, "class");
  return *classAttribute != nullptr;
}

// Matches one simple selector against one node. An empty element name matches any element. Strict
// matching compares the class with the whole attribute value, so "p.note" matches <p class="NOTE">
// but not <p class="note big">. Relaxed matching accepts only class-less parts, whatever class the
// node has.
bool MatchesOne(const CSSSelector *part, const ParsedHTMLNode *node, int relaxed) {
  if (!corvel::NodeIsElement(node)) return false;
  if (part->element != nullptr && part->element[0] != '\0' && !AsciiEqualNoCase(part->element, node->element)) {
    return false;
  }
  bool partHasClass = part->className != nullptr && part->className[0] != '\0';
  if (relaxed != 0) return !partHasClass;
  const ParsedHTMLAttribute *classAttribute = nullptr;
  // A node without a class attribute matches only a part without a class.
  if (!NodeHasClass(node, &classAttribute)) return !partHasClass;
  const char *value = classAttribute->value != nullptr ? classAttribute->value : "";
  // A class-less part matches in strict mode only when the node's class attribute is empty or
  // valueless.
  if (!partHasClass) return value[0] == '\0';
  return AsciiEqualNoCase(part->className, value);
}

}  // namespace

// A null or empty name becomes the shared empty name, so both name fields are never null after
// construction unless a copy failed.
CSSSelector::CSSSelector(const char *elementName, const char *classNameText, uint16_t selectorFlags)
    : element(CopyNameOrShared(elementName, elementName != nullptr ? std::strlen(elementName) : 0)),
      className(CopyNameOrShared(classNameText, classNameText != nullptr ? std::strlen(classNameText) : 0)),
      flags(selectorFlags),
      next(nullptr) {}

// Resetting to the shared empty name makes a second Clear, or a Delete after Clear, free nothing
// twice.
void CSSSelector::Clear() {
  if (element != nullptr) FreeName(element);
  if (className != nullptr) FreeName(className);
  element = g_emptyName;
  className = g_emptyName;
}

// Bit 0 of the flags also frees the object itself, which is only valid for objects created with
// new.
void CSSSelector::Delete(uint16_t deleteFlags) {
  Clear();
  if ((deleteFlags & 1) != 0) delete this;
}

// Each part must match the current node. With kNextIsParent the next part is tried on the direct
// parent only: "div p" (head p, next div) matches a p whose parent is a div, not one nested
// deeper. With neither flag the remaining parts are not checked and the match succeeds.
int CSSSelector::Matches(const ParsedHTMLNode *node, int relaxed) const {
  // The chain is followed part by part; only an ancestor part (which the CSS
  // parser never writes) needs to try several nodes, and it does so by
  // calling Matches on the rest of the chain for each ancestor.
  const CSSSelector *part = this;
  const ParsedHTMLNode *current = node;
  for (;;) {
    if (!MatchesOne(part, current, relaxed)) return 0;
    if (part->next == nullptr) return 1;
    if ((part->flags & kNextIsParent) != 0) {
      current = current->parent;
      if (current == nullptr) return 0;
      part = part->next;
      continue;
    }
    if ((part->flags & kNextIsAncestor) != 0) {
      for (const ParsedHTMLNode *ancestor = current->parent; ancestor != nullptr; ancestor = ancestor->parent) {
        if (part->next->Matches(ancestor, relaxed) != 0) return 1;
      }
      return 0;
    }
    return 1;
  }
}

CSSRule::CSSRule() : selector(nullptr), declarations(nullptr), declarationText(nullptr), next(nullptr) {}

// Null, empty or over-long text, or a failed copy, leaves the rule's current text in place. The
// parsed properties are freed because they belonged to the old text.
void CSSRule::SetDeclarations(const char *text, size_t length) {
  if (text == nullptr || length == 0 || length > kMaxDeclarationText) return;
  char *copy = corvel::ImportStrndup(text, length);
  if (copy == nullptr) return;
  ImportFree(declarationText);
  declarationText = copy;
  FreeStyleProps(declarations);
  declarations = nullptr;
}

// Walks to the end of the list each call, so appending is linear in the list's length.
void CSSRule::Append(CSSRule *rule) {
  if (rule == nullptr) return;
  CSSRule *last = this;
  while (last->next != nullptr) last = last->next;
  last->next = rule;
}

// Frees the whole chain through its next pointers, then the text and parsed properties.
void CSSRule::Clear() {
  while (selector != nullptr) {
    CSSSelector *following = selector->next;
    selector->Delete(1);
    selector = following;
  }
  ImportFree(declarationText);
  declarationText = nullptr;
  FreeStyleProps(declarations);
  declarations = nullptr;
}

void CSSRule::Delete(uint16_t deleteFlags) {
  Clear();
  if ((deleteFlags & 1) != 0) delete this;
}

// Non-element nodes never match; a rule without a chain applies to every element.
int CSSRule::AppliesTo(const ParsedHTMLNode *node, int relaxed) const {
  if (!corvel::NodeIsElement(node)) return 0;
  if (selector == nullptr) return 1;
  return selector->Matches(node, relaxed);
}

// Returns position unchanged, with an empty output, unless it is at a letter. The whole identifier
// is always passed over but at most outputSize - 1 characters are kept: "media screen" with
// outputSize 4 gives "med" and returns the blank.
const char *GetCSSIdent(const char *position, const char *textStart, size_t length, char *output,
                        size_t outputSize) {
  const char *end = textStart + length;
  if (outputSize > 0) output[0] = '\0';
  if (position >= end || !AsciiIsAlpha(static_cast<unsigned char>(*position))) return position;
  size_t written = 0;
  while (position < end && AsciiIsAlnum(static_cast<unsigned char>(*position))) {
    if (written + 1 < outputSize) output[written++] = *position;
    ++position;
  }
  if (outputSize > 0) output[written] = '\0';
  return position;
}

const char *BypassCSSWhitespace(const char *position, const char *textStart, size_t length) {
  const char *end = textStart + length;
  while (position < end && IsCSSSpace(*position)) ++position;
  return position;
}

// The character at position itself is not examined. The scan ends after the first ';' or after the
// first '}' following a '{', without nesting: "@media x { p { } }" ends after the inner '}', and
// ParseCSSText then passes over the remaining '}'.
const char *ByPassCSSStatement(const char *position, const char *textStart, size_t length) {
  const char *end = textStart + length;
  if (position >= end) return end;
  for (const char *p = position + 1; p < end; ++p) {
    if (*p == ';') return p + 1;
    if (*p == '{') {
      for (const char *q = p + 1; q < end; ++q) {
        if (*q == '}') return q + 1;
      }
      return end;
    }
  }
  return end;
}

namespace corvel {

// Names are copied by length rather than through the constructor, so the pieces may point into
// unterminated source text. A failed copy frees the half-built part.
CSSSelector *NewCSSSelector(const char *element, size_t elementLength, const char *className,
                            size_t classLength, uint16_t flags) {
  auto *part = new (std::nothrow) CSSSelector(nullptr, nullptr, flags);
  if (part == nullptr) return nullptr;
  part->element = CopyNameOrShared(element, elementLength);
  part->className = CopyNameOrShared(className, classLength);
  if (part->element == nullptr || part->className == nullptr) {
    part->Delete(1);
    return nullptr;
  }
  return part;
}

// Frees each rule together with its selector chain and text.
void FreeCSSRuleList(CSSRule *rules) {
  while (rules != nullptr) {
    CSSRule *next = rules->next;
    rules->Delete(1);
    rules = next;
  }
}

namespace {

const char *FindChar(const char *from, const char *end, char c) {
  for (const char *p = from; p < end; ++p) {
    if (*p == c) return p;
  }
  return nullptr;
}

// Builds the chain of one selector text ("div p.note", "a:link"): simple
// selectors separated by blanks, each an element name, a class after "." and
// a passed-over ":link"; the last one heads the chain. Null with *failed
// clear when the text names nothing.
CSSSelector *BuildChain(const char *text, const char *end, bool *failed) {
  *failed = false;
  // Each new part is pushed in front, so the last simple selector heads the chain: "div p.note"
  // gives p.note, then div. Every part gets kNextIsParent.
  CSSSelector *head = nullptr;
  const char *p = text;
  while (p < end) {
    while (p < end && IsCSSSpace(*p)) ++p;
    if (p >= end) break;
    const char *element = p;
    while (p < end && AsciiIsAlnum(static_cast<unsigned char>(*p))) ++p;
    size_t elementLength = static_cast<size_t>(p - element);
    const char *className = nullptr;
    size_t classLength = 0;
    if (p < end && *p == '.') {
      ++p;
      className = p;
      while (p < end && AsciiIsAlnum(static_cast<unsigned char>(*p))) ++p;
      classLength = static_cast<size_t>(p - className);
    }
    // ":link", and anything else up to the next blank (a second class), is passed over.
    while (p < end && !IsCSSSpace(*p)) ++p;
    // A piece with neither name nor class, such as ":link" alone, adds no part.
    if (elementLength == 0 && classLength == 0) continue;
    CSSSelector *part = NewCSSSelector(element, elementLength, className, classLength, CSSSelector::kNextIsParent);
    // On allocation failure the parts built so far are freed and *failed tells the caller apart
    // from an empty selector.
    if (part == nullptr) {
      *failed = true;
      while (head != nullptr) {
        CSSSelector *following = head->next;
        head->Delete(1);
        head = following;
      }
      return nullptr;
    }
    part->next = head;
    head = part;
  }
  return head;
}

// Letters, digits, blanks, '.' and the colon of ":link" (case ignored) are accepted; any other
// character, such as '#', '>' or '[', makes the parser drop the selector.
bool IsSelectorChar(const char *p, const char *end) {
  char c = *p;
  if (AsciiIsAlnum(static_cast<unsigned char>(c)) || IsCSSSpace(c) || c == '.') return true;
  return c == ':' && end - p >= 5 && AsciiEqualNoCaseN(p, ":link", 5);
}

void FreeChain(CSSSelector *chain) {
  while (chain != nullptr) {
    CSSSelector *following = chain->next;
    chain->Delete(1);
    chain = following;
  }
}

}  // namespace

// Rules are appended after any already on the list. Null arguments yield kOk with nothing parsed.
// On kStatusNoMemory the rules appended before the failure stay on the list.
ZarnoStatus ParseCSSText(CSSRule **rules, const char *text, size_t length) {
  if (rules == nullptr || text == nullptr) return kOk;
  CSSRule *tail = *rules;
  while (tail != nullptr && tail->next != nullptr) tail = tail->next;

  const char *const start = text;
  const char *const end = text + length;
  const char *pos = start;
  while (pos < end) {
    pos = BypassCSSWhitespace(pos, start, length);
    if (pos >= end) break;
    char c = *pos;
    // An id selector is passed over up to a blank, comma or '}'.
    if (c == '#') {
      while (pos < end && *pos != ' ' && *pos != ',' && *pos != '}') ++pos;
      continue;
    }
    if (c == ',' || c == '}') {
      ++pos;
      continue;
    }
    // pos is left on the comment's closing '*', and the '*' and '/' are then passed over one at a
    // time as stray characters; an unclosed comment ends the text.
    if (c == '/') {
      if (pos + 1 < end && pos[1] == '*') {
        const char *close = nullptr;
        for (const char *p = pos + 2; p + 1 < end; ++p) {
          if (p[0] == '*' && p[1] == '/') {
            close = p;
            break;
          }
        }
        pos = close != nullptr ? close : end;
      } else {
        ++pos;
      }
      continue;
    }
    if (c == '<' && pos + 1 < end && pos[1] == '!') {
      // An HTML comment wrapper; everything inside it is passed over.
      const char *close = nullptr;
      for (const char *p = pos + 1; p + 1 < end; ++p) {
        if (p[0] == '-' && p[1] == '>') {
          close = p + 1;
          break;
        }
      }
      pos = close != nullptr ? close : end;
      continue;
    }
    // The at-rule's name is read only to move past it; the statement or first block that follows
    // is skipped.
    if (c == '@') {
      char name[128];
      const char *afterName = GetCSSIdent(pos + 1, start, length, name, sizeof name);
      pos = ByPassCSSStatement(afterName, start, length);
      continue;
    }
    // A body with no selector before it is passed over up to '}', which the '}' case then
    // consumes, or past a '>'.
    if (c == '{') {
      const char *p = pos + 1;
      while (p < end && *p != '}' && *p != '>') ++p;
      pos = (p < end && *p == '>') ? p + 1 : p;
      continue;
    }
    if (!AsciiIsAlpha(static_cast<unsigned char>(c)) && c != '.') {
      ++pos;
      continue;
    }

    // A selector group: each selector gets its own rule with the group's
    // declaration text. The group ends at the rule's body (whose text is no
    // selector) or at a dropped selector.
    bool dropped = false;
    while (pos < end && *pos != '{' && !dropped) {
      const char *selectorStart = pos;
      while (pos < end && *pos != ',' && *pos != '{' && IsSelectorChar(pos, end)) {
        ++pos;
      }
      // A selector that stops on any other character, or at the end, is dropped with the rest of
      // its group. Rules already made for earlier selectors of the group stay: "p, a > b { x }"
      // keeps a rule for p with " x" and drops "a > b" and the body.
      if (pos >= end || (*pos != ',' && *pos != '{')) {
        dropped = true;
        while (pos < end && *pos != ',' && *pos != '{' && *pos != '}') ++pos;
        if (pos < end && *pos == '{') {
          const char *close = FindChar(pos + 1, end, '}');
          pos = close != nullptr ? close + 1 : end;
        } else if (pos < end && *pos == ',') {
          ++pos;
        }
        break;
      }
      bool failed = false;
      CSSSelector *chain = BuildChain(selectorStart, pos, &failed);
      // The rules already appended stay on the list.
      if (failed) return kStatusNoMemory;
      // Blank selector text such as ", ," gives no chain and no rule.
      if (chain != nullptr) {
        // Every selector of the group finds the same body; without a closing '}' the rest of the
        // text is abandoned.
        const char *open = FindChar(pos, end, '{');
        const char *close = open != nullptr ? FindChar(open + 1, end, '}') : nullptr;
        if (close == nullptr) {
          FreeChain(chain);
          pos = end;
          break;
        }
        const char *bodyEnd = close;
        while (bodyEnd > open + 1 && IsCSSSpace(bodyEnd[-1])) --bodyEnd;
        auto *rule = new (std::nothrow) CSSRule();
        if (rule == nullptr) {
          FreeChain(chain);
          return kStatusNoMemory;
        }
        rule->selector = chain;
        // An empty body leaves declarationText null, and CSSRuleIndex then files no such rule.
        rule->SetDeclarations(open + 1, static_cast<size_t>(bodyEnd - (open + 1)));
        if (tail == nullptr) {
          *rules = rule;
        } else {
          tail->next = rule;
        }
        tail = rule;
      }
      // After the '{' the body text is scanned as a selector; it stops at a character such as ':'
      // or '}', which drops it and ends the group.
      ++pos;  // the "," or the "{"
    }
  }
  return kOk;
}

namespace {

constexpr size_t kPathCapacity = 4096;

// A reference that names another host or a scheme ("http:", "//host/x.css",
// "\\server\share"): never fetched. A one-letter scheme is a drive letter.
bool IsRemoteReference(const char *href) {
  // Two leading separators, in either direction, name another host.
  if ((href[0] == '/' || href[0] == '\\') && (href[1] == '/' || href[1] == '\\')) return true;
  const char *p = href;
  while (AsciiIsAlnum(static_cast<unsigned char>(*p)) || *p == '+' || *p == '-' || *p == '.') ++p;
  return *p == ':' && p - href > 1 && AsciiIsAlpha(static_cast<unsigned char>(href[0]));
}

bool IsDrivePath(const char *path) {
  return AsciiIsAlpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
}

// Resolves "." and ".." of an absolute path with '/' separators in place;
// false when ".." would climb above the root.
bool NormalisePath(char *path) {
  // Works in a separate buffer, collapsing repeated slashes: "/a/./b/../c//d" becomes "/a/c/d". A
  // result that fills the buffer fails, an empty result becomes "/", and a relative input gets a
  // leading '/'.
  char result[kPathCapacity];
  size_t length = 0;
  const char *p = path;
  while (*p != '\0') {
    while (*p == '/') ++p;
    if (*p == '\0') break;
    const char *segment = p;
    while (*p != '\0' && *p != '/') ++p;
    size_t segmentLength = static_cast<size_t>(p - segment);
    if (segmentLength == 1 && segment[0] == '.') continue;
    if (segmentLength == 2 && segment[0] == '.' && segment[1] == '.') {
      if (length == 0) return false;
      while (length > 0 && result[length - 1] != '/') --length;
      if (length > 0) --length;
      continue;
    }
    if (length + 1 + segmentLength >= sizeof result) return false;
    result[length++] = '/';
    std::memcpy(result + length, segment, segmentLength);
    length += segmentLength;
  }
  if (length == 0) result[length++] = '/';
  result[length] = '\0';
  std::memcpy(path, result, length + 1);
  return true;
}

// Byte-exact prefix test that also needs a '/' after the prefix, so "/data2" is not below "/data"
// and the folder itself is not below itself; the folder's trailing slashes are ignored, and "/"
// holds every absolute path.
bool IsBelowFolder(const char *path, const char *folder) {
  size_t folderLength = std::strlen(folder);
  while (folderLength > 1 && folder[folderLength - 1] == '/') --folderLength;
  if (std::strncmp(path, folder, folderLength) != 0) return false;
  return folderLength == 1 || path[folderLength] == '/';
}

bool CopyWithSlashes(char *out, size_t capacity, const char *a, const char *b) {
  // A '/' joins the two parts only when b is given and a is non-empty; truncation fails, and
  // backslashes become '/'.
  int n = std::snprintf(out, capacity, "%s%s%s", a, (b != nullptr && a[0] != '\0') ? "/" : "", b != nullptr ? b : "");
  if (n < 0 || static_cast<size_t>(n) >= capacity) return false;
  for (char *p = out; *p != '\0'; ++p) {
    if (*p == '\\') *p = '/';
  }
  return true;
}

// The local file a reference names, confined to the allowed folder (after
// resolving "..", and again after resolving symbolic links); false when there
// is none.
bool ResolveStyleSheetPath(const char *href, const corvel::LinkedStyleSheetSettings &settings,
                           char (&resolved)[kPathCapacity]) {
  // Without an allowed folder no reference resolves.
  if (settings.allowedFolder == nullptr || settings.allowedFolder[0] == '\0') return false;
  if (href[0] == '\0' || IsRemoteReference(href) || IsDrivePath(href)) return false;
  char candidate[kPathCapacity];
  // An absolute reference is used as it stands; a relative one is joined to basePath, which must
  // itself be absolute.
  if (href[0] == '/' || href[0] == '\\') {
    if (!CopyWithSlashes(candidate, sizeof candidate, href, nullptr)) return false;
  } else {
    const char *base = settings.basePath;
    if (base == nullptr || (base[0] != '/' && base[0] != '\\')) return false;
    if (!CopyWithSlashes(candidate, sizeof candidate, base, href)) return false;
  }
  char folder[kPathCapacity];
  if (!CopyWithSlashes(folder, sizeof folder, settings.allowedFolder, nullptr) || folder[0] != '/') return false;
  // Both are normalised first, so ".." in the reference cannot climb out of the folder by text
  // alone.
  if (!NormalisePath(candidate) || !NormalisePath(folder)) return false;
  if (!IsBelowFolder(candidate, folder)) return false;

  char realFolder[PATH_MAX];
  char realCandidate[PATH_MAX];
  // realpath resolves symbolic links and fails when the file or folder does not exist; the second
  // check keeps a link from leading outside the folder.
  if (realpath(folder, realFolder) == nullptr || realpath(candidate, realCandidate) == nullptr) return false;
  if (!IsBelowFolder(realCandidate, realFolder)) return false;
  if (std::strlen(realCandidate) >= kPathCapacity) return false;
  std::strcpy(resolved, realCandidate);
  return true;
}

// Feeds a style sheet to the CSS parser in pieces, as the linked-sheet reader
// does: tabs and line ends become blanks, runs of blanks collapse to one,
// comments are dropped, and each piece ends after a "}" (one inside a comment
// too, which then ends the comment) or at a blank once 2,000 characters are
// held. A stretch that fills the buffer without either is cut there.
class StyleSheetPieces {
 public:
  // The list pointer is kept, not owned; each flushed piece appends rules to it.
  explicit StyleSheetPieces(CSSRule **rules) : rules_(rules) {}

  ZarnoStatus Add(int c) {
    if (inComment_) {
      bool closes = afterStar_ && c == '/';
      afterStar_ = c == '*';
      if (closes) inComment_ = false;
      if (c == '}') return Flush();
      return kOk;
    }
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    if (pendingSlash_) {
      pendingSlash_ = false;
      if (c == '*') {
        inComment_ = true;
        afterStar_ = false;
        return kOk;
      }
      ZarnoStatus status = Put('/');
      if (status != kOk) return status;
    }
    if (c == '/') {
      pendingSlash_ = true;
      return kOk;
    }
    return Put(static_cast<char>(c));
  }

  // A held '/' is emitted before the remaining text is parsed; an empty buffer parses nothing.
  ZarnoStatus Finish() {
    if (pendingSlash_) {
      pendingSlash_ = false;
      ZarnoStatus status = Put('/');
      if (status != kOk) return status;
    }
    return length_ > 0 ? Flush() : kOk;
  }

 private:
  // A blank after a blank is dropped. Flushing once length reaches sizeof buffer_ - 1 keeps the
  // 2048-byte buffer from overflowing.
  ZarnoStatus Put(char c) {
    if (c == ' ') {
      if (lastBlank_) return kOk;
      lastBlank_ = true;
    } else {
      lastBlank_ = false;
    }
    buffer_[length_++] = c;
    if (c == '}' || (length_ > 2000 && c == ' ') || length_ >= sizeof buffer_ - 1) return Flush();
    return kOk;
  }

  // All state is reset, including comment state, so the next piece starts fresh; the parse status
  // is returned.
  ZarnoStatus Flush() {
    ZarnoStatus status = corvel::ParseCSSText(rules_, buffer_, length_);
    length_ = 0;
    inComment_ = false;
    afterStar_ = false;
    lastBlank_ = false;
    pendingSlash_ = false;
    return status;
  }

  CSSRule **rules_;
  char buffer_[2048];
  size_t length_ = 0;
  bool inComment_ = false;
  bool afterStar_ = false;
  bool lastBlank_ = false;
  bool pendingSlash_ = false;
};

}  // namespace

ZarnoStatus LoadStyleSheetFile(CSSRule **rules, const char *path) {
  std::string text;
  // At most kMaxStyleSheetBytes are read; a refused file is logged, and any result other than
  // kRead gives kStatusNotFound.
  const LocalFileRead read = ReadLocalFile(path, kMaxStyleSheetBytes, &text);
  if (read == LocalFileRead::kRefused) {
    NotesLogMessage("HTML import: the linked style sheet '%s' is not a regular file of at most %u bytes; not read", 0,
                    path, static_cast<unsigned>(kMaxStyleSheetBytes));
  }
  if (read != LocalFileRead::kRead) return kStatusNotFound;
  StyleSheetPieces pieces(rules);
  ZarnoStatus status = kOk;
  // Bytes are passed as unsigned char so Add never sees a negative value; feeding stops at the
  // first failing status.
  for (size_t i = 0; status == kOk && i < text.size(); ++i) status = pieces.Add(static_cast<unsigned char>(text[i]));
  if (status == kOk) status = pieces.Finish();
  return status;
}

ZarnoStatus LoadLinkedStyleSheet(CSSRule **rules, const ParsedHTMLNode *link,
                                 const LinkedStyleSheetSettings &settings) {
  char *href = FindAttrValue(link, "href");
  char *rel = FindAttrValue(link, "rel");
  ZarnoStatus status = kStatusNotFound;
  // A rel other than "stylesheet" succeeds without reading anything; a missing rel counts as a
  // style sheet, and a missing href gives kStatusNotFound.
  if (rel != nullptr && !AsciiEqualNoCase(rel, "stylesheet")) {
    status = kOk;
  } else if (href != nullptr) {
    const char *reference = href;
    // Skipping five characters leaves the reference absolute: "../../css/a.css" becomes
    // "/css/a.css".
    if (settings.fckEditor && std::strncmp(reference, "../../", 6) == 0) reference += 5;
    char path[kPathCapacity];
    if (ResolveStyleSheetPath(reference, settings, path)) status = LoadStyleSheetFile(rules, path);
  }
  // Both attribute values are freed here.
  ImportFree(href);
  ImportFree(rel);
  return status;
}

// The same confinement as for linked sheets applies; *path is left untouched on failure.
bool ResolveLocalResourcePath(const char *reference, const LinkedStyleSheetSettings &settings, std::string *path) {
  char resolved[kPathCapacity];
  if (reference == nullptr || path == nullptr || !ResolveStyleSheetPath(reference, settings, resolved)) return false;
  *path = resolved;
  return true;
}

}  // namespace corvel
