// Pictures kept in a database for tests that read custom icons and pictures
// back: a GIF stored as an image resource, the image view that lists the
// notes carrying pictures for the editor, and the icons the engine draws.
#pragma once

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "corvel/body_context.h"
#include "corvel/base64.h"
#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/database_helpers.h"
#include "corvel/file_icons.h"
#include "corvel/link_generators.h"
#include "corvel/pictures.h"
#include "corvel/record_primitives.h"
#include "notes_standin.h"

namespace vortan_test {

// The records of the GIF as a picture of `width` x `height`: a graphic
// record, its image header and one segment, each with its record header.
inline std::vector<std::pair<uint16_t, std::vector<uint8_t>>> GifPictureRecords(const std::string &gif, uint16_t width,
                                                                               uint16_t height) {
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
  std::vector<std::pair<uint16_t, std::vector<uint8_t>>> records = {
      {CDGRAPHIC, std::move(graphic)}, {CDIMAGEHEADER, std::move(header)}, {CDIMAGESEGMENT, std::move(segment)}};
  for (auto &record : records) {
    corvel::WriteCDHeader(record.second.data(), corvel::CDHeaderForm::kLong, record.first,
                          static_cast<uint32_t>(record.second.size()));
  }
  return records;
}

// The GIF as the image resource `name`; the writer's status.
inline ZarnoStatus StoreGifResource(NotesHandle db, const char *name, const std::string &gif) {
  uint16_t width = 0, height = 0;
  corvel::PictureSizeOf(reinterpret_cast<const uint8_t *>(gif.data()), gif.size(), &width, &height);
  auto records = GifPictureRecords(gif, width, height);
  std::vector<CDRecordNode *> nodes;
  for (auto &record : records) {
    nodes.push_back(corvel::MakeRecordNode(record.second.data(), record.first,
                                           static_cast<uint32_t>(record.second.size()), 0));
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

// The GIF of the icon table's row `key`: a picture other than the one a
// file's type would choose, to stand for a database's own icon.
inline std::string IconTableGif(const char *const *table, const char *key) {
  for (const char *const *row = table; *row != nullptr; ++row) {
    const std::string text = *row;
    if (text.compare(0, text.find(','), key) != 0) continue;
    const std::string base64 = text.substr(text.find(',') + 1);
    std::string gif(base64.size(), '\0');
    gif.resize(B64ToBinaryL(base64.c_str(), gif.data(), gif.size(), base64.size()));
    return gif;
  }
  return "";
}

// The captioned icon AnnotateGifToBuffer draws on the picture (empty: the
// built-in icon of the extension).
inline std::string CaptionedIcon(const std::string &picture, const char *caption, const char *extension) {
  std::string text;
  if (!picture.empty()) {
    std::string encoded(picture.size() * 2 + 16, '\0');
    size_t written = 0;
    EXPECT_EQ(GenerateBase64StreamFromTextStream(encoded.data(), encoded.size(), picture.data(), picture.size(), 0, 0,
                                                 &written),
              0);
    text = "CUSTOM," + encoded.substr(0, written);
  }
  std::string block(65406, '\0');
  uint32_t size = static_cast<uint32_t>(block.size());
  EXPECT_EQ(AnnotateGifToBuffer(text.empty() ? nullptr : text.c_str(), caption, block.data(), &size, 1, 12, extension,
                                nullptr),
            0);
  return block.substr(0, size);
}

// The image view ("$VTIV") listing the notes of form "ImageNote" by their
// "Key" item.
inline void CreateImageView(NotesHandle db) {
  NotesHandle view = 0;
  ASSERT_EQ(NotesCreateNote(db, &view), 0);
  ASSERT_EQ(NotesSetTextItem(view, "$TITLE", "$VTIV", 0xFFFF), 0);
  ASSERT_EQ(NotesSetTextItem(view, "$Flags", "", 0), 0);
  ASSERT_EQ(NotesSetTextItem(view, "$Formula", "SELECT Form = \"ImageNote\"", 0xFFFF), 0);
  ASSERT_EQ(NotesAppendTextListEntry(view, "$KeyColumns", "Key", 3, 1), 0);
  const uint16_t viewClass = NOTES_CLASS_VIEW;
  NotesSetNoteInfo(view, NOTES_INFO_CLASS, &viewClass);
  ASSERT_EQ(NotesUpdateNote(view, 0), 0);
  NotesCloseNote(view);
}

// A stored note the image view lists under `key`, carrying the files given
// (name, bytes); its id.
inline NotesNoteId CreateImageViewNote(NotesHandle db, const char *key,
                                       const std::vector<std::pair<std::string, std::string>> &files) {
  NotesHandle carrier = 0;
  EXPECT_EQ(NotesCreateNote(db, &carrier), 0);
  EXPECT_EQ(NotesSetTextItem(carrier, "Form", "ImageNote", 0xFFFF), 0);
  EXPECT_EQ(NotesSetTextItem(carrier, "Key", key, 0xFFFF), 0);
  for (const auto &file : files) {
    const std::string &bytes = file.second;
    EXPECT_EQ(CreateAttachmentBackendFromBuffer(db, carrier, file.first.c_str(), bytes.data(), bytes.size()), 0);
  }
  EXPECT_EQ(NotesUpdateNote(carrier, 0), 0);
  NotesNoteId id = 0;
  NotesGetNoteInfo(carrier, NOTES_INFO_ID, &id);
  NotesCloseNote(carrier);
  return id;
}

// The engine's built-in file icon (a GIF) in base64, for `data:` pictures
// of a page.
inline std::string BuiltInIconBase64() {
  const char *icon = reinterpret_cast<const char *>(corvel::BuiltInFileIcon());
  std::string base64(corvel::kFileIconSize * 2, '\0');
  size_t length = 0;
  GenerateBase64StreamFromTextStream(base64.data(), base64.size(), icon, corvel::kFileIconSize, 1, 0, &length);
  base64.resize(length);
  return base64;
}

}  // namespace vortan_test
