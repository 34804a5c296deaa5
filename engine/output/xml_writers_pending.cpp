// Stand-ins for the writers of xml_writers.h whose own files are not in the
// tree yet: each does the least that keeps the output whole (the prologue
// closes the head and opens the body, a paragraph record still separates
// lines) and nothing more.
//
// Every definition here is weak: a writer's own file overrides it, and its
// entry here is deleted when that file lands.
#include <strings.h>

#include <cstring>

#include "corvel/body_context.h"
#include "corvel/property_string.h"
#include "corvel/xml_writers.h"

namespace {

bool ContainsIgnoringCase(const char *text, const char *word) {
  size_t length = std::strlen(word);
  for (; *text != '\0'; ++text) {
    if (strncasecmp(text, word, length) == 0) return true;
  }
  return false;
}

bool EndsWithIgnoringCase(const char *text, const char *word) {
  size_t length = std::strlen(text);
  size_t wordLength = std::strlen(word);
  return length >= wordLength && strcasecmp(text + length - wordLength, word) == 0;
}

}  // namespace

namespace corvel {

__attribute__((weak)) ZarnoStatus ProcessXMLPrologue(XMLGenerationContext *context) {
  if (context->outputKind == kOutputXML || (context->generalOptions & kGeneralFragment) != 0) return 0;
  // The frame reopens a head that ends the text; a HeadTag= value without a
  // head element of its own is left as given.
  bool headOpen = true;
  if (context->optionText != nullptr) {
    size_t size = std::strlen(context->optionText) + 1;
    char *value = new char[size];
    value[0] = '\0';
    if (ExtractProperty(context->optionText, "HeadTag=", value, size) != 0)
      headOpen = ContainsIgnoringCase(value, "<head>") &&
                 (!ContainsIgnoringCase(value, "</head>") || EndsWithIgnoringCase(value, "</head>"));
    delete[] value;
  }
  if (headOpen) AppendOutputText(context, "</head>");
  AppendOutputText(context, "<body>");
  return context->outputStatus;
}

__attribute__((weak)) ZarnoStatus ProcessXMLSection(XMLGenerationContext *) { return 0; }
__attribute__((weak)) ZarnoStatus CloseXMLSections(XMLGenerationContext *) { return 0; }
__attribute__((weak)) ZarnoStatus ProcessXMLHorizontalRule(XMLGenerationContext *) { return 0; }
__attribute__((weak)) ZarnoStatus ProcessXMLAnchor(XMLGenerationContext *) { return 0; }

__attribute__((weak)) ZarnoStatus ProcessXMLSkipSwitch(XMLGenerationContext *context) {
  const CDRecordNode *record = context->currentRecord;
  if (record != nullptr && record->data != nullptr && record->length >= 8)
    context->ignoreParagraphRecords = (static_cast<uint8_t>(record->data[6]) & 0x1) != 0 ? 1 : 0;
  return 0;
}

__attribute__((weak)) ZarnoStatus ProcessXMLParagraph(XMLGenerationContext *context) {
  if (context->ignoreParagraphRecords == 0) context->paragraphPending = true;
  return 0;
}

// Without blocks, the line break a pending paragraph writes is all that
// separates two paragraphs, so the reference leaves it pending.
__attribute__((weak)) ZarnoStatus ProcessXMLParagraphStart(XMLGenerationContext *) { return 0; }

__attribute__((weak)) ZarnoStatus ProcessXMLBeforeTable(XMLGenerationContext *) { return 0; }

}  // namespace corvel
