// Section bars: a collapsible section as two blocks switched by the section
// script of the style sheet (SectionsInCSS=), or a rule with the section's
// title; and the end of the section blocks at a hotspot end.
#include <strings.h>

#include <cstring>

#include "corvel/body_context.h"
#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/html_text.h"
#include "corvel/xml_stack.h"
#include "corvel/xml_writers.h"
#include "paragraph_support.h"
#include "text_escape.h"

namespace corvel {

namespace {

// Section bar (0xFFAC): DWORD 4 flags, the title from byte 14; the record's
// last byte is no part of the title.
constexpr size_t kBarFlags = 4;
constexpr size_t kBarTitle = 14;
constexpr uint32_t kBarExpanded = 0x10;

void WriteTitle(XMLGenerationContext *context, const CDRecordNode *bar) {
  if (bar->data == nullptr || bar->length <= kBarTitle + 1) return;
  CopyTranslatedText(context, bar->data + kBarTitle, bar->length - kBarTitle - 1, nullptr, 0);
}

// The twisty image: the configured graphic or the platform's own icon.
void WriteTwisty(XMLGenerationContext *context, const char *graphic, const char *fallback, const char *alt) {
  AppendOutputText(context, "<h3><img src='");
  AppendAttributeValue(context, graphic != nullptr && graphic[0] != '\0' ? graphic : fallback);
  AppendOutputFormat(context, "' alt='%s' border='0'", alt);
  // XHTML is read as XML: the empty element is closed.
  AppendOutputText(context, context->outputKind == kOutputHTML ? ">\n" : " />\n");
}

bool IsTableClosing(const char *text) {
  return text != nullptr && (std::strcmp(text, "</td>") == 0 || std::strcmp(text, "</th>") == 0 ||
                             std::strcmp(text, "</tr>") == 0 || std::strcmp(text, "</table>") == 0);
}

}  // namespace

ZarnoStatus ProcessXMLSection(XMLGenerationContext *context) {
  if (context == nullptr) return kStatusArgument;
  const CDRecordNode *bar = context->currentRecord;
  if (bar == nullptr) return 0;
  bool css = (context->layoutOptions & kLayoutSectionsInCSS) != 0;
  bool expanded = bar->data != nullptr && bar->length >= kBarFlags + 4 && (ReadU32(bar->data, kBarFlags) & kBarExpanded) != 0;
  unsigned number = static_cast<unsigned>(context->sectionCount) + 1;

  OptionValue includeTitle(context, "SectionIncludeTitle=");
  bool withTitle = includeTitle.present() && strcasecmp(includeTitle.text(), "YES") == 0;
  OptionValue openTag(context, "SectionOpenTag=");
  OptionValue closeTag(context, "SectionCloseTag=");
  if (includeTitle.failed() || openTag.failed() || closeTag.failed()) return kStatusNoMemory;

  bool titleFollows = css || withTitle;
  if (openTag.present()) {
    AppendOutputText(context, openTag.text());
  } else if (css) {
    if (TagOnXMLStack(context, 0, "</div>", 1)) PopXMLStack(context, 0, "</div>", 1, 1, 0, 0, 0);
    AppendOutputFormat(context, "\n<div id=\"sctn%uc\" style=\"display: %s\">\n", number, expanded ? "none" : "block");
    AppendOutputFormat(context, "<a href=\"#\" onclick=\"expandCollapseSection(%u,'e')\">\n", number);
    WriteTwisty(context, context->expandGraphic, "/icons/expand.gif", "expand section");
  } else {
    AppendOutputText(context, withTitle ? "<hr /><h3>" : "<hr />");
  }
  if (titleFollows) WriteTitle(context, bar);

  if (closeTag.present()) {
    AppendOutputText(context, closeTag.text());
  } else if (css) {
    AppendOutputText(context, "</h3></a></div>\n");
    AppendOutputFormat(context, "<div id=\"sctn%ue\" style=\"display: %s\">\n", number, expanded ? "block" : "none");
    AppendOutputFormat(context, "<a href=\"#\" onclick=\"expandCollapseSection(%u,'c')\">\n", number);
    WriteTwisty(context, context->collapseGraphic, "/icons/collapse.gif", "collapse section");
    WriteTitle(context, bar);
    AppendOutputText(context, "</h3></a>\n");
    // The section's contents follow inside this block; it closes at the end
    // of the hotspot the section belongs to.
    PushXMLStackWithID(context, 0, "</div>", context->hotspotDepth);
  } else if (withTitle) {
    AppendOutputText(context, "</h3>");
  }
  ++context->sectionCount;
  return context->outputStatus;
}

ZarnoStatus CloseXMLSections(XMLGenerationContext *context) {
  if (context == nullptr) return kStatusArgument;
  if ((context->layoutOptions & kLayoutSectionsInCSS) == 0 || context->linkOpen || context->attachmentLinkOpen) return 0;
  while (true) {
    // The topmost section block: paragraph blocks carry no id; at the top
    // level, where sections carry none either, the topmost block.
    XMLStackEntry *section = nullptr;
    bool crossesTable = false;
    for (XMLStackEntry *entry = context->closingTags; entry != nullptr; entry = entry->next) {
      if (entry->closingText != nullptr && std::strcmp(entry->closingText, "</div>") == 0 &&
          (entry->id != 0 || context->hotspotDepth == 0)) {
        section = entry;
        break;
      }
      if (IsTableClosing(entry->closingText)) crossesTable = true;
    }
    // A section block never closes through the table cell it lies outside of.
    if (section == nullptr || section->id != context->hotspotDepth || crossesTable) break;
    PopXMLStackToPointToBuffer(context, 0, section->next, nullptr, 0);
    if (context->hotspotDepth == 0) break;
  }
  return context->outputStatus;
}

}  // namespace corvel
