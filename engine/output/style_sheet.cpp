// The prologue of a generation: the inline style sheet with the border rules
// of table cells and the rules of the paragraph definitions (the pardef
// elements in the XML vocabulary), the body style of the document's dominant
// font, the head scripts, the end of the head, the body tag, and the markup
// of every font of the text.
#include <strings.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "corvel/body_context.h"
#include "corvel/bounded.h"
#include "corvel/cd_records.h"
#include "corvel/color_string.h"
#include "corvel/html_text.h"
#include "corvel/memory_tracker.h"
#include "corvel/session.h"
#include "corvel/xml_stack.h"
#include "corvel/xml_style_rules.h"
#include "corvel/xml_writers.h"
#include "output_internal.h"
#include "paragraph_support.h"

namespace corvel {

// ---- Border rules -------------------------------------------------------------

bool CellBorderWidths(const CDRecordNode *cell, BorderWidths *widths) {
  *widths = BorderWidths();
  // Gives false and leaves all four widths zero when the record is missing, is not a table cell or
  // is too short to hold the flags byte.
  if (cell == nullptr || !IsTableCellSignature(cell->signature) || cell->data == nullptr ||
      cell->length < CDTableCellLayout::kFlags + 1)
    return false;
  uint8_t flags = NodeByte(cell, CDTableCellLayout::kFlags);
  // Flag 0x02 selects four bits per side from the border word; otherwise two bits per side come
  // from the border byte. For example, word 0x2101 gives left 1, right 0, top 1 and bottom 2, and
  // byte 0x1B gives left 3, right 2, top 1 and bottom 0.
  if ((flags & 0x02) != 0 && cell->length >= CDTableCellLayout::kBorderWord + 2) {
    uint16_t word = NodeWord(cell, CDTableCellLayout::kBorderWord);
    widths->left = word & 0xF;
    widths->right = (word >> 4) & 0xF;
    widths->top = (word >> 8) & 0xF;
    widths->bottom = (word >> 12) & 0xF;
  } else {
    uint8_t byte = NodeByte(cell, CDTableCellLayout::kBorderByte);
    widths->left = byte & 0x3;
    widths->right = (byte >> 2) & 0x3;
    widths->top = (byte >> 4) & 0x3;
    widths->bottom = (byte >> 6) & 0x3;
  }
  return true;
}

// The name lists top, right, bottom, left. Widths 1,2,1,0 give "brdr1210". Once any width exceeds
// 9, underscores keep the digits apart: 12,1,0,0 gives "brdr12_1_0_0".
void BorderRuleClassName(const BorderWidths &w, char *buffer, size_t capacity) {
  bool wide = w.top > 9 || w.right > 9 || w.bottom > 9 || w.left > 9;
  BoundedFormat(buffer, capacity, wide ? "brdr%u_%u_%u_%u" : "brdr%u%u%u%u", static_cast<unsigned>(w.top),
                static_cast<unsigned>(w.right), static_cast<unsigned>(w.bottom), static_cast<unsigned>(w.left));
}

// Four equal widths make one shorthand: 0 gives "border:none; " and 2 gives "border:2px solid
// black". Otherwise each side is written in the order top, left, right, bottom, and the last "; "
// is cut, so top 1 with the rest 0 ends in "border-bottom:none".
void BorderRuleDeclarations(const BorderWidths &w, char *buffer, size_t capacity) {
  buffer[0] = '\0';
  if (w.top == w.right && w.top == w.bottom && w.top == w.left) {
    if (w.top == 0) {
      BoundedCopy(buffer, capacity, "border:none; ");
    } else {
      BoundedFormat(buffer, capacity, "border:%upx solid black", static_cast<unsigned>(w.top));
    }
    return;
  }
  struct Side {
    uint16_t width;
    const char *none;
    const char *some;
  };
  const Side kSides[] = {{w.top, "border-top:none; ", "border-top:%upx solid black; "},
                         {w.left, "border-left:none; ", "border-left:%upx solid black; "},
                         {w.right, "border-right:none; ", "border-right: %upx solid black; "},
                         {w.bottom, "border-bottom:none; ", "border-bottom: %upx solid black; "}};
  for (const Side &side : kSides) {
    if (side.width == 0) {
      BoundedAppend(buffer, capacity, side.none);
    } else {
      BoundedAppendFormat(buffer, capacity, side.some, static_cast<unsigned>(side.width));
    }
  }
  size_t length = std::strlen(buffer);
  if (length >= 2 && std::strcmp(buffer + length - 2, "; ") == 0) buffer[length - 2] = '\0';
}

// Gives the index of the stored rule whose key (top, right, bottom, left, the order BorderRule
// stores) matches, or -1. The count is clamped so that a count above the slots never reads past
// the key table.
int FindBorderRule(const XMLGenerationContext *context, const BorderWidths &w) {
  uint16_t count = context->borderRuleCount;
  if (count > kBorderRuleSlots) count = static_cast<uint16_t>(kBorderRuleSlots);
  for (uint16_t i = 0; i < count; ++i) {
    const uint16_t *key = context->borderRuleKeys[i];
    if (key[0] == w.top && key[1] == w.right && key[2] == w.bottom && key[3] == w.left) return i;
  }
  return -1;
}

// ---- Font mappings -------------------------------------------------------------

const GenerationFontMapping *FindFontMapping(const XMLGenerationContext *context, const uint8_t *fontId) {
  // Font ids are compared as four raw bytes. Each id is added at most once by FontMappings, so the
  // first match is the only one.
  for (const GenerationFontMapping *mapping = context->fontMappings; mapping != nullptr; mapping = mapping->next) {
    if (std::memcmp(mapping->fontId, fontId, 4) == 0) return mapping;
  }
  return nullptr;
}

// The list is detached before it is freed, so the context never points at freed mappings. Each
// mapping owns its opening and closing strings.
void ReleaseFontMappings(XMLGenerationContext *context) {
  GenerationFontMapping *mapping = context->fontMappings;
  context->fontMappings = nullptr;
  while (mapping != nullptr) {
    GenerationFontMapping *next = mapping->next;
    delete[] mapping->opening;
    delete[] mapping->closing;
    delete mapping;
    mapping = next;
  }
}

}  // namespace corvel

