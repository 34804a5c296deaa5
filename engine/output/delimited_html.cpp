// Delimited HTML: text between the markers "[<" and ">]" in ordinary rich
// text is turned into pass-thru HTML in the records in memory before a
// generation walks them.
#include <cstring>
#include <new>

#include "corvel/body_context.h"
#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/html_generation.h"
#include "text_escape.h"

namespace {

constexpr char kDefaultStart[] = "<!--DelimitedStart-->";
constexpr char kDefaultEnd[] = "<!--DelimitedEnd-->";
constexpr size_t kMarkerRecordLength = corvel::CDTextLayout::kText + 2;
constexpr size_t kBracketRecordLength = 8;

bool IsMarker(const CDRecordNode *node, const char *marker) {
  return node->signature == CDTEXT && node->length == kMarkerRecordLength && node->data != nullptr &&
         std::memcmp(node->data + corvel::CDTextLayout::kText, marker, 2) == 0;
}

CDRecordNode *MakeBracketRecord(uint16_t signature, uint32_t recordNumber) {
  uint8_t record[kBracketRecordLength] = {};
  corvel::WriteU16(record, 0, signature);
  corvel::WriteU16(record, 2, static_cast<uint16_t>(kBracketRecordLength));
  CDRecordNode *node = corvel::MakeRecordNode(record, signature, kBracketRecordLength, 0);
  if (node != nullptr) node->recordNumber = recordNumber;
  return node;
}

// Gives a text node new text behind its own header and font. The node owns
// the new record; a text payload follows the new text. False (node
// unchanged) when memory runs out or the record would pass the record limit.
bool ReplaceText(CDRecordNode *node, const char *first, size_t firstLength, const char *second,
                 size_t secondLength) {
  size_t length = corvel::CDTextLayout::kText + firstLength + secondLength;
  if (length > corvel::kMaxRecordLength) return false;
  char *data = new (std::nothrow) char[corvel::PaddedRecordLength(length)];
  if (data == nullptr) return false;
  std::memcpy(data, node->data, corvel::CDTextLayout::kText);
  std::memcpy(data + corvel::CDTextLayout::kText, first, firstLength);
  std::memcpy(data + corvel::CDTextLayout::kText + firstLength, second, secondLength);
  if ((length & 1) != 0) data[length] = '\0';
  corvel::WriteU16(data, 2, static_cast<uint16_t>(length));
  if ((node->flags & corvel::kNodeOwnsData) != 0) delete[] node->data;
  node->data = data;
  node->length = static_cast<uint32_t>(length);
  node->flags = static_cast<uint16_t>(node->flags | corvel::kNodeOwnsData);
  if (node->payload != nullptr) {
    auto *payload = static_cast<corvel::TextPayload *>(node->payload);
    if ((node->flags & corvel::kNodePayloadOwnsText) != 0) delete[] payload->text;
    node->flags = static_cast<uint16_t>(node->flags & ~corvel::kNodePayloadOwnsText);
    payload->text = data + corvel::CDTextLayout::kText;
    payload->length = firstLength + secondLength;
  }
  return true;
}

// A text node holding `length` bytes of `node`'s text from `offset`, with
// the node's header, font and record number.
CDRecordNode *MakeTextPiece(const CDRecordNode *node, size_t offset, size_t length) {
  size_t recordLength = corvel::CDTextLayout::kText + length;
  char *data = new (std::nothrow) char[corvel::PaddedRecordLength(recordLength)];
  if (data == nullptr) return nullptr;
  std::memcpy(data, node->data, corvel::CDTextLayout::kText);
  std::memcpy(data + corvel::CDTextLayout::kText, node->data + corvel::CDTextLayout::kText + offset, length);
  if ((recordLength & 1) != 0) data[recordLength] = '\0';
  corvel::WriteU16(data, 2, static_cast<uint16_t>(recordLength));
  CDRecordNode *piece = corvel::MakeRecordNode(data, CDTEXT, static_cast<uint32_t>(recordLength), 0);
  delete[] data;
  if (piece != nullptr) piece->recordNumber = node->recordNumber;
  return piece;
}

bool IsMarkerAt(const char *text, size_t position, size_t length) {
  if (position + 2 > length) return false;
  return (text[position] == '[' && text[position + 1] == '<') || (text[position] == '>' && text[position + 1] == ']');
}

// Splits one text node so that each marker in it stands in a record of its
// own, at most 64 markers at a time: *more says that the last piece holds
// further markers. Returns the last node of the pieces (the node itself when
// nothing was split), or NULL when memory ran out (the node is then
// unchanged).
CDRecordNode *SplitNode(BodyContext *body, CDRecordNode *node, bool *more) {
  const char *text = node->data + corvel::CDTextLayout::kText;
  const size_t length = node->length - corvel::CDTextLayout::kText;
  // Cut points: the start and end of every marker, by whole characters.
  size_t cuts[2 * 64 + 2];
  size_t cutCount = 0;
  *more = false;
  for (size_t i = 0; i < length;) {
    if (IsMarkerAt(text, i, length)) {
      if (cutCount + 2 > sizeof cuts / sizeof cuts[0]) {
        *more = true;
        break;
      }
      if (i > 0 && (cutCount == 0 || cuts[cutCount - 1] != i)) cuts[cutCount++] = i;
      if (i + 2 < length) cuts[cutCount++] = i + 2;
      i += 2;
      continue;
    }
    i += corvel::CharacterLength(text, i, length);
  }
  if (cutCount == 0) return node;
  CDRecordNode *pieces[sizeof cuts / sizeof cuts[0] + 1] = {};
  size_t start = 0;
  size_t pieceCount = 0;
  bool ok = true;
  for (size_t c = 0; c <= cutCount && ok; ++c) {
    size_t end = c < cutCount ? cuts[c] : length;
    pieces[pieceCount] = MakeTextPiece(node, start, end - start);
    ok = pieces[pieceCount] != nullptr;
    ++pieceCount;
    start = end;
  }
  if (!ok) {
    for (size_t p = 0; p < pieceCount; ++p) corvel::FreeRecordNode(pieces[p]);
    return nullptr;
  }
  CDRecordNode *anchor = node;
  for (size_t p = 0; p < pieceCount; ++p) {
    corvel::InsertRecordNodeAfter(body, anchor, pieces[p]);
    anchor = pieces[p];
  }
  corvel::UnlinkRecordNode(body, node);
  corvel::FreeRecordNode(node);
  return anchor;
}

}  // namespace

