// A weak stand-in for the chunk operation the output sink of the item
// conversion calls, until it is in the tree: it does the least the sink
// needs.
//
// The definition is weak, but a static library resolves a symbol from
// whichever member it meets first: this file is deleted when
// ZarnoRTChunk::AppendText lands.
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

BodyContext *ItemRecords(ZarnoRTItem *item) {
  if (item == nullptr || item->context == nullptr) return nullptr;
  if (item->context->cachedBody == nullptr && item->context->recordSource != corvel::kRecordsInMemory)
    item->context->cachedBody = StoreItemsAndRecords(item, 0, item->context->recordFilter, nullptr, 0, 0, 0, nullptr);
  return item->context->cachedBody;
}

}  // namespace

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