namespace {

using corvel::AppendOutput;
using corvel::AppendOutputText;

// The prologue compares the output size against this length to tell whether anything was written
// after the style opening.
const char kStyleOpening[] = "<style type=\"text/css\">";
constexpr size_t kStyleOpeningLength = sizeof kStyleOpening - 1;  // 23

// Gives NULL rather than throwing when memory runs out; callers treat NULL as out of memory.
char *HeapCopy(const char *text) {
  size_t length = std::strlen(text);
  char *copy = new (std::nothrow) char[length + 1];
  if (copy != nullptr) std::memcpy(copy, text, length + 1);
  return copy;
}

// Has the font writer compose the markup of a font apart from the walk's own
// stack, and keeps the opening text and the closing tags it would push.
const corvel::GenerationFontMapping *MakeFontMapping(XMLGenerationContext *context, const uint8_t *fontId,
                                                     const uint8_t *colorValue, bool alwaysSize, bool rightToLeft) {
  // The font writer pushes its closing tags onto the context's stack, so the walk's stack is set
  // aside and an empty one is used. Popping that empty-started stack then yields exactly this
  // font's closing tags.
  LSXLsiSession *session = context->session;
  XMLStack saved = context->closingTags;
  context->closingTags = nullptr;
  CalculateXMLFontString(fontId, colorValue, context, 1, alwaysSize ? 1 : 0, rightToLeft ? 1 : 0);
  // Cleared first so the closing text is empty when the font pushed no tags.
  session->textArea1[0] = '\0';
  PopXMLStackToPointToBuffer(context, 0, nullptr, session->textArea1, sizeof session->textArea1);
  // The walk's stack is restored before any allocation, so a later failure leaves it intact.
  context->closingTags = saved;

  auto *mapping = new (std::nothrow) corvel::GenerationFontMapping;
  if (mapping == nullptr) return nullptr;
  std::memcpy(mapping->fontId, fontId, 4);
  // The opening markup is read from the second text area after the font call; the first area now
  // holds the popped closing tags.
  mapping->opening = HeapCopy(session->textArea2);
  mapping->closing = HeapCopy(session->textArea1);
  if (mapping->opening == nullptr || mapping->closing == nullptr) {
    delete[] mapping->opening;
    delete[] mapping->closing;
    delete mapping;
    return nullptr;
  }
  // New mappings go at the tail, so the list keeps the order in which fonts were first met.
  corvel::GenerationFontMapping **tail = &context->fontMappings;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = mapping;
  return mapping;
}

// The body of the colour record (flags, red, green, blue) right after a text
// record, or NULL.
const uint8_t *FollowingColor(const CDRecordNode *record) {
  // The colour must be the very next record, of the text-colour signature and long enough for the
  // whole colour layout, before its bytes are used.
  const CDRecordNode *next = record->next;
  if (next == nullptr || next->signature != CDTEXTCOLOR || next->data == nullptr ||
      next->length < corvel::CDColorLayout::kSize)
    return nullptr;
  return reinterpret_cast<const uint8_t *>(next->data) + corvel::CDColorLayout::kFlags;
}

// Saturates at 255 so the byte counter never wraps back to a low count.
void Count(uint8_t &counter) {
  if (counter < 255) ++counter;
}

// A colour of the tab script: only the characters of colour values, so that
// an option cannot put script into the page.
void AppendColorValue(XMLGenerationContext *context, const char *value, const char *fallback) {
  // An empty or missing value takes the fallback. Characters outside letters, digits and "#(),.% "
  // are dropped, so "#a0b'c" is written as "#a0bc".
  const char *text = value != nullptr && value[0] != '\0' ? value : fallback;
  for (const char *p = text; *p != '\0'; ++p) {
    char c = *p;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || std::strchr("#(),.% ", c))
      AppendOutput(context, &c, 1);
  }
}