ZarnoStatus MarkDelimitedHTML(LSXLsiSession * /*session*/, BodyContext *body, const char *startText,
                              const char *endText) {
  if (body == nullptr) return 0;
  const char *start = startText != nullptr ? startText : kDefaultStart;
  const char *end = endText != nullptr ? endText : kDefaultEnd;
  bool inside = false;
  for (CDRecordNode *node = body->firstNode; node != nullptr; node = node->next) {
    if (node->signature == CDHTMLBEGIN) {
      inside = true;
    } else if (node->signature == CDHTMLEND) {
      inside = false;
    } else if (!inside && IsMarker(node, "[<")) {
      CDRecordNode *begin = MakeBracketRecord(CDHTMLBEGIN, node->recordNumber);
      if (begin != nullptr && ReplaceText(node, start, std::strlen(start), "<", 1)) {
        corvel::InsertRecordNodeBefore(body, node, begin);
        inside = true;
      } else {
        corvel::FreeRecordNode(begin);
      }
    } else if (inside && IsMarker(node, ">]")) {
      CDRecordNode *closing = MakeBracketRecord(CDHTMLEND, node->recordNumber);
      if (closing != nullptr && ReplaceText(node, ">", 1, end, std::strlen(end))) {
        corvel::InsertRecordNodeAfter(body, node, closing);
      } else {
        corvel::FreeRecordNode(closing);
      }
    }
    if (node->next == nullptr && inside) {
      CDRecordNode *closing = MakeBracketRecord(CDHTMLEND, node->recordNumber);
      if (closing != nullptr) corvel::InsertRecordNodeAfter(body, node, closing);
      break;
    }
  }
  return 0;
}

namespace corvel {

ZarnoStatus SplitDelimiterMarkers(BodyContext *body) {
  if (body == nullptr) return 0;
  for (CDRecordNode *node = body->firstNode; node != nullptr; node = node->next) {
    if (node->signature != CDTEXT || node->data == nullptr || node->length <= CDTextLayout::kText) continue;
    bool more = false;
    CDRecordNode *last = SplitNode(body, node, &more);
    while (last != nullptr && more) last = SplitNode(body, last, &more);
    if (last == nullptr) return kStatusNoMemory;
    node = last;
  }
  return 0;
}

}  // namespace corvel
