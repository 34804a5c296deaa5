// Hotspots and buttons (0xFF7E, 0xFFA9, 0xFFAD up to their hotspot end): the
// anchor a hotspot stands for — pop-ups, computed text, URL links, script
// events, wiki links, resource references and the links inside hotspots —
// with the hotspot's contents written by the record walk one level deeper.
//
// Records read (offsets from the record start, little-endian):
//   hotspot begin 0xFFA9 / 0xFFAD: type WORD 4, flags DWORD 6, data length
//     WORD 10, data from 12;
//   resource 0xFFF6: flags DWORD 4 (0x1 formula), kind WORD 8, data length
//     WORD 12, server-hint length WORD 14, file-hint length WORD 16; hints
//     and data from 26;
//   target frame 0xFFF2: length WORD 4, text from 12;
//   id-name 0xFF7A: id, class, style, title lengths WORDs 4..10, texts from 26;
//   event 0xFFF9: event type WORD 8, action type WORD 10, action length DWORD 12;
//   action text 0xFFDC: part length WORD 6, part data from 18;
//   button 0xFFAB: label from 16 to the record's end.
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "corvel/body_context.h"
#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/html_generation.h"
#include "corvel/html_text.h"
#include "corvel/property_string.h"
#include "corvel/rt_chunk.h"
#include "corvel/xml_stack.h"
#include "corvel/xml_writers.h"
#include "foundation/text_characters.h"
#include "graphics.h"
#include "link_output.h"
#include "paragraph_support.h"
#include "walk_internal.h"