// Each line gets its own newline; an empty string yields a blank line.
void AppendLines(XMLGenerationContext *context, std::initializer_list<const char *> lines) {
  for (const char *line : lines) {
    AppendOutputText(context, line);
    AppendOutput(context, "\n", 1);
  }
}

// The function hides both blocks of section i (ids sctn<i>e and sctn<i>c, as the section bars
// write them) and then shows the one named by the suffix ch.
void WriteSectionScript(XMLGenerationContext *context) {
  AppendOutput(context, "\n", 1);
  AppendLines(context, {"<script language=\"javascript\" type=\"text/javascript\">", "<!--",
                        "function expandCollapseSection(i,ch){", "  if (document.getElementById){",
                        "    document.getElementById('sctn'+i+'e').style.display='none';",
                        "    document.getElementById('sctn'+i+'c').style.display='none';",
                        "    document.getElementById('sctn'+i+ch).style.display='block';", "", "  }", "}", "-->",
                        "</script>"});
}

// Writes one assignment line: the prefix ends with an opening quote, and the filtered colour is
// closed by "';".
void WriteColorLine(XMLGenerationContext *context, const char *prefix, const char *value, const char *fallback) {
  AppendOutputText(context, prefix);
  AppendColorValue(context, value, fallback);
  AppendOutputText(context, "';\n");
}

// switchTab hides rows 1 to numberOfTabs of table tbl and paints their links with the unselected
// colours, then shows row i with the selected colours. Any colour option left empty falls back to
// its built-in default.
void WriteTabScript(XMLGenerationContext *context) {
  AppendOutput(context, "\n", 1);
  AppendLines(context, {"<script language=\"javascript\" type=\"text/javascript\">", "<!--",
                        "function switchTab(numberOfTabs, tbl, i){", "  if (document.getElementById){",
                        "    for (f=1;f<numberOfTabs+1;f++){",
                        "      document.getElementById('ttbl'+tbl+'row'+f).style.display='none';"});
  WriteColorLine(context, "      document.getElementById('t'+tbl+'link'+f).style.background='",
                 context->tabNoSelBackground, "#999966");
  WriteColorLine(context, "      document.getElementById('t'+tbl+'link'+f).style.color='", context->tabNoSelText,
                 "#333333");
  AppendLines(context, {"    }", "    document.getElementById('ttbl'+tbl+'row'+i).style.display='block';"});
  WriteColorLine(context, "    document.getElementById('t'+tbl+'link'+i).style.background='",
                 context->tabSelBackground, "#cccc99");
  WriteColorLine(context, "    document.getElementById('t'+tbl+'link'+i).style.color='", context->tabSelText,
                 "#ffffcc");
  AppendLines(context, {"  }", "}", "-->", "</script>", "<style type=\"text/css\">", "", "ul#tabnav {",
                        "font: bold 11px verdana, arial, sans-serif;", "list-style-type: none;",
                        "padding-bottom: 24px;", "border-bottom:1px solid #6c6;", "margin: 0;", "}",
                        "ul#tabnav li {", "float: left;", "height: 21px;", "background-color: #cfc;",
                        "margin: 2px 2px 0 2px;", "border: 1px solid #6c6;", "}",
                        "body#tab1 li.tab1, body#tab2 li.tab2,", "body#tab3 li.tab3, body#tab4 li.tab4 {",
                        "border-bottom: 1px solid #fff;", "background-color: #fff;", "}",
                        "body#tab1 li.tab1 a, body#tab2 li.tab2 a,", "body#tab3 li.tab3 a, body#tab4 li.tab4 a {",
                        "color: #000;", "}", "", "#tabnav a {", "float: left;", "display: block;", "color: #666;",
                        "text-decoration: none;", "padding: 4px;", "}", "#tabnav a:hover {", "background: #fff;",
                        "}", "</style>"});
}

