// Named anchors (0xFFCB): the targets of links into the document.
#include "corvel/body_context.h"
#include "corvel/cd_records.h"
#include "corvel/html_text.h"
#include "corvel/xml_writers.h"
#include "paragraph_support.h"
#include "text_escape.h"

namespace corvel {

namespace {

// Anchor: WORD 4 the length of the name, the name from byte 10.
constexpr size_t kAnchorNameLength = 4;
constexpr size_t kAnchorName = 10;

}  // namespace

ZarnoStatus ProcessXMLAnchor(XMLGenerationContext *context) {
  if (context == nullptr) return kStatusArgument;
  const CDRecordNode *anchor = context->currentRecord;
  if (anchor == nullptr) return 0;
  size_t length = NodeWord(anchor, kAnchorNameLength);
  size_t available = anchor->data != nullptr && anchor->length > kAnchorName ? anchor->length - kAnchorName : 0;
  if (length > available) length = available;
  AppendOutputText(context, "<a name=\"");
  AppendAttributeValue(context, anchor->data + kAnchorName, length);
  AppendOutputText(context, "\"></a>");
  return context->outputStatus;
}

}  // namespace corvel