namespace corvel {

namespace {

constexpr uint16_t kHotspotEndLink = 0x7F;

constexpr size_t kHotspotType = CDHotspotBeginLayout::kType;
constexpr size_t kHotspotFlags = CDHotspotBeginLayout::kFlags;
constexpr size_t kHotspotDataLength = CDHotspotBeginLayout::kDataLength;
constexpr size_t kHotspotData = CDHotspotBeginLayout::kData;

constexpr uint16_t kTypePopup = 1;
constexpr uint16_t kTypeAction = 2;
constexpr uint16_t kTypeButton = 3;
constexpr uint16_t kTypeURL = 11;
constexpr uint16_t kTypeSection = 12;
constexpr uint16_t kTypeSectionHeader = 13;
constexpr uint16_t kTypeMouseOver = 22;
constexpr uint32_t kFlagFormula = 0x10;
constexpr uint32_t kFlagURLLink = 0x1000;
constexpr uint32_t kFlagComputedText = 0x40000;
constexpr uint32_t kFlagEvents = 0x200000;

constexpr uint32_t kResourceFormula = 0x1;
constexpr uint16_t kURLLinkEventKind = 2;

constexpr size_t kTargetLength = 4;
constexpr size_t kTargetText = 12;
constexpr size_t kIdNameLengths = 4;  // id, class, style, title
constexpr size_t kIdNameTexts = 26;
constexpr size_t kEventType = 8;
constexpr size_t kEventActionType = 10;
constexpr size_t kEventActionLength = 12;
constexpr uint16_t kActionJavaScript = 4;
constexpr size_t kActionPartLength = 6;
constexpr size_t kActionPartData = 18;
constexpr size_t kButtonLabel = 16;

const char *const kEventNames[] = {"OnClick",   "OnClick",    "OnDblClick", "OnMouseDown", "OnMouseUp", "OnMouseOver",
                                   "OnMouseMove", "OnMouseOut", "OnKeyPress", "OnKeyDown",  "OnKeyUp",   "OnFocus",
                                   "OnBlur",    "OnLoad",     "OnUnload",   "Header",      "OnSubmit",  "OnReset",
                                   "OnChange",  "OnError",    "OnHelp",     "OnSelect"};

bool IsHotspotEnd(uint16_t signature) {
  return signature == CDPOPUPHOTSPOTEND || signature == CDHOTSPOTEND || signature == kHotspotEndLink;
}

// The state of one ProcessXMLHotspot call.
struct HotspotWalk {
  XMLGenerationContext *context;
  uint16_t nestedType;
  uint16_t depth;
  bool ownAnchor = false;
  ZarnoStatus status = 0;
};

void OpenOwnAnchor(HotspotWalk *walk) {
  PushXMLStack(walk->context, 0, "</a>");
  walk->ownAnchor = true;
}

// Asks the QueryLinkData callback for the URL of a link; true when it
// answered with one. The chunk's answers are cleared first, so that an
// earlier link's answer is never taken for this one's.
const char *QueryURL(XMLGenerationContext *context, const char *url) {
  ZarnoRTChunk *chunk = context->chunk;
  if (chunk == nullptr) return nullptr;
  ClearEventReturnStrings(chunk);
  chunk->eventKind = 0;
  chunk->RaiseQueryLinkData("", 0, kURLLinkEventKind, url, nullptr, nullptr, nullptr, nullptr, nullptr);
  const char *answer = chunk->eventStrings[0];
  return answer != nullptr && answer[0] != '\0' ? answer : nullptr;
}

// "<a href=\"...\"" for a URL: the callback's answer with URL link events,
// else the URL, with URL encoding turning '\' into '/' and blanks into
// "%20". Every form is escaped for the attribute.
void WriteURLOpening(XMLGenerationContext *context, const char *url, size_t length) {
  AppendOutputText(context, "<a href=\"");
  if ((context->generalOptions & kGeneralURLLinkEvents) != 0) {
    std::string copy(url, length);
    if (const char *answer = QueryURL(context, copy.c_str()); answer != nullptr) {
      AppendAttributeValue(context, answer, std::strlen(answer));
      AppendOutputText(context, "\"");
      return;
    }
  }
  if ((context->layoutOptions & kLayoutURLEncodeFilenames) != 0) {
    // A backslash or blank in a form of several bytes is one as well.
    std::string storage;
    const std::string_view decoded = AsciiFormsAsBytes(url, length, &storage);
    url = decoded.data();
    length = decoded.size();
    for (size_t i = 0; i < length;) {
      const size_t n = CharacterLength(url, i, length);
      if (url[i] == '\\') {
        AppendOutputText(context, "/");
      } else if (url[i] == ' ') {
        AppendOutputText(context, "%20");
      } else {
        AppendAttributeValue(context, url + i, n);
      }
      i += n;
    }
  } else {
    AppendAttributeValue(context, url, length);
  }
  AppendOutputText(context, "\"");
}

// The target and id-name attributes of the records after `from` up to the
// hotspot end. The records of a picture inside the link are the picture's
// own: its id-name record names the img element, not the link. Those are the
// records after its graphic record that the picture output reads, and inside
// a picture's brackets every picture record, as a copy of the picture keeps
// them all; were its name written on the a element too, the import would
// make an anchor of it while the picture copy kept its own record, and each
// save through a browser would add one more anchor.
ZarnoStatus WriteLinkAttributes(XMLGenerationContext *context, const CDRecordNode *from) {
  const uint32_t last = LastRecordNumber(context);
  bool afterGraphic = false;
  bool inBrackets = false;
  for (const CDRecordNode *record = from->next; record != nullptr && record->recordNumber <= last;
       record = record->next) {
    if (IsHotspotEnd(record->signature)) break;
    if (BracketedSignature(record) == CDGRAPHIC) inBrackets = record->signature == CDBEGIN;
    if (record->signature == CDGRAPHIC) {
      afterGraphic = true;
      continue;
    }
    if (!IsPictureRecord(record->signature)) {
      afterGraphic = false;
    } else if (afterGraphic || inBrackets) {
      continue;
    }
    if (record->signature == CDTARGETFRAME) {
      size_t length = NodeWord(record, kTargetLength);
      const char *target = NodeBytes(record, kTargetText, length);
      if (target == nullptr) continue;
      AppendOutputText(context, " target=\"");
      AppendAttributeValue(context, target, strnlen(target, length));
      AppendOutputText(context, "\"");
    } else if (record->signature == CDIDNAME && record->data != nullptr) {
      ZarnoStatus status =
          CalculateXMLIDName(reinterpret_cast<const uint8_t *>(record->data), record->length, context, nullptr);
      if (status == kStatusNoMemory) return status;
    }
  }
  return 0;
}

// The URL of a hotspot's data or a resource's trailing text: the text itself
// (all of it: a cut address would lead somewhere else), or the formula's
// result.
ZarnoStatus DataText(HotspotWalk *walk, const char *data, size_t length, bool formula, TrackedText *text) {
  text->Clear();
  if (data == nullptr || length == 0) return 0;
  if (formula) {
    FormulaResultText(walk->context, data, length, text);
    return 0;
  }
  if (!text->Append(data, length)) return kStatusNoMemory;
  return 0;
}

// A URL link anchor opened with its attributes: "</a>" pushed and the own
// anchor set.
void WriteURLAnchor(HotspotWalk *walk, const CDRecordNode *record, const TrackedText &url) {
  XMLGenerationContext *context = walk->context;
  WriteURLOpening(context, url.data(), url.size());
  context->linkOpen = true;
  ZarnoStatus status = WriteLinkAttributes(context, record);
  AppendOutputText(context, ">");
  OpenOwnAnchor(walk);
  if (status != 0) walk->status = status;
}

// A wiki link for a title: a plain link to the wiki's form, or a script
// that opens the form and fills its subject.
void WriteWikiLink(HotspotWalk *walk, const char *title, size_t length) {
  XMLGenerationContext *context = walk->context;
  // The option reading stored the wiki URL escaped for HTML already.
  std::string base = context->resolveWikiURL;
  for (size_t at = base.find("&amp;"); at != std::string::npos; at = base.find("&amp;", at + 1))
    base.replace(at, 5, "&");
  char useScript[16] = {};
  bool script = ExtractProperty(context->optionText, "UseJavaScript=", useScript) != 0 && useScript[0] != '\0' &&
                strcasecmp(useScript, "no") != 0;
  if (!script) {
    AppendOutputText(context, "<a href=\"http:");
    AppendAttributeValue(context, base.data(), base.size());
    // A blank of the title becomes '+', everything else outside the
    // unreserved characters is percent-encoded.
    size_t start = 0;
    for (size_t i = 0; i <= length; ++i) {
      if (i == length || title[i] == ' ') {
        const std::string word = PercentEncodedText(std::string_view(title + start, i - start));
        AppendOutput(context, word.data(), word.size());
        if (i < length) AppendOutputText(context, "+");
        start = i + 1;
      }
    }
    AppendOutputText(context, "\" class=\"WikiLink\" target=\"_top\">");
  } else {
    AppendOutputText(context, "<a href=\"\" class=\"WikiLink\" onClick=\"var newWin = window.open(&quot;");
    AppendScriptStringAttribute(context, base.data(), base.size());
    AppendOutputText(context, "&quot;); newWin.document.getElementsByName(&quot;Subject&quot;)[0].value = &quot;");
    AppendScriptStringAttribute(context, title, length);
    AppendOutputText(context, "&quot;; return false;\">");
  }
  OpenOwnAnchor(walk);
}

// The first id-name record up to the hotspot end: a wiki link when its class
// is "WikiLink" and its title is not empty.
void TryWikiLink(HotspotWalk *walk, const CDRecordNode *from) {
  XMLGenerationContext *context = walk->context;
  if (context->resolveWikiURL == nullptr) return;
  const uint32_t last = LastRecordNumber(context);
  for (const CDRecordNode *record = from->next; record != nullptr && record->recordNumber <= last;
       record = record->next) {
    if (IsHotspotEnd(record->signature)) return;
    if (record->signature != CDIDNAME) continue;
    size_t lengths[4];
    size_t total = kIdNameTexts;
    for (size_t i = 0; i < 4; ++i) {
      lengths[i] = NodeWord(record, kIdNameLengths + 2 * i);
      total += lengths[i];
    }
    if (NodeBytes(record, 0, total) == nullptr) return;
    const char *cls = record->data + kIdNameTexts + lengths[0];
    const char *title = cls + lengths[1] + lengths[2];
    if (lengths[1] == 8 && strncasecmp(cls, "WikiLink", 8) == 0 && lengths[3] > 0)
      WriteWikiLink(walk, title, strnlen(title, lengths[3]));
    return;
  }
}

// Type 2 (and buttons) with script events: one anchor carrying an attribute
// per JavaScript event of the records up to the hotspot end.
void WriteEventAnchor(HotspotWalk *walk, const CDRecordNode *begin) {
  XMLGenerationContext *context = walk->context;
  const uint32_t last = LastRecordNumber(context);
  bool opened = false;
  TrackedText script(context->session);
  for (const CDRecordNode *record = begin->next; record != nullptr && record->recordNumber <= last;
       record = record->next) {
    if (IsHotspotEnd(record->signature)) break;
    if (record->signature != CDEVENT || NodeWord(record, kEventActionType) != kActionJavaScript) continue;
    const CDRecordNode *event = record;
    size_t wanted = NodeDWord(event, kEventActionLength);
    script.Clear();
    // The script is held by the action-text records that directly follow
    // the event; the scan goes on after the last one taken.
    const CDRecordNode *part = event->next;
    while (wanted > 0 && part != nullptr && part->recordNumber <= last && part->signature == CDACTIONTEXT) {
      size_t length = std::min<size_t>(NodeWord(part, kActionPartLength), wanted);
      const char *bytes = NodeBytes(part, kActionPartData, length);
      if (bytes == nullptr) break;
      if (!script.Append(bytes, length)) {
        walk->status = kStatusNoMemory;
        break;
      }
      wanted -= length;
      record = part;
      part = part->next;
    }
    // A script stops at its first zero byte: what follows is padding.
    size_t length = script.empty() ? 0 : strnlen(script.data(), script.size());
    if (!opened) {
      AppendOutputText(context, "<a href=\"\" ");
      context->linkOpen = true;
      OpenOwnAnchor(walk);
      opened = true;
    } else {
      AppendOutputText(context, " ");
    }
    uint16_t type = NodeWord(event, kEventType);
    AppendOutputText(context, type < sizeof kEventNames / sizeof kEventNames[0] ? kEventNames[type] : "OnClick");
    AppendOutputText(context, "=\"");
    AppendAttributeValue(context, script.data(), length);
    if (length == 0 || script.data()[length - 1] != ';') AppendOutputText(context, "; ");
    AppendOutputText(context, "return false;\"");
  }
  if (opened) AppendOutputText(context, ">");
}

void HotspotBegin(HotspotWalk *walk, const CDRecordNode *record) {
  XMLGenerationContext *context = walk->context;
  if (record->previous == nullptr || record->previous->signature != CDHOTSPOTBEGIN) ++context->hotspotDepth;
  uint16_t type = NodeWord(record, kHotspotType);
  uint32_t flags = NodeDWord(record, kHotspotFlags);
  size_t dataLength = NodeWord(record, kHotspotDataLength);
  const char *data = NodeBytes(record, kHotspotData, dataLength);
  if (data == nullptr) {
    // Data the record does not hold: only what lies inside it counts.
    dataLength = record->length > kHotspotData ? record->length - kHotspotData : 0;
    data = dataLength > 0 ? record->data + kHotspotData : nullptr;
  }
  bool popupKind = type == kTypePopup || type == kTypeMouseOver;
  if (popupKind && (flags & kFlagFormula) != 0 && (flags & kFlagComputedText) != 0) {
    if (dataLength == 0) return;
    TrackedText text(context->session);
    FormulaResultText(context, data, dataLength, &text);
    CopyTranslatedText(context, text.data(), text.size(), nullptr, 1);
    return;
  }
  if (popupKind && (flags & kFlagComputedText) == 0) {
    if (dataLength == 0) return;
    TrackedText text(context->session);
    if ((flags & kFlagFormula) != 0) {
      FormulaResultText(context, data, dataLength, &text);
    } else {
      text.Append(data, strnlen(data, dataLength));
    }
    AppendOutputText(context, "<a onclick=\"return false;\" title=\"");
    AppendAttributeValue(context, text.data(), text.size());
    AppendOutputText(context, "\"");
    AppendOutputText(context, (context->generalOptions & kGeneralStandardFontTags) == 0
                                  ? " style=\"text-decoration: none; background: #ffffc2\""
                                  : " href=\"\"");
    AppendOutputText(context, ">");
    OpenOwnAnchor(walk);
    return;
  }
  if (type == kTypePopup && (flags & kFlagComputedText) != 0) {
    // Computed text that holds no formula: passed over up to the first
    // hotspot end of any kind, where the walk goes on.
    const uint32_t last = LastRecordNumber(context);
    CDRecordNode *next = context->currentRecord->next;
    while (next != nullptr && next->recordNumber <= last && !IsHotspotEnd(next->signature)) next = next->next;
    // The walk moves past `currentRecord`: stop on the record before the end.
    if (next != nullptr && next->previous != nullptr) context->currentRecord = next->previous;
    return;
  }
  // Attachment hotspots (type 4) and all others write nothing of their own;
  // their contents follow as plain content.
}

void VersionFourHotspotBegin(HotspotWalk *walk, const CDRecordNode *record) {
  XMLGenerationContext *context = walk->context;
  ++context->hotspotDepth;
  uint16_t type = NodeWord(record, kHotspotType);
  if (type == kTypeSection || type == kTypeSectionHeader || walk->ownAnchor ||
      (context->suppressOptions & kSuppressLinks) != 0)
    return;
  uint32_t flags = NodeDWord(record, kHotspotFlags);
  size_t dataLength = NodeWord(record, kHotspotDataLength);
  const char *data = NodeBytes(record, kHotspotData, dataLength);
  if (data == nullptr) dataLength = 0;
  if (type == kTypeURL && (flags & kFlagURLLink) != 0) {
    TrackedText url(context->session);
    ZarnoStatus status = DataText(walk, data, dataLength, (flags & kFlagFormula) != 0, &url);
    if (status != 0) {
      walk->status = status;
      return;
    }
    // The stored URL ends at its first zero byte.
    if ((flags & kFlagFormula) == 0) url.Resize(strnlen(url.data() != nullptr ? url.data() : "", url.size()));
    WriteURLAnchor(walk, record, url);
    return;
  }
  if ((type == kTypeAction || type == kTypeButton) && (flags & kFlagEvents) != 0) {
    WriteEventAnchor(walk, record);
    return;
  }
  if (type == kTypeAction && (flags & kFlagFormula) != 0) TryWikiLink(walk, record);
}

void ResourceReference(HotspotWalk *walk, const CDRecordNode *record) {
  XMLGenerationContext *context = walk->context;
  uint16_t kind = NodeWord(record, CDResourceLayout::kType);
  if (kind == kResourceTypeURL) {
    uint32_t flags = NodeDWord(record, CDResourceLayout::kFlags);
    size_t dataLength = NodeWord(record, CDResourceLayout::kFirstLength);
    size_t at = CDResourceLayout::kSize + NodeWord(record, CDResourceLayout::kServerHintLength) +
                NodeWord(record, CDResourceLayout::kFileHintLength);
    const char *data = NodeBytes(record, at, dataLength);
    if (data == nullptr) dataLength = 0;
    if ((context->suppressOptions & kSuppressLinks) != 0 || walk->ownAnchor) return;
    TrackedText url(context->session);
    ZarnoStatus status = DataText(walk, data, dataLength, (flags & kResourceFormula) != 0, &url);
    if (status != 0) {
      walk->status = status;
      return;
    }
    if (url.empty() && (context->generalOptions & kGeneralURLLinkEvents) == 0) return;
    WriteURLAnchor(walk, record, url);
    return;
  }
  if (kind == kResourceTypeNoteLink) {
    context->linkOpen = true;
    Tracer trace;
    trace("PXMLH - About to ProcessXMLDoclink #2");
    TryWikiLink(walk, record);
    if (walk->ownAnchor && TagOnXMLStack(context, 0, "</a>", 1)) return;
    walk->status = ProcessXMLDoclink(context, walk->nestedType, walk->depth, 0);
    OpenOwnAnchor(walk);
  }
}

void LinkRecord(HotspotWalk *walk) {
  if (walk->ownAnchor) return;
  XMLGenerationContext *context = walk->context;
  PushXMLStack(context, 0, "</a>");
  Tracer trace;
  trace("PXMLH - About to ProcessXMLDoclink #3");
  walk->status = ProcessXMLDoclink(context, walk->nestedType, walk->depth, 0);
  walk->ownAnchor = true;
}

void HotspotEnd(HotspotWalk *walk) {
  XMLGenerationContext *context = walk->context;
  Tracer trace;
  trace("PXMLH - #5");
  if (context->hotspotDepth > 0) --context->hotspotDepth;
  if (walk->ownAnchor) PopXMLStack(context, 0, "</a>", 1, 1, 0, 0, 0);
  context->linkOpen = false;
  if (!context->attachmentLinkOpen) CloseXMLSections(context);
  context->attachmentLinkOpen = false;
  CDRecordNode *next = context->currentRecord->next;
  if (next != nullptr && next->signature == CDEND) next = next->next;
  context->currentRecord = next;
}

// A button's label is the text of its hotspot.
void ButtonLabel(XMLGenerationContext *context, const CDRecordNode *record) {
  if (record->data == nullptr || record->length <= kButtonLabel) return;
  const char *label = record->data + kButtonLabel;
  CopyTranslatedText(context, label, strnlen(label, record->length - kButtonLabel), nullptr, 1);
}

// Walks the records inside the hotspot one level deeper (never past the
// walk's depth limit: ProcessXMLHotspot writes no hotspot there); true when
// the hotspot's bracket ended there.
bool NestedWalk(HotspotWalk *walk) {
  XMLGenerationContext *context = walk->context;
  walk->status = ProcessXMLStream(context, walk->nestedType, static_cast<uint16_t>(walk->depth + 1), 0);
  const CDRecordNode *current = context->currentRecord;
  if (walk->nestedType == 0 || walk->depth == 0 || current == nullptr) return false;
  const CDRecordNode *before = current->previous;
  return before != nullptr && before->signature == CDEND &&
         NodeWord(before, CDBeginEndLayout::kBracketedSignature) == walk->nestedType;
}

bool BracketsLink(const CDRecordNode *record) {
  uint16_t named = NodeWord(record, CDBeginEndLayout::kBracketedSignature);
  return named == CDLINK || named == CDDOCLINK;
}

}  // namespace

}  // namespace corvel