// Case-insensitive search for the last occurrence of `word` in the bytes.
const char *LastOccurrence(const char *text, size_t length, const char *word) {
  // Scans backwards from the last start that still fits: with length 10 and a three-letter word, i
  // runs from 7 down to 0. A text shorter than the word gives NULL.
  size_t n = std::strlen(word);
  if (length < n) return nullptr;
  for (size_t i = length - n + 1; i-- > 0;) {
    if (strncasecmp(text + i, word, n) == 0) return text + i;
  }
  return nullptr;
}

// The text must be NUL-terminated; the match ignores case and may fall anywhere.
bool Contains(const char *text, const char *word) { return LastOccurrence(text, std::strlen(text), word) != nullptr; }

// Whether the head part belongs to this output: without HeadTag= the frame
// left the head open; a HeadTag= value that opens the head gets it too, also
// when the value closed the head itself (the frame takes a closing "</head>"
// off the end so that the style sheet can still go in) as long as the head
// is still open in the output.
bool HeadPartWanted(XMLGenerationContext *context, const corvel::OptionValue &headTag) {
  // A HeadTag= value that never opens a head means the frame closed it, so nothing is written.
  if (!headTag.present()) return true;
  if (!Contains(headTag.text(), "<head>")) return false;
  if (!Contains(headTag.text(), "</head>")) return true;
  size_t size = corvel::OutputSize(context);
  // The head still counts as open when the output holds no "</head>" or the last "<head" comes
  // after the last "</head>".
  const char *open = LastOccurrence(context->outputBuffer, size, "<head");
  const char *close = LastOccurrence(context->outputBuffer, size, "</head>");
  return close == nullptr || (open != nullptr && open > close);
}

// The defaults match the counts that Run seeds with 50 and the font that BodyFont treats as
// needing no style: face 1, colour 0, size 10.
struct Counts {
  uint8_t face = 1;
  uint8_t color = 0;
  uint8_t size = 10;
};

// Each kind picks the value with the highest count; because the comparison is strict, the lower
// value wins a tie. Run has already given the defaults 50, so a value must be counted more than 50
// times to win.
Counts DominantFont(const XMLGenerationContext *context) {
  Counts dominant;
  unsigned bestFace = 1, bestSize = 1, bestColor = 10;
  for (unsigned v = 0; v < 256; ++v) {
    if (context->fontFaceCounts[v] > bestFace) {
      bestFace = context->fontFaceCounts[v];
      dominant.face = static_cast<uint8_t>(v);
    }
    if (context->fontSizeCounts[v] > bestSize) {
      bestSize = context->fontSizeCounts[v];
      dominant.size = static_cast<uint8_t>(v);
    }
    if (context->fontColorCounts[v] > bestColor) {
      bestColor = context->fontColorCounts[v];
      dominant.color = static_cast<uint8_t>(v);
    }
  }
  return dominant;
}

// The declarations of a font's opening text (a styled span): the text inside
// the inline braces, or inside the style attribute's quotes.
void OpeningDeclarations(const XMLGenerationContext *context, const char *opening, char *out, size_t capacity) {
  // An opening of 20 characters or fewer is taken to carry no declarations and yields an empty
  // string.
  out[0] = '\0';
  if (std::strlen(opening) <= 20) return;
  const char *open = context->inlineBraceOpen;
  const char *close = context->inlineBraceClose;
  const char *start = nullptr;
  const char *end = nullptr;
  // Braces are used only when the configured opening starts with '{' and a closing is set.
  // Otherwise the text between the first pair of double quotes is taken: <span
  // style="font-size:12pt"> gives font-size:12pt.
  if (open != nullptr && open[0] == '{' && close != nullptr && close[0] != '\0') {
    start = std::strstr(opening, open);
    if (start != nullptr) {
      start += std::strlen(open);
      end = std::strstr(start, close);
    }
  } else {
    start = std::strchr(opening, '"');
    if (start != nullptr) {
      ++start;
      end = std::strchr(start, '"');
    }
  }
  // Nothing is copied unless both ends are found; the copy is cut down to fit the buffer.
  if (start != nullptr && end != nullptr) corvel::BoundedCopyN(out, capacity, start, static_cast<size_t>(end - start));
}

// Run writes the prologue in a fixed order: it opens the style element, makes one pass that counts
// fonts and writes the border and paragraph rules, then closes the style element and writes the
// body font, the head part and the body tag. A last pass builds the font mappings. The work buffer
// is allocated on first use and freed by the destructor on every return path.
class PrologueWriter {
 public:
  explicit PrologueWriter(XMLGenerationContext *context) : context_(context) {}
  ~PrologueWriter() {
    if (work_ != nullptr) ZarnoDeallocate(context_->session, work_);
  }
  ZarnoStatus Run();

