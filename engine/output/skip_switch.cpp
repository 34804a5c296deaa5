// The paragraph skip switch (0xFF68): while it is on, paragraph records and
// paragraph-definition references change nothing and text runs on.
#include "corvel/body_context.h"
#include "corvel/xml_writers.h"
#include "paragraph_support.h"

namespace corvel {

namespace {

// Skip switch: WORD 6 flags.
constexpr size_t kSwitchFlags = 6;
constexpr uint16_t kSwitchIgnoreParagraphs = 0x1;

}  // namespace

ZarnoStatus ProcessXMLSkipSwitch(XMLGenerationContext *context) {
  if (context == nullptr) return kStatusArgument;
  if (context->currentRecord == nullptr) return 0;
  context->ignoreParagraphRecords = (NodeWord(context->currentRecord, kSwitchFlags) & kSwitchIgnoreParagraphs) != 0 ? 1 : 0;
  return 0;
}

}  // namespace corvel
