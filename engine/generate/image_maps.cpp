// Image maps on a picture: the map (CDIMAGEMAP, 0xFFF4) and its areas
// (CDAREAELEMENT, 0xFFF5) with their coordinates, HTML attributes and formula
// events.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "corvel/body_context.h"
#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/chunk_process.h"
#include "corvel/link_generators.h"
#include "corvel/record_primitives.h"
#include "corvel/session.h"
#include "foundation/format_text.h"
#include "generate/link_records.h"

using namespace corvel;

namespace {

// kMapSize is the whole map record; the four 16-bit shape counters start at kMapCounters, one
// every two bytes, in the order of the comment on the next line.
constexpr size_t kMapSize = 34;
constexpr size_t kMapNameLength = 8;
constexpr size_t kMapCounters = 10;  // default, rectangle, circle, polygon
constexpr size_t kAreaSize = 30;
constexpr size_t kAreaShape = 8;
constexpr size_t kAreaTabIndex = 10;
constexpr size_t kEventSize = 32;
constexpr uint16_t kEventClick = 1;
constexpr uint16_t kActionFormula = 1;
constexpr uint32_t kMaxPoints = 100;
// The coordinate buffer holds a 16-bit point count and then a 32-bit x and a 32-bit y per point: 2
// + 8 * 100 = 802 bytes. The 16-byte rectangle form also fits.
constexpr size_t kCoordinateBytes = 2 + 8 * kMaxPoints;
// This is the side length used when an edge is missing or two edges would cross.
constexpr int32_t kDefaultSide = 20;

// Shape words in the order they are tested, and the area shape of each.
const char *const kShapeWords[4] = {"default", "rect", "circle", "poly"};
// kShapes matches kShapeWords by index. Shape 4, the default area, is the only one written without
// coordinates.
constexpr uint16_t kShapes[4] = {4, 1, 2, 3};

// Returns the first word found in the order default, rect, circle, poly, so an area naming both
// "rect" and "poly" counts as rect. With no shape word it falls back to index 1, the rectangle.
int ShapeIndex(const char *area) {
  for (int i = 0; i < 4; ++i) {
    if (ContainsWord(area, kShapeWords[i])) return i;
  }
  return 1;
}

// strtol parses the leading decimal digits. An absent key gives 0 with *present false, while a
// present but non-numeric value gives 0 with *present true.
int32_t Number(const char *area, const std::string &key, bool *present) {
  std::string value;
  *present = PropertyValue(area, key.c_str(), &value);
  return *present ? static_cast<int32_t>(std::strtol(value.c_str(), nullptr, 10)) : 0;
}

// The length check comes before the read so that the bracketed-signature word lies inside the
// record.
bool IsMapBracket(const CDRecordNode *node, uint16_t signature) {
  return node != nullptr && node->signature == signature && node->data != nullptr &&
         node->length >= CDBeginEndLayout::kSize &&
         ReadU16(node->data, CDBeginEndLayout::kBracketedSignature) == CDIMAGEMAP;
}

// Copies the records of the map that follows the current node, up to its end,
// with the counter of the new area's shape raised; the copied nodes are
// marked so that the walk does not write them again.
ZarnoStatus CopyFollowingMap(ChunkProcessState *state, CDRecordNode *node, int shape) {
  // The walk starts at the begin bracket and stops before the map's CDEND, which is neither copied
  // nor marked, so the area written after this call lands inside the map. It also stops before the
  // list's last node.
  for (; node != nullptr && node->next != nullptr && !IsMapBracket(node, CDEND); node = node->next) {
    std::vector<char> copy(node->data, node->data + node->length);
    if (node->signature == CDIMAGEMAP && copy.size() >= kMapSize) {
      // The counter for the new area's shape sits at kMapCounters + 2 * shape; a circle (index 2)
      // uses offset 14.
      const size_t at = kMapCounters + 2 * static_cast<size_t>(shape);
      WriteU16(copy.data(), at, static_cast<uint16_t>(ReadU16(copy.data(), at) + 1));
    }
    ZarnoStatus status = CopyCDUpdated(copy.data(), node->signature, node->length, &state->writer);
    if (status != kOk) return status;
    // A node is marked only after its copy is written, so on a write failure the failing node
    // stays unmarked.
    node->flags |= kNodeDrop;
  }
  return kOk;
}

}  // namespace