 private:
  // A record is in the stretch up to lastRecord by record number, or to the end of the list when
  // no last record is set.
  bool InStretch(const CDRecordNode *record) const {
    return record != nullptr &&
           (context_->lastRecord == nullptr || record->recordNumber <= context_->lastRecord->recordNumber);
  }
  ZarnoStatus BorderRule(const CDRecordNode *cell);
  ZarnoStatus ParagraphRule(CDRecordNode *definition, const CDRecordNode *cell);
  void CloseStyleElement();
  ZarnoStatus BodyFont(const Counts &dominant);
  void HeadPart();
  void BodyTag();
  ZarnoStatus FontMappings();

  XMLGenerationContext *context_;
  // The paragraph rule text buffer, from the session allocator.
  char *work_ = nullptr;
  bool styleOpened_ = false;
  // The output offset where the style opening was written, used to truncate an empty style
  // element.
  size_t styleOpeningAt_ = 0;
  // Passed into and back out of each paragraph rule, so it carries across all definitions.
  bool imageUsed_ = false;
  // Width keys already handled in this run, so each set of widths gets one rule.
  std::vector<uint16_t> borderKeys_;
};

ZarnoStatus PrologueWriter::BorderRule(const CDRecordNode *cell) {
  corvel::BorderWidths widths;
  if (!corvel::CellBorderWidths(cell, &widths)) return 0;
  // Widths are at most 15: four of them make one 16-bit key.
  uint16_t key = static_cast<uint16_t>((widths.top & 0xF) << 12 | (widths.right & 0xF) << 8 |
                                       (widths.bottom & 0xF) << 4 | (widths.left & 0xF));
  // A linear search; the number of distinct keys is small.
  for (uint16_t seen : borderKeys_) {
    if (seen == key) return 0;
  }
  borderKeys_.push_back(key);
  // With styles moved inline, only the declarations are kept, without a selector, and nothing is
  // written here.
  bool inlineStyles = (context_->layoutOptions & corvel::kLayoutMoveStylesInline) != 0;
  char declarations[256];
  corvel::BorderRuleDeclarations(widths, declarations, sizeof declarations);
  char text[320] = "";
  if (!inlineStyles) {
    char name[32];
    corvel::BorderRuleClassName(widths, name, sizeof name);
    corvel::BoundedFormat(text, sizeof text, "td.%s {", name);
  }
  corvel::BoundedAppend(text, sizeof text, declarations);
  // Rules are stored together with their width keys so FindBorderRule can look them up by widths;
  // once the slots are full, further rules are not stored.
  if (context_->borderRuleCount < corvel::kBorderRuleSlots) {
    char *stored = ZARNO_ALLOCATE_STRING(context_->session, text, 0);
    if (stored == nullptr) return corvel::kStatusNoMemory;
    uint16_t index = context_->borderRuleCount++;
    context_->borderRules[index] = stored;
    context_->borderRuleKeys[index][0] = widths.top;
    context_->borderRuleKeys[index][1] = widths.right;
    context_->borderRuleKeys[index][2] = widths.bottom;
    context_->borderRuleKeys[index][3] = widths.left;
  }
  // Every set of widths in use gets its rule in the style sheet, also when
  // the table of stored rules is full.
  if (!inlineStyles) {
    AppendOutputText(context_, text);
    AppendOutputText(context_, "} ");
  }
  // Written even in inline mode.
  if (corvel::LineFeedsWanted(context_)) AppendOutput(context_, "\n", 1);
  return 0;
}