ZarnoStatus ProcessXMLHotspot(XMLGenerationContext *context, uint16_t nestedDataType, uint16_t depth) {
  using namespace corvel;
  if (context == nullptr) return kStatusArgument;
  Tracer trace;
  if (depth >= kMaxWalkNesting) {
    // Past the walk's depth a hotspot is no link: its begin is passed over
    // and the walk that met it writes its contents as they come.
    context->currentRecord = context->currentRecord != nullptr ? context->currentRecord->next : nullptr;
    return 0;
  }
  context->attachmentLinkOpen = false;
  trace("PXMLH - IN");
  HotspotWalk walk{context, nestedDataType, depth};
  const uint32_t last = LastRecordNumber(context);
  while (walk.status == 0 && context->currentRecord != nullptr && context->currentRecord->recordNumber <= last) {
    CDRecordNode *record = context->currentRecord;
    switch (record->signature) {
      case CDPOPUPHOTSPOTBEGIN: HotspotBegin(&walk, record); break;
      case CDHOTSPOTBEGIN: VersionFourHotspotBegin(&walk, record); break;
      case CDRESOURCE: ResourceReference(&walk, record); break;
      case CDLINK:
      case CDDOCLINK: LinkRecord(&walk); break;
      case CDPOPUPHOTSPOTEND:
      case CDHOTSPOTEND:
      case kHotspotEndLink:
        HotspotEnd(&walk);
        return walk.status != 0 ? walk.status : context->outputStatus;
      case CDBEGIN:
        if (BracketsLink(record)) break;
        if (NestedWalk(&walk)) return walk.status;
        continue;
      case CDEND:
        if (BracketsLink(record)) break;
        return 0;
      case CDBAR:
        walk.status = ProcessXMLSection(context);
        break;
      case CDBUTTON:
        ButtonLabel(context, record);
        break;
      case CDTEXT:
      case CDRTLTEXT:
        if (record->length == CDTextLayout::kSize) break;
        if (NestedWalk(&walk)) return walk.status;
        continue;
      case CDPARAGRAPH:
      case CDPABREFERENCE:
      case CDGRAPHIC:
      case CDTABLEBEGIN:
      case CDSTYLENAME:
      case CDNESTEDTABLEBEGIN:
      case CDPABDEFINITION:
      case CDPRETABLE:
        if (NestedWalk(&walk)) return walk.status;
        continue;
      case CDTABLECELL:
      case CDNESTEDTABLECELL:
        break;
      case CDTABLEEND:
      case CDNESTEDTABLEEND:
        if (depth > 0) return 0;
        break;
      default:
        break;
    }
    // A writer above may have moved the walk on itself (past passed-over
    // records); otherwise the next record.
    if (context->currentRecord == record) context->currentRecord = record->next;
    else if (context->currentRecord != nullptr) context->currentRecord = context->currentRecord->next;
    if (walk.status == 0) walk.status = context->outputStatus;
  }
  trace("PXMLH - OUT");
  return walk.status;
}