// Writes coordinates into output, which must hold kCoordinateBytes, and returns the byte count.
// Polygons get a count and point pairs; every other shape gets four 32-bit edges (16 bytes),
// circles included. It returns 0 for a null output or a bad polygon count.
size_t ParseCoords(LSXLsiSession *session, const char *area, uint8_t *output) {
  (void)session;
  if (output == nullptr) return 0;
  bool present = false;
  if (ContainsWord(area, "poly")) {
    const int32_t count = Number(area, "NumPoints=", &present);
    // Polygon point counts must lie between 1 and 100. Otherwise 0 bytes are returned and the area
    // carries no coordinates.
    if (!present || count < 1 || count > static_cast<int32_t>(kMaxPoints)) return 0;
    WriteU16(output, 0, static_cast<uint16_t>(count));
    for (int32_t i = 1; i <= count; ++i) {
      // Point i's x goes at offset 2 + 8(i-1) and its y 4 bytes after; point 2 uses offsets 10 and
      // 14. A missing xN= or yN= key gives 0.
      WriteU32(output, 2 + 8 * (i - 1), static_cast<uint32_t>(Number(area, "x" + std::to_string(i) + "=", &present)));
      WriteU32(output, 6 + 8 * (i - 1), static_cast<uint32_t>(Number(area, "y" + std::to_string(i) + "=", &present)));
    }
    return 2 + 8 * static_cast<size_t>(count);
  }
  // Edges start as the square 0,0,20,20 and each key present adjusts them. For "left=30 right=25":
  // left 30 pushes right to 50, then right becomes 25 and, since 30 >= 25, left becomes 5.
  int32_t left = 0, top = 0, right = kDefaultSide, bottom = kDefaultSide;
  const int32_t newLeft = Number(area, "left=", &present);
  if (present) {
    left = newLeft;
    if (right <= left) right = left + kDefaultSide;
  }
  const int32_t newTop = Number(area, "top=", &present);
  if (present) {
    top = newTop;
    if (bottom <= top) bottom = top + kDefaultSide;
  }
  // width= takes precedence over right=, and height= over bottom=. A width of zero or less gives a
  // side of 20.
  const int32_t width = Number(area, "width=", &present);
  if (present) {
    right = left + width;
    if (right <= left) right = left + kDefaultSide;
  } else {
    const int32_t newRight = Number(area, "right=", &present);
    if (present) {
      right = newRight;
      if (left >= right) left = right - kDefaultSide;
    }
  }
  const int32_t height = Number(area, "height=", &present);
  if (present) {
    bottom = top + height;
    if (bottom <= top) bottom = top + kDefaultSide;
  } else {
    const int32_t newBottom = Number(area, "bottom=", &present);
    if (present) {
      bottom = newBottom;
      if (top >= bottom) top = bottom - kDefaultSide;
    }
  }
  const int32_t values[4] = {left, top, right, bottom};
  // The edges are stored as left, top, right, bottom at offsets 0, 4, 8 and 12.
  for (size_t i = 0; i < 4; ++i) WriteU32(output, 4 * i, static_cast<uint32_t>(values[i]));
  return 16;
}

// Writes one area element into state->writer, bracketed by a new map when no existing map is
// joined. The area text gives the shape and coordinates. The properties give the tab index,
// id/name and CommonJavaScript, and formula events are written only for kAreaCodeFormula.
ZarnoStatus GenerateImageHotspot(uint32_t unused1, uint32_t codeKind, const char *area, const char *properties,
                                 uint16_t unused2, ChunkProcessState *state) {
  (void)unused1;
  (void)unused2;
  if (state == nullptr || state->session == nullptr) return kStatusArgument;
  WriterContext *writer = &state->writer;
  const int shape = ShapeIndex(area);
  CDRecordNode *current = state->currentNode;
  ZarnoStatus status = kOk;

  // The map the area joins: the one the current node closes, the one that
  // follows it, or a new map around the area (also when there is no current
  // node or nothing follows it).
  bool newMap = false;
  if (IsMapBracket(current, CDEND)) {
  } else if (current != nullptr && IsMapBracket(current->next, CDBEGIN) && current->next->next != nullptr) {
    status = CopyFollowingMap(state, current->next, shape);
  } else {
    newMap = true;
    status = GenerateCDBegin(CDIMAGEMAP, 1, writer);
    RecordBlock map(CDIMAGEMAP, kMapSize);
    // A new map's counters are set to 2 for each shape word present in the area text and 1
    // otherwise; "rect" alone gives 1, 2, 1, 1.
    for (size_t i = 0; i < 4; ++i) WriteU16(map.data(), kMapCounters + 2 * i, ContainsWord(area, kShapeWords[i]) ? 2 : 1);
    WriteU16(map.data(), kMapNameLength, 0);
    if (status == kOk) status = map.Write(writer, CDIMAGEMAP);
  }
  // For a new map, a failed begin bracket already skipped the record write, and its status stops
  // the area here.
  if (status != kOk) return status;

  status = GenerateCDBegin(CDAREAELEMENT, 1, writer);
  RecordBlock element(CDAREAELEMENT, kAreaSize);
  WriteU16(element.data(), kAreaShape, kShapes[shape]);
  // The tab index is the leading whole number of TabIndex=, kept to 16 bits by the cast.
  WriteU16(element.data(), kAreaTabIndex, static_cast<uint16_t>(LeadingWhole(PropertyOr(properties, "TabIndex=").c_str())));
  if (kShapes[shape] != 4) {
    uint8_t coordinates[kCoordinateBytes];
    // The uninitialised buffer is safe to pass because only the bytes ParseCoords reports writing
    // are appended.
    element.Append(coordinates, ParseCoords(state->session, area, coordinates));
  }
  if (status == kOk) status = element.Write(writer, CDAREAELEMENT);
  if (status == kOk) status = WriteIdNameFromProperties(state, "Hotspot", properties, nullptr);
  if (status == kOk && codeKind == kAreaCodeFormula) {
    // The formula text comes from the session's first text area, capped at kTextArea0Size bytes.
    const size_t codeLength = std::min<size_t>(state->session->textArea0Length, kTextArea0Size);
    const bool common = Equals(PropertyOr(properties, "CommonJavaScript="), "Yes");
    // CDEVENT is always written. CDCOMMONEVENT, with the same click formula, follows only when
    // CommonJavaScript is Yes.
    for (uint16_t signature : {CDEVENT, CDCOMMONEVENT}) {
      if (signature == CDCOMMONEVENT && !common) break;
      RecordBlock event(signature, kEventSize);
      WriteU16(event.data(), 8, kEventClick);
      WriteU16(event.data(), 10, kActionFormula);
      WriteU16(event.data(), 12, static_cast<uint16_t>(codeLength));
      event.Append(state->session->textArea0, codeLength);
      status = event.Write(writer, signature);
      if (status != kOk) break;
    }
  }
  if (status == kOk) status = GenerateCDEnd(CDAREAELEMENT, 1, writer);
  // The map is closed here only when this call opened it; a joined map keeps its own end record.
  if (status == kOk && newMap) status = GenerateCDEnd(CDIMAGEMAP, 1, writer);
  return status;
}