// `cell`: the table cell the definition stands in, or NULL.
ZarnoStatus PrologueWriter::ParagraphRule(CDRecordNode *definition, const CDRecordNode *cell) {
  // Allocated once and reused for every definition.
  if (work_ == nullptr) {
    work_ = static_cast<char *>(ZARNO_ALLOCATE(context_->session, static_cast<uint32_t>(corvel::kRuleTextSize), 1));
    if (work_ == nullptr) return corvel::kStatusNoMemory;
  }
  corvel::ParagraphRuleSetting setting;
  setting.tableDepth = context_->tableDepth;
  corvel::SetRuleCell(&setting, cell);
  setting.imageUsed = imageUsed_;
  // A definition that yields no rule is skipped without error.
  if (!corvel::BuildParagraphRule(context_, definition, &setting, work_, corvel::kRuleTextSize)) return 0;
  imageUsed_ = setting.imageUsed;
  // XML output writes each rule at once. HTML keeps it, with the definition's id, for
  // CloseStyleElement; definitions past the slot count are dropped.
  if (context_->outputKind == kOutputXML) {
    AppendOutputText(context_, work_);
  } else if (context_->paragraphRuleCount < corvel::kParagraphRuleSlots) {
    size_t length = std::strlen(work_);
    // Inline rules lose one trailing space.
    if ((context_->layoutOptions & corvel::kLayoutMoveStylesInline) != 0 && length > 0 && work_[length - 1] == ' ')
      work_[--length] = '\0';
    char *stored = ZARNO_ALLOCATE_STRING(context_->session, work_, static_cast<uint32_t>(length));
    if (stored == nullptr) return corvel::kStatusNoMemory;
    uint16_t index = context_->paragraphRuleCount++;
    context_->paragraphRules[index] = stored;
    context_->paragraphRuleIDs[index] = corvel::NodeWord(definition, corvel::CDPabDefinitionLayout::kId);
  }
  // A newline is added only when the output does not already end with one.
  if (corvel::LineFeedsWanted(context_) && corvel::OutputSize(context_) > 0 && !corvel::OutputEndsWith(context_, "\n", false))
    AppendOutput(context_, "\n", 1);
  return 0;
}

void PrologueWriter::CloseStyleElement() {
  bool standardTags = (context_->generalOptions & corvel::kGeneralStandardFontTags) != 0;
  bool hybridTags = (context_->tableOptions & corvel::kTableHybridFontTags) != 0;
  bool inlineStyles = (context_->layoutOptions & corvel::kLayoutMoveStylesInline) != 0;
  // True when the output holds exactly the style opening and nothing after it.
  bool nothingFollows = styleOpened_ && corvel::OutputSize(context_) == styleOpeningAt_ + kStyleOpeningLength;
  // Without standard font tags, or with hybrid tags, the stored paragraph rules are written before
  // "</style>". An element with neither rules nor content is cut out of the output.
  if (!standardTags || hybridTags) {
    bool rulesToWrite = !standardTags && context_->paragraphRuleCount > 0;
    if (styleOpened_ && (rulesToWrite || !nothingFollows)) {
      if (!inlineStyles) {
        for (uint16_t i = 0; i < context_->paragraphRuleCount; ++i) AppendOutputText(context_, context_->paragraphRules[i]);
        AppendOutputText(context_, "</style>");
      }
    } else if (nothingFollows) {
      corvel::TruncateOutput(context_, styleOpeningAt_);
    }
    return;
  }
  // With standard tags only, the stored rules are not written; the element is closed, or removed
  // when empty.
  if (!styleOpened_) return;
  if (nothingFollows) {
    corvel::TruncateOutput(context_, styleOpeningAt_);
  } else {
    AppendOutputText(context_, "</style>");
  }
}

ZarnoStatus PrologueWriter::BodyFont(const Counts &dominant) {
  bool fragment = (context_->generalOptions & corvel::kGeneralFragment) != 0;
  bool standardTags = (context_->generalOptions & corvel::kGeneralStandardFontTags) != 0;
  corvel::OptionValue globalStyle(context_, "OpeningGlobalStyle=");
  if (globalStyle.failed()) return corvel::kStatusNoMemory;
  // The default font needs no body style; only OpeningGlobalStyle= is written, and not for a
  // fragment.
  if (dominant.face == 1 && dominant.color == 0 && dominant.size == 10) {
    if (!fragment && globalStyle.present()) AppendOutputText(context_, globalStyle.text());
    return 0;
  }
  // The dominant face, colour and size are packed in the order the font id is read elsewhere:
  // face, then byte 1 as zero, then colour, then size.
  const uint8_t fontId[4] = {dominant.face, 0, dominant.color, dominant.size};
  // The flag is set only while the mapping is computed, and the last font id is cleared afterwards
  // so that computation leaves no last-font state for the walk.
  context_->styleSheetFont = true;
  const corvel::GenerationFontMapping *mapping = MakeFontMapping(context_, fontId, nullptr, true, false);
  std::memset(context_->lastFontID, 0, sizeof context_->lastFontID);
  context_->styleSheetFont = false;
  if (mapping == nullptr) return corvel::kStatusNoMemory;
  // A full page puts the dominant font into a body rule, unless OpeningGlobalStyle= replaces it.
  // The dominant font becomes the current one, so text in it needs no markup of its own.
  if (!standardTags && !fragment) {
    if (globalStyle.present()) {
      AppendOutputText(context_, globalStyle.text());
    } else {
      char declarations[corvel::kTextAreaSize];
      OpeningDeclarations(context_, mapping->opening, declarations, sizeof declarations);
      if (declarations[0] != '\0') {
        AppendOutputText(context_, kStyleOpening);
        AppendOutputText(context_, "body {");
        AppendOutputText(context_, declarations);
        AppendOutputText(context_, "}</style>");
      }
    }
    std::memcpy(context_->currentFontID, fontId, 4);
  } else if (standardTags && fragment && std::strlen(mapping->opening) > 6) {
    AppendOutputText(context_, mapping->opening);
    // Everything the opening opened is closed at the end, not the font tag
    // alone: a bold or italic dominant font leaves no element open.
    context_->fragmentClosingText = mapping->closing;
    std::memcpy(context_->currentFontID, fontId, 4);
  }
  return 0;
}

