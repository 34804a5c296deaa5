// Lists in the walk: the ordered and unordered lists that bulleted and
// numbered paragraphs open, their nesting by first-line margin, and the list
// items.
#include <cstring>

#include "corvel/body_context.h"
#include "corvel/cd_records.h"
#include "corvel/html_text.h"
#include "corvel/xml_stack.h"
#include "corvel/xml_writers.h"
#include "paragraph_support.h"

namespace corvel {

namespace {

// The first-line left margin decides nesting: a larger margin than the open list's puts the
// paragraph deeper, a smaller one shallower.
uint16_t FirstLine(const CDRecordNode *definition) {
  return NodeWord(definition, CDPabDefinitionLayout::kFirstLineLeftMargin);
}
uint16_t IdOf(const CDRecordNode *definition) { return NodeWord(definition, CDPabDefinitionLayout::kId); }
// The 0x1000 flag bit chooses an ordered list; a null definition counts as a bulleted one.
bool IsNumbered(const CDRecordNode *definition) {
  return definition != nullptr && (NodeWord(definition, CDPabDefinitionLayout::kFlags) & 0x1000) != 0;
}

// The depth is clamped to kMaxListDepth so the read stays inside the definition stack; no open
// list gives null.
CDRecordNode *Top(const XMLGenerationContext *context) {
  if (context->listDepth == 0) return nullptr;
  size_t level = context->listDepth <= kMaxListDepth ? context->listDepth : kMaxListDepth;
  return context->listDefinitionStack[level - 1];
}

bool IsListClosing(const char *text) {
  return text != nullptr && (std::strcmp(text, "</ol>") == 0 || std::strcmp(text, "</ul>") == 0);
}

// The value of the rule's "list-style-type: " declaration (up to its ';'),
// or an empty text.
void ListStyleType(const char *rule, char *type, size_t capacity) {
  // The result is empty when there is no rule, no declaration, or a value too long for `capacity`.
  // The value ends at ';', blank, '}' or '"'. Example: "list-style-type: upper-roman; " gives
  // "upper-roman", which needs 12 of 32 bytes.
  type[0] = '\0';
  if (rule == nullptr) return;
  const char *declaration = std::strstr(rule, "list-style-type: ");
  if (declaration == nullptr) return;
  const char *value = declaration + std::strlen("list-style-type: ");
  size_t length = std::strcspn(value, "; }\"");
  if (length + 1 > capacity) return;
  std::memcpy(type, value, length);
  type[length] = '\0';
}

// The HTML type attribute of an ordered list for a CSS list type.
const char *TypeAttribute(const char *type) {
  // Any other type, the empty one included, gives no attribute.
  struct Pair {
    const char *css;
    const char *attribute;
  };
  static const Pair kPairs[] = {{"decimal", " type=\"1\""},      {"upper-alpha", " type=\"A\""},
                                {"lower-alpha", " type=\"a\""},  {"upper-roman", " type=\"I\""},
                                {"lower-roman", " type=\"i\""}};
  for (const Pair &pair : kPairs) {
    if (std::strcmp(type, pair.css) == 0) return pair.attribute;
  }
  return "";
}

// Callers open a list only while listDepth < kMaxListDepth, which keeps the index at the end
// inside the stack. The pushed closing tag and the stack slot are both undone by PopList.
void OpenList(XMLGenerationContext *context, uint16_t mappedId, CDRecordNode *definition) {
  bool numbered = IsNumbered(definition);
  bool standardTags = (context->generalOptions & kGeneralStandardFontTags) != 0;
  bool inlineStyles = (context->layoutOptions & kLayoutMoveStylesInline) != 0;
  const char *element = numbered ? "ol" : "ul";
  if (!standardTags && !inlineStyles) {
    if (context->listDepth == 0) {
      AppendPieces(context, {"<", element, " class=\"pabid", Decimal(mappedId).text, "\">"});
    } else {
      AppendPieces(context, {"<", element, " class=\"pabid", Decimal(mappedId).text, "\" style=\"",
                             context->inlineBraceOpen, numbered ? "margin-left: 0.2in; " : "margin-left: 0.2in;",
                             context->inlineBraceClose, "\">"});
    }
  } else if (inlineStyles) {
    const char *rule = InlineParagraphRule(context, mappedId, definition);
    // A nested list with an empty rule still gets a style attribute; only a top-level list drops
    // it.
    if (rule == nullptr || (IsEmptyParagraphRule(rule) && context->listDepth == 0)) {
      AppendPieces(context, {"<", element, ">"});
    } else {
      AppendPieces(context, {"<", element, " style=\"", context->inlineBraceOpen});
      AppendOutputText(context, rule);
      AppendPieces(context, {context->inlineBraceClose, "\">"});
    }
  } else if (numbered) {
    // With standard tags, only an ordered list carries a type attribute, and only one the rule's
    // list-style-type maps to.
    char type[32];
    ListStyleType(InlineParagraphRule(context, mappedId, definition), type, sizeof type);
    AppendPieces(context, {"<ol", TypeAttribute(type), ">"});
  } else {
    AppendOutputText(context, "<ul>");
  }
  PushXMLStack(context, 0, numbered ? "</ol>" : "</ul>");
  context->listDefinitionStack[context->listDepth] = definition;
  ++context->listDepth;
}

// A CDBEGIN bracket is judged by the signature it brackets.
bool StartsObject(const CDRecordNode *record) {
  if (record == nullptr) return false;
  uint16_t signature = record->signature;
  if (signature == CDBEGIN) signature = BracketedSignature(record);
  return signature == CDPRETABLE || IsTableBeginSignature(signature) || signature == CDGRAPHIC;
}

void WriteItem(XMLGenerationContext *context, CDRecordNode *reference, uint16_t mappedId,
               CDRecordNode *definition) {
  // A paragraph that only leads into a table, pre-table or graphic gets no <li>.
  if (StartsObject(reference->next)) return;
  AppendOutputText(context, "<li");
  CDRecordNode *top = Top(context);
  // A style type is written only when the paragraph sits at the margin of the innermost open list.
  if (context->listDepth > 0 && definition != nullptr && top != nullptr && FirstLine(definition) == FirstLine(top)) {
    char type[32];
    ListStyleType(InlineParagraphRule(context, mappedId, definition), type, sizeof type);
    if (type[0] != '\0') {
      if ((context->generalOptions & kGeneralStandardFontTags) == 0) {
        AppendPieces(context, {" style=\"", context->inlineBraceOpen, "list-style-type: ", type, ";",
                               context->inlineBraceClose, "\""});
      } else {
        AppendOutputText(context, TypeAttribute(type));
      }
    }
  }
  AppendOutputText(context, ">");
  // Only XHTML output queues a closing </li>; HTML items stay unclosed.
  if (context->outputKind == kOutputXHTML) PushXMLStack(context, 0, "</li>");
}

}  // namespace

const char *ListClosing(const CDRecordNode *definition) { return IsNumbered(definition) ? "</ol>" : "</ul>"; }

// The scan runs from the head of the closing stack down to the wanted closing and counts every
// list closing on the way, the wanted one included. Example: with </li>, </ul>, </li>, </ol>,
// popping "</ol>" counts 2 lists, so listDepth drops by 2. A closing not on the stack gives false
// and writes nothing.
bool PopList(XMLGenerationContext *context, const char *closing) {
  // The pop writes every closing above the list's own; lists among them
  // close as well and leave the list bookkeeping.
  uint16_t lists = 0;
  bool found = false;
  for (XMLStackEntry *entry = context->closingTags; entry != nullptr; entry = entry->next) {
    if (IsListClosing(entry->closingText)) ++lists;
    if (std::strcmp(entry->closingText != nullptr ? entry->closingText : "", closing) == 0) {
      found = true;
      break;
    }
  }
  if (!found) return false;
  // A pop that fails leaves the list bookkeeping unchanged.
  if (PopXMLStack(context, 0, closing, 1, 1, 0, 0, 1) == 0) return false;
  while (lists-- > 0 && context->listDepth > 0) {
    --context->listDepth;
    if (context->listDepth < kMaxListDepth) context->listDefinitionStack[context->listDepth] = nullptr;
  }
  return true;
}

void WriteListParagraph(XMLGenerationContext *context, CDRecordNode *reference, uint16_t mappedId,
                        CDRecordNode *definition) {
  CDRecordNode *top = Top(context);
  // 1. Another paragraph of the list on top: a new item.
  if (context->listDepth > 0 && (top == nullptr || IdOf(top) == mappedId)) {
    PopXMLStack(context, 0, "</li>", 1, 1, 0, 0, 1);
    WriteItem(context, reference, mappedId, definition);
    return;
  }
  // 2. Whether the paragraph stays at the level on top.
  if (context->listDepth > 0 && TagOnXMLStack(context, 0, "</li>", 0)) PopXMLStack(context, 0, "</li>", 1, 1, 0, 0, 1);
  uint16_t margin = FirstLine(definition);
  bool numbered = IsNumbered(definition);
  // Example: a top margin of 720 and a paragraph margin of 1440 gives stays false, so a nested
  // list opens. Equal margins stay at the level only when both are numbered.
  bool stays = context->listDepth == 0 || margin < FirstLine(top) ||
               (margin == FirstLine(top) && numbered && IsNumbered(top));
  bool wantsNew = !stays;
  // 3. Close the lists nested deeper than the level the paragraph belongs to.
  if (context->listDepth > 0 && !(FirstLine(top) == margin && numbered && IsNumbered(top))) {
    uint16_t depth = context->listDepth <= kMaxListDepth ? context->listDepth : static_cast<uint16_t>(kMaxListDepth);
    uint16_t level = 0;
    // The search goes from the innermost level outward and stops at the first level the paragraph
    // belongs to: its own id, a shallower margin, or the same margin unless both are numbered.
    for (uint16_t n = depth; n >= 1; --n) {
      CDRecordNode *at = context->listDefinitionStack[n - 1];
      if (at == nullptr) continue;
      if (IdOf(at) == mappedId || FirstLine(at) < margin ||
          (FirstLine(at) == margin && !(IsNumbered(at) && numbered))) {
        level = n;
        break;
      }
    }
    if (level > 0) {
      while (context->listDepth > level) {
        // Stopping on a failed pop keeps the loop from spinning when a closing is missing from the
        // stack.
        if (!PopList(context, ListClosing(Top(context)))) break;
      }
      CDRecordNode *at = context->listDefinitionStack[level - 1];
      // A different list at the paragraph's own level is closed and replaced by a new one that
      // uses this paragraph's definition.
      if (context->listDepth == level && at != nullptr && IdOf(at) != mappedId && stays) {
        PopList(context, ListClosing(at));
        wantsNew = true;
      }
    }
  }
  // 4. A new list, unless lists already nest as deep as the output keeps
  // them: deeper paragraphs then become items of the deepest list.
  if ((context->listDepth == 0 || wantsNew) && context->listDepth < kMaxListDepth) OpenList(context, mappedId, definition);
  // 5. The item.
  WriteItem(context, reference, mappedId, definition);
}

}  // namespace corvel
