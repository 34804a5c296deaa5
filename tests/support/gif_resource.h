// Stores a GIF picture as an image resource of a database, for tests that
// read custom icons and pictures back from image resources.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "corvel/body_context.h"
#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/pictures.h"
#include "corvel/record_primitives.h"
#include "notes_standin.h"

namespace vortan_test {

// The GIF as the image resource `name` (a graphic record, its image header
// and one segment); the writer's status.
inline ZarnoStatus StoreGifResource(NotesHandle db, const char *name, const std::string &gif) {
  uint16_t width = 0, height = 0;
  corvel::PictureSizeOf(reinterpret_cast<const uint8_t *>(gif.data()), gif.size(), &width, &height);
  std::vector<uint8_t> graphic(28, 0);
  graphic[24] = 2;
  std::vector<uint8_t> header(28, 0);
  corvel::WriteU16(header.data(), 6, corvel::kImageTypeGif);
  corvel::WriteU16(header.data(), 8, width);
  corvel::WriteU16(header.data(), 10, height);
  corvel::WriteU32(header.data(), 12, static_cast<uint32_t>(gif.size()));
  corvel::WriteU32(header.data(), 16, 1);
  const size_t padded = gif.size() + (gif.size() & 1);
  std::vector<uint8_t> segment(10 + padded, 0);
  corvel::WriteU16(segment.data(), 6, static_cast<uint16_t>(gif.size()));
  corvel::WriteU16(segment.data(), 8, static_cast<uint16_t>(padded));
  std::memcpy(segment.data() + 10, gif.data(), gif.size());
  const std::pair<uint16_t, std::vector<uint8_t> *> records[] = {
      {CDGRAPHIC, &graphic}, {CDIMAGEHEADER, &header}, {CDIMAGESEGMENT, &segment}};
  std::vector<CDRecordNode *> nodes;
  for (const auto &record : records) {
    corvel::WriteCDHeader(record.second->data(), corvel::CDHeaderForm::kLong, record.first,
                          static_cast<uint32_t>(record.second->size()));
    nodes.push_back(corvel::MakeRecordNode(record.second->data(), record.first,
                                           static_cast<uint32_t>(record.second->size()), 0));
  }
  for (size_t i = 0; i < nodes.size(); ++i) {
    nodes[i]->recordNumber = static_cast<uint16_t>(i + 1);
    nodes[i]->previous = i > 0 ? nodes[i - 1] : nullptr;
    nodes[i]->next = i + 1 < nodes.size() ? nodes[i + 1] : nullptr;
  }
  const ZarnoStatus status = GenerateImageResourceFromCDRecords(name, nodes.front(), db, 0);
  for (CDRecordNode *node : nodes) {
    node->next = nullptr;
    node->previous = nullptr;
    corvel::FreeRecordNode(node);
  }
  return status;
}

}  // namespace vortan_test