void PrologueWriter::HeadPart() {
  corvel::Trace(context_, "PrXMLStr - Step 4");
  corvel::OptionValue headTag(context_, "HeadTag=");
  if (!HeadPartWanted(context_, headTag)) return;
  // The head scripts come in this order: the Rico scripts, the section script and the tab script,
  // each replaceable by its header option. The head is then closed.
  if ((context_->scriptOptions & corvel::kScriptRico) != 0) {
    corvel::OptionValue rico(context_, "RicoHeader=");
    if (rico.present()) {
      AppendOutputText(context_, rico.text());
    } else {
      AppendOutputText(context_,
                       "<script type=\"text/javascript\" src=\"prototype-1.4.0/dist/prototype.js\"></script>"
                       "<script type=\"text/javascript\" src=\"rico.js\"></script>");
    }
  }
  if ((context_->layoutOptions & corvel::kLayoutSectionsInCSS) != 0) {
    corvel::OptionValue header(context_, "SectionCSSHeader=");
    if (header.present()) {
      AppendOutputText(context_, header.text());
    } else {
      WriteSectionScript(context_);
    }
  }
  if ((context_->layoutOptions & corvel::kLayoutTabbedTablesInCSS) != 0) {
    corvel::OptionValue header(context_, "TabbedCSSHeader=");
    if (header.present()) {
      AppendOutputText(context_, header.text());
    } else {
      WriteTabScript(context_);
    }
  }
  AppendOutputText(context_, "</head>");
}

void PrologueWriter::BodyTag() {
  corvel::OptionValue openingBody(context_, "OpeningBody=");
  // OpeningBody= wins over everything, even for a fragment.
  if (openingBody.present()) {
    AppendOutputText(context_, openingBody.text());
    return;
  }
  if ((context_->generalOptions & corvel::kGeneralFragment) != 0) return;
  if ((context_->generalOptions & corvel::kGeneralStandardFontTags) != 0) {
    AppendOutputText(context_, "<body bgcolor='#ffffff'>");
    return;
  }
  uint8_t color = context_->currentFontID[2];
  // Colour index 0, or any index from 240 up, gives black text.
  if (color == 0 || color >= 240) {
    AppendOutputText(context_, "<body text='#000000' bgcolor='#ffffff'>");
    return;
  }
  uint32_t value = ColorPalette[color];
  // The palette holds red in the low byte, so bytes 0 and 2 are swapped: 0x00FF8040 gives #4080ff.
  uint32_t rgb = ((value & 0xFF) << 16) | (value & 0xFF00) | ((value >> 16) & 0xFF);
  corvel::AppendOutputFormat(context_, "<body text='#%06" PRIx32 "' bgcolor='#ffffff'>", rgb);
}

ZarnoStatus PrologueWriter::FontMappings() {
  // A second pass over the same stretch makes one mapping for each distinct font id. The colour
  // and right-to-left flag are taken from the first run that has that id.
  for (CDRecordNode *record = context_->currentRecord; InStretch(record); record = record->next) {
    if (!corvel::IsTextSignature(record->signature) || record->length <= corvel::CDTextLayout::kSize ||
        record->data == nullptr)
      continue;
    const uint8_t *fontId = reinterpret_cast<const uint8_t *>(record->data) + corvel::CDTextLayout::kFontId;
    if (corvel::FindFontMapping(context_, fontId) != nullptr) continue;
    if (MakeFontMapping(context_, fontId, FollowingColor(record), false, record->signature == CDRTLTEXT) == nullptr)
      return corvel::kStatusNoMemory;
  }
  // Clears the font state that computing the mappings left behind.
  std::memset(context_->lastFontID, 0, sizeof context_->lastFontID);
  context_->styleSheetFont = false;
  return 0;
}

