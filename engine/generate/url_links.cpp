// URL links and pop-ups: a hotspot begin (0xFFAD type 11 with its URL
// resource, or 0xFFA9 with the pop-up text) and the visible text; the link's
// end (hotspot end and CDEND) is GenerateLinkEnd.
#include <algorithm>
#include <cstring>
#include <string>

#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/chunk_process.h"
#include "corvel/html_import.h"
#include "corvel/link_generators.h"
#include "corvel/record_primitives.h"
#include "corvel/rt_item.h"
#include "corvel/session.h"
#include "generate/link_records.h"

using namespace corvel;

namespace {

// These are the hotspot flags of every URL link. Pop-ups use kPopupFlags instead.
constexpr uint32_t kURLHotspotFlags = 0x1008;
constexpr size_t kURLHotspotPadding = 3;  // the URL's NUL and two zero bytes
constexpr uint32_t kPopupFlags = 4;
// Both style bits are ORed onto kPopupFlags. Style=Highlight gives 0x10000C, and Style=None gives
// 0x0C.
constexpr uint32_t kPopupHighlight = 0x100008;
constexpr uint32_t kPopupNoBorder = 8;
// The default fonts apply when the item names no font. For URL links an HTML import's current
// colour replaces even the item's font.
constexpr char kDefaultLinkFont[] = "BLUE +UNDERLINE";
constexpr char kDefaultPopupFont[] = "+Highlight";
constexpr char kAddingPopup[] = "Adding popup text to %s...";
// Room a hotspot record leaves for its data.
constexpr size_t kMaxHotspotData = kMaxRecordLength - CDHotspotBeginLayout::kSize;

// A length of 0 means the text runs to its NUL. Otherwise the count stops at the first NUL within
// the length. So "abc" with length 10 gives 3, "abcdef" with 2 gives 2, and a null text gives 0.
size_t GivenLength(const char *text, uint16_t length) {
  if (text == nullptr) return 0;
  return length == 0 ? std::strlen(text) : strnlen(text, length);
}

// An empty font string counts as no font, so the fallback is used.
const char *ItemFont(const char *font, const char *fallback) {
  return font != nullptr && font[0] != '\0' ? font : fallback;
}

}  // namespace

// The resource and hotspot records are built and measured before any write, so an overlong URL or
// text writes nothing. A nonzero flag skips the visible text. The hotspot is left open for
// GenerateLinkEnd.
ZarnoStatus GenerateURLBeginFromReference(const char *linkText, uint16_t length, const char *url,
                                          uint16_t urlLength, ChunkProcessState *state, int flag) {
  if (state == nullptr) return kStatusArgument;
  const size_t urlBytes = GivenLength(url, urlLength);
  const std::string target(url != nullptr ? url : "", urlBytes);
  const size_t textLength = flag == 0 ? GivenLength(linkText, length) : 0;
  ResourceFields fields;
  fields.type = kResourceTypeURL;
  fields.trailing = target;
  const RecordBlock resource = BuildResource(fields);
  const RecordBlock hotspot =
      BuildHotspotBegin(CDHOTSPOTBEGIN, kHotspotLink, kURLHotspotFlags, target.data(), target.size(), false,
                        kURLHotspotPadding, static_cast<uint16_t>(std::min<size_t>(target.size() + 1, 0xFFFF)));
  // The address is kept whole or the link is not made.
  if (resource.TooLong() || hotspot.TooLong() || textLength > kMaxTextRecordText) return kStatusBadDefinition;

  // The URL resource goes out ahead of the hotspot begin. If either write fails, nothing more is
  // written.
  ZarnoStatus status = WriteLinkOpening(state, resource);
  if (status == kOk) status = hotspot.Write(&state->writer, CDHOTSPOTBEGIN);
  if (status != kOk) return status;

  if (flag == 0) {
    ZarnoRTItem *item = GeneratorItem(state);
    const char *font = ItemFont(item != nullptr ? item->urlFont : nullptr, kDefaultLinkFont);
    const HTMLImportState *import = state->writer.import;
    // A non-empty import colour wins over the item font and the default font.
    if (import != nullptr && import->currentColor[0] != '\0') font = import->currentColor;
    uint8_t header[CDTextLayout::kSize];
    LinkTextHeader(state, font, header);
    status = WriteLinkText(state, linkText, textLength, header);
    if (status != kOk) return status;
  }
  SessionData *data = GeneratorWorkArea(state);
  const char *properties = data != nullptr ? data->currentProperties : nullptr;
  // When the properties contain the word HTML, the id and name are written too, and that status is
  // returned in place of the text's.
  if (ContainsWord(properties, "HTML")) return WriteIdNameFromProperties(state, "", properties, nullptr);
  return status;
}

