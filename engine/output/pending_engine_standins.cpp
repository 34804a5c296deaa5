// Weak stand-ins for the chunk operations the generation and the item
// conversion call, until the chunk operations and the engine's generate
// action are in the tree: each does the least that lets a generation render
// a whole item.
//
// Every definition here is weak, but a static library resolves a symbol from
// whichever member it meets first: this file is deleted when
// ZarnoRTChunk::AlterRichText and ZarnoRTChunk::AppendText land.
#include <cstring>

#include "corvel/body_context.h"
#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/rt_chunk.h"
#include "corvel/rt_item.h"
#include "corvel/session.h"
#include "corvel/xml_generation.h"
#include "corvel/xml_writers.h"

namespace {

constexpr uint16_t kActionGenerateXML = 2419;

BodyContext *ItemRecords(ZarnoRTItem *item) {
  if (item == nullptr || item->context == nullptr) return nullptr;
  if (item->context->cachedBody == nullptr && item->context->recordSource != corvel::kRecordsInMemory)
    item->context->cachedBody = StoreItemsAndRecords(item, 0, item->context->recordFilter, nullptr, 0, 0, 0, nullptr);
  return item->context->cachedBody;
}

}  // namespace

// Only the generate action, over every record of the item in one stretch.
__attribute__((weak)) void ZarnoRTChunk::AlterRichText(uint16_t action, uint16_t, uint16_t, uint16_t, uint16_t,
                                                       const char *, const char *, const char *, ZarnoRTChunk *) {
  status = 0;
  XMLGenerationContext *context = state != nullptr ? state->generationContext : nullptr;
  if (action != kActionGenerateXML || context == nullptr) {
    status = corvel::kStatusArgument;
    return;
  }
  BodyContext *body = ItemRecords(item);
  if (body == nullptr || body->firstNode == nullptr) return;
  for (CDRecordNode *node = body->firstNode; node != nullptr; node = node->next) {
    if (node->signature != CDPABDEFINITION || node->data == nullptr ||
        node->length < corvel::CDPabDefinitionLayout::kId + 2)
      continue;
    uint16_t id = corvel::ReadU16(node->data, corvel::CDPabDefinitionLayout::kId);
    if (id == 0 || id >= corvel::kParagraphDefinitionSlots) continue;
    context->paragraphDefinitions[id] = node;
    if (id > context->paragraphDefinitionCount) context->paragraphDefinitionCount = id;
  }
  CDRecordNode *last = body->firstNode;
  while (last->next != nullptr) last = last->next;
  context->currentRecord = body->firstNode;
  context->lastRecord = last;
  status = ProcessXMLStream(context, 0, 0, 0);
}

// A text record in the item's default font after the item's last record.
__attribute__((weak)) ZarnoStatus ZarnoRTChunk::AppendText(const char *text, uint16_t length, const char *) {
  BodyContext *body = ItemRecords(item);
  if (body == nullptr) {
    status = corvel::kStatusNoMemory;
    return status;
  }
  size_t size = corvel::CDTextLayout::kText + length;
  char *record = new char[size + 1];
  std::memcpy(record, item->context->defaultTextRecord, corvel::CDTextLayout::kText);
  corvel::WriteU16(record, 0, CDTEXT);
  corvel::WriteU16(record, 2, static_cast<uint16_t>(size));
  if (length > 0) std::memcpy(record + corvel::CDTextLayout::kText, text, length);
  CDRecordNode *node = corvel::MakeRecordNode(record, CDTEXT, static_cast<uint32_t>(size), 0);
  delete[] record;
  if (node == nullptr) {
    status = corvel::kStatusNoMemory;
    return status;
  }
  corvel::AppendRecordNode(body, node);
  item->context->recordSource = corvel::kRecordsInMemory;
  status = 0;
  return status;
}