ZarnoStatus PrologueWriter::Run() {
  XMLGenerationContext *c = context_;
  bool xml = c->outputKind == kOutputXML;
  bool inlineStyles = (c->layoutOptions & corvel::kLayoutMoveStylesInline) != 0;
  c->tableDepth = 0;
  if (!xml && !inlineStyles) {
    // The offset is recorded before the opening is written, so CloseStyleElement can truncate back
    // to it.
    styleOpeningAt_ = corvel::OutputSize(c);
    styleOpened_ = AppendOutputText(c, kStyleOpening);
  }
  corvel::Trace(c, "PrXMLStr - Step 3");
  // Seeds the counts so the default face, size and colour win unless some other value occurs more
  // than 50 times.
  c->fontFaceCounts[1] = 50;
  c->fontSizeCounts[10] = 50;
  c->fontColorCounts[0] = 50;

  bool cssBorders = (c->generalOptions & corvel::kGeneralCSSBorders) != 0;
  bool standardTags = (c->generalOptions & corvel::kGeneralStandardFontTags) != 0;
  ZarnoStatus status = 0;
  // The last cell met at each table depth (deeper tables share the last
  // entry): the cell a paragraph definition stands in.
  const CDRecordNode *cells[corvel::kMaxTableDepth + 1] = {};
  // Depths past the maximum share the last slot.
  auto depthSlot = [c]() { return c->tableDepth < corvel::kMaxTableDepth ? c->tableDepth : corvel::kMaxTableDepth; };
  // The loop stops at the first failing status.
  for (CDRecordNode *record = c->currentRecord; status == 0 && InStretch(record); record = record->next) {
    uint16_t signature = record->signature;
    if (corvel::IsTextSignature(signature)) {
      if (record->length > corvel::CDTextLayout::kSize && record->data != nullptr) {
        const uint8_t *font = reinterpret_cast<const uint8_t *>(record->data) + corvel::CDTextLayout::kFontId;
        Count(c->fontFaceCounts[font[0]]);
        Count(c->fontSizeCounts[font[3]]);
        Count(c->fontColorCounts[font[2]]);
      }
    } else if (corvel::IsTableBeginSignature(signature)) {
      ++c->tableDepth;
      // A new table starts with no cell at its depth.
      cells[depthSlot()] = nullptr;
    } else if (corvel::IsTableEndSignature(signature)) {
      if (c->tableDepth > 0) --c->tableDepth;
    } else if (corvel::IsTableCellSignature(signature)) {
      cells[depthSlot()] = record;
      if (cssBorders && !standardTags) status = BorderRule(record);
    } else if (signature == CDPABDEFINITION) {
      uint16_t id = corvel::NodeWord(record, corvel::CDPabDefinitionLayout::kId);
      const CDRecordNode *cell = c->tableDepth > 0 ? cells[depthSlot()] : nullptr;
      // Only a definition that maps to its own id gets a rule.
      if (ConvertPABIDToMapping(c, id) == id) status = ParagraphRule(record, cell);
    }
  }
  if (status == 0) {
    corvel::OptionValue info(c, "AddStyleSheetInfo=");
    if (info.failed()) status = corvel::kStatusNoMemory;
    if (info.present()) AppendOutputText(c, info.text());
  }
  // AddStyleSheetInfo= text goes in before the style element is closed, so it lands inside it.
  if (status == 0 && !xml) CloseStyleElement();
  Counts dominant = DominantFont(c);
  // The body font style must precede the head part, because that part writes "</head>".
  if (status == 0 && !xml) {
    // The font in force before any text: the default sans-serif face, or a
    // face no run has when the default face stands for a list of families.
    bool familyList = std::strchr(c->defaultFaceFamilies[0], ',') != nullptr;
    // Face 255 is a face no run has, used when the default face stands for a list of families.
    const uint8_t defaultFont[4] = {static_cast<uint8_t>(familyList ? 255 : 1), 0, 0, 10};
    std::memcpy(c->currentFontID, defaultFont, 4);
    status = BodyFont(dominant);
    if (status == 0 && (c->generalOptions & corvel::kGeneralFragment) == 0) HeadPart();
    if (status == 0) BodyTag();
  }
  if (status == 0) status = FontMappings();
  // Drops anything left on the stack by the prologue's font work.
  DiscardXMLStack(c, 0);
  c->tableDepth = 0;
  // An output failure is reported only when no earlier error was found.
  if (status == 0 && c->outputStatus != 0) status = c->outputStatus;
  return status;
}

}  // namespace

namespace corvel {

ZarnoStatus ProcessXMLPrologue(XMLGenerationContext *context) {
  // The writer's destructor frees its work buffer whichever way Run returns.
  if (context == nullptr || context->session == nullptr) return kStatusArgument;
  PrologueWriter writer(context);
  return writer.Run();
}

}  // namespace corvel