// GenerateLinkEnd runs only after a successful begin, so a failed begin leaves no stray end
// records.
ZarnoStatus GenerateURLFromReference(const char *linkText, uint16_t length, const char *url, uint16_t urlLength,
                                     ChunkProcessState *state) {
  ZarnoStatus status = GenerateURLBeginFromReference(linkText, length, url, urlLength, state, 0);
  if (status != kOk) return status;
  return GenerateLinkEnd(state, CDHOTSPOTEND, 0);
}

// The pop-up text is stored in the hotspot with its NUL, so it must fit in kMaxHotspotData. The
// type is mouse-over when Hotspot= is "Mouseover" and pop-up otherwise. The hotspot is left open
// for GenerateLinkEnd.
ZarnoStatus GeneratePopupBeginFromReference(const char *visibleText, const char *popupText, const char *properties,
                                            ChunkProcessState *state, int flag) {
  if (state == nullptr) return kStatusArgument;
  const std::string popup = popupText != nullptr ? popupText : "";
  const size_t visibleLength = flag == 0 && visibleText != nullptr ? std::strlen(visibleText) : 0;
  if (popup.size() + 1 > kMaxHotspotData || visibleLength > kMaxTextRecordText) return kStatusBadDefinition;
  ShowGeneratorMessage(kAddingPopup, visibleText);
  const uint16_t type = Equals(PropertyOr(properties, "Hotspot="), "Mouseover") ? kHotspotMouseOver : kHotspotPopup;
  uint32_t flags = kPopupFlags;
  const std::string style = PropertyOr(properties, "Style=");
  if (Equals(style, "Highlight")) flags |= kPopupHighlight;
  if (Equals(style, "None")) flags |= kPopupNoBorder;
  // The begin record uses CDHOTSPOTBEGIN while the hotspot record itself is CDPOPUPHOTSPOTBEGIN.
  // GenerateLinkEnd later closes with CDHOTSPOTEND.
  ZarnoStatus status = GenerateCDBegin(CDHOTSPOTBEGIN, 0, &state->writer);
  if (status == kOk)
    status = WriteHotspotBegin(state, CDPOPUPHOTSPOTBEGIN, CDPOPUPHOTSPOTBEGIN, type, flags, popup.c_str(),
                               popup.size() + 1, false);
  // A nonzero flag stops here, after the hotspot, without the visible text.
  if (status != kOk || flag != 0) return status;
  ZarnoRTItem *item = GeneratorItem(state);
  uint8_t header[CDTextLayout::kSize];
  LinkTextHeader(state, ItemFont(item != nullptr ? item->popUpFont : nullptr, kDefaultPopupFont), header);
  return WriteLinkText(state, visibleText, visibleLength, header);
}

ZarnoStatus GeneratePopupFromReference(const char *visibleText, const char *popupText, const char *properties,
                                       ChunkProcessState *state) {
  ZarnoStatus status = GeneratePopupBeginFromReference(visibleText, popupText, properties, state, 0);
  if (status != kOk) return status;
  return GenerateLinkEnd(state, CDHOTSPOTEND, 0);
}

// Writes the hotspot end and then CDEND for the given signature, stopping at the first failure.
// The third parameter is ignored.
ZarnoStatus GenerateLinkEnd(ChunkProcessState *state, uint16_t signature, int unused) {
  (void)unused;
  if (state == nullptr) return kStatusArgument;
  ZarnoStatus status = WriteHotspotEnd(state, signature);
  if (status == kOk) status = GenerateCDEnd(signature, 0, &state->writer);
  return status;
}
