// Removal actions: hotspots, links, sections and fields are taken out of a
// chunk while the content around and inside them stays. A handler that
// decides a construct goes drops the current record and marks the
// construct's following records with the node's drop flag; every record so
// marked is dropped when the walk reaches it.
#include <algorithm>
#include <cstring>

#include "corvel/body_context.h"
#include "corvel/bounded.h"
#include "corvel/buffer_search.h"
#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/chunk_process.h"
#include "corvel/field_generation.h"
#include "corvel/rt_chunk.h"
#include "corvel/session.h"
#include "process/action_support.h"
#include "process/record_view.h"
#include "process/target_property_actions.h"

namespace corvel {
namespace {

using Status = ZarnoStatus;

// Hotspot begin: type at 4, flags at 6.
constexpr size_t kHotspotType = 4;
// The type word read at kHotspotType is compared against the constants below; IsSectionHotspot
// treats 12 and 13 alike as a section, and IsRemovableLink accepts only 11 and 32 as links.
constexpr size_t kHotspotFlags = 6;
constexpr uint16_t kHotspotURL = 11;
constexpr uint16_t kHotspotSectionA = 12;
constexpr uint16_t kHotspotSectionB = 13;
constexpr uint16_t kHotspotResourceLink = 32;
// This bit of the dword at kHotspotFlags is only consulted for type 11 hotspots, and only when
// URLs are to be kept.
constexpr uint32_t kHotspotFlagURL = 0x1000;
// Resource reference: type at 8 (1 URL, 2 note link, 5 action).
constexpr size_t kResourceType = 8;

bool IsDoclink(uint16_t signature) { return signature == CDDOCLINK || signature == CDLINK; }
bool IsResource(uint16_t signature) { return signature == CDRESOURCE || signature == CDCELLIMAGE; }
bool IsAttributes(uint16_t signature) { return signature == CDIDNAME || signature == CDCELLIDNAME; }
bool IsFieldRecord(uint16_t signature) {
  return signature == CDFIELD || signature == CDFIELDFLAGS || signature == CDFIELDFORMAT ||
         signature == CDFIELDCONTROL;
}

// BeginOf and EndOf pair a record's own signature (CDBEGIN or CDEND) with this bracketed value,
// tested through one of the predicates below.
uint16_t Bracketed(const CDRecordNode *node) { return BracketedSignature(ViewOf(node)); }
bool BeginOf(const CDRecordNode *node, bool (*test)(uint16_t)) {
  return node->signature == CDBEGIN && test(Bracketed(node));
}
bool EndOf(const CDRecordNode *node, bool (*test)(uint16_t)) {
  return node->signature == CDEND && test(Bracketed(node));
}

uint16_t WordOf(const CDRecordNode *node, size_t offset) {
  // The value starts at zero, so a read that does not fill it reports 0 rather than stack garbage;
  // a type of 0 then matches none of the constants above.
  uint16_t value = 0;
  ReadWordAt(ViewOf(node), offset, &value);
  return value;
}
uint32_t DwordOf(const CDRecordNode *node, size_t offset) {
  uint32_t value = 0;
  ReadDwordAt(ViewOf(node), offset, &value);
  return value;
}

// RemovalStep checks this bit first and empties every marked record when the walk reaches it, so
// marks must only ever run forward from the current record.
void Flag(CDRecordNode *node) { node->flags |= kNodeDrop; }

// Marks the records after `begin` up to and including the end record of the
// same bracket (nested brackets of that signature counted). Returns the end
// record, or null when the item ends first (everything after `begin` is then
// left unmarked).
CDRecordNode *FlagThroughEnd(CDRecordNode *begin) {
  const uint16_t bracketed = Bracketed(begin);
  uint32_t depth = 1;
  CDRecordNode *end = nullptr;
  // Nested brackets of the same signature raise the depth. For begin X, begin X, end X, end X, the
  // depth goes 1, 2, 1, 0, and the second end is the match.
  for (CDRecordNode *node = begin->next; node != nullptr; node = node->next) {
    if (node->signature == CDBEGIN && Bracketed(node) == bracketed) ++depth;
    if (node->signature == CDEND && Bracketed(node) == bracketed && --depth == 0) {
      end = node;
      break;
    }
  }
  // The end is found before anything is marked, so an unclosed bracket leaves the list untouched
  // instead of half-marked.
  if (end == nullptr) return nullptr;
  for (CDRecordNode *node = begin->next; node != end; node = node->next) Flag(node);
  // The marking loop stops short of the end, so the end record is flagged on its own. The begin
  // record is never flagged here; the caller drops it by returning true.
  Flag(end);
  return end;
}

// The end record of `begin`'s bracket, or null.
CDRecordNode *EndOfBracket(CDRecordNode *begin) {
  // This is the same depth scan as FlagThroughEnd, but it marks nothing. It is used to skip over a
  // bracket whose contents must stay.
  const uint16_t bracketed = Bracketed(begin);
  uint32_t depth = 1;
  for (CDRecordNode *node = begin->next; node != nullptr; node = node->next) {
    if (node->signature == CDBEGIN && Bracketed(node) == bracketed) ++depth;
    if (node->signature == CDEND && Bracketed(node) == bracketed && --depth == 0) return node;
  }
  return nullptr;
}

// Whether `node` is the link begin that heads a hotspot: its resources and
// then the hotspot begin follow it.
bool HeadsHotspot(const CDRecordNode *node) {
  if (node->signature != CDLINKBEGIN && node->signature != CDOLDHOTSPOTBEGIN) return false;
  const CDRecordNode *next = node->next;
  while (next != nullptr && IsResource(next->signature)) next = next->next;
  return next != nullptr && next->signature != CDLINKBEGIN && next->signature != CDOLDHOTSPOTBEGIN &&
         IsHotspotBeginRecord(next->signature);
}

// The hotspot begin at or after `from` (a begin record bracketing one is
// followed by it, a link's after the link begin and its resources), or null.
CDRecordNode *HotspotBeginFrom(CDRecordNode *from) {
  for (CDRecordNode *node = from; node != nullptr; node = node->next) {
    // A link begin that heads a hotspot is advanced to the record just before the hotspot begin it
    // heads, and the loop's step then lands on that begin.
    if (HeadsHotspot(node)) {
      while (node->next != nullptr && !IsHotspotBeginRecord(node->next->signature)) node = node->next;
      continue;
    }
    if (IsHotspotBeginRecord(node->signature)) return node;
    // Apart from `from` itself, only CDBEGIN records may sit before the hotspot begin. Any other
    // record means `from` does not lead to a hotspot. For CDBEGIN followed by a hotspot begin, the
    // second record is returned.
    if (node != from && node->signature != CDBEGIN) return nullptr;
  }
  return nullptr;
}

// The hotspot end that closes the hotspot begun at `begin` (nested hotspots
// counted), or null.
CDRecordNode *HotspotEndOf(CDRecordNode *begin) {
  // The depth starts at zero because `begin` itself is counted on the first pass. For begin, inner
  // begin, end, end, the depth runs 1, 2, 1, 0. The depth > 0 test keeps the count from wrapping.
  uint32_t depth = 0;
  for (CDRecordNode *node = begin; node != nullptr; node = node->next) {
    if (IsHotspotBeginRecord(node->signature)) ++depth;
    if (IsHotspotEndRecord(node->signature) && depth > 0 && --depth == 0) return node;
  }
  return nullptr;
}

bool IsSectionHotspot(const CDRecordNode *node) {
  // The null check lets callers pass HotspotBeginFrom's result directly.
  if (node == nullptr || !IsHotspotBeginRecord(node->signature)) return false;
  const uint16_t type = WordOf(node, kHotspotType);
  return type == kHotspotSectionA || type == kHotspotSectionB;
}

// These predicates are the tests handed to BeginOf and EndOf as function pointers.
bool IsHotspotSignature(uint16_t signature) {
  return IsHotspotBeginRecord(signature) || IsHotspotEndRecord(signature);
}
bool IsHotspotBeginSignature(uint16_t signature) { return IsHotspotBeginRecord(signature); }
bool IsHotspotOrDoclink(uint16_t signature) { return IsHotspotBeginRecord(signature) || IsDoclink(signature); }
bool IsBarOrDoclink(uint16_t signature) { return signature == CDBAR || IsDoclink(signature); }
bool IsHotspotDoclinkOrEnd(uint16_t signature) { return IsHotspotSignature(signature) || IsDoclink(signature); }
bool IsBar(uint16_t signature) { return signature == CDBAR; }
bool IsLinkBracket(uint16_t signature) {
  return IsHotspotSignature(signature) || signature == CDLINKBEGIN || signature == CDOLDHOTSPOTBEGIN;
}

uint16_t InnermostBracket(const ChunkProcessState *state) {
  // The depth is clamped to the stack bound before indexing. The result is 0 when no bracket is
  // open.
  const uint32_t depth = state->beginDepth < kMaxBeginDepth ? state->beginDepth : kMaxBeginDepth;
  return depth > 0 ? state->beginStack[depth] : 0;
}

// ---- 2389 ----------------------------------------------------------------

bool RemoveHotspotRecord(CDRecordNode *node, const ChunkProcessState *state) {
  // Decides whether the current record goes when all hotspots are removed. Hotspot brackets and
  // hotspot records drop one at a time while the text between them stays. Bar and doclink brackets
  // go with all their contents.
  const uint16_t signature = node->signature;
  if (IsHotspotSignature(signature)) return true;
  if (IsResource(signature)) {
    const uint16_t type = WordOf(node, kResourceType);
    // Any other resource type is kept.
    return type == 1 || type == 2 || type == 5;
  }
  if (BeginOf(node, IsHotspotBeginSignature)) return true;
  if (BeginOf(node, IsBarOrDoclink)) {
    // An unclosed bar or doclink bracket loses only its begin record, because FlagThroughEnd then
    // marks nothing.
    FlagThroughEnd(node);
    return true;
  }
  if (EndOf(node, IsHotspotDoclinkOrEnd)) return true;
  // Name attributes and target frames go only while the innermost open bracket is a hotspot or a
  // doclink, so the same records elsewhere stay.
  if ((IsAttributes(signature) || signature == CDTARGETFRAME) && IsHotspotOrDoclink(InnermostBracket(state))) {
    return true;
  }
  return IsDoclink(signature) || signature == CDBUTTON || signature == CDBAR;
}

// ---- 2390 ----------------------------------------------------------------

// Whether the hotspot from `from` to its end is a link that goes.
bool IsRemovableLink(CDRecordNode *from, CDRecordNode *end, bool keepURLs) {
  // Every hotspot begin in the range must be type 11 or 32, and every resource must be type 1 or
  // 2. With keepURLs set, a resource of type 1 or a flagged type 11 hotspot keeps the whole link.
  // Other records do not affect the answer.
  for (CDRecordNode *node = from; node != nullptr; node = node->next) {
    if (IsHotspotBeginRecord(node->signature) && !HeadsHotspot(node)) {
      const uint16_t type = WordOf(node, kHotspotType);
      if (type != kHotspotURL && type != kHotspotResourceLink) return false;
      if (type == kHotspotURL && keepURLs && (DwordOf(node, kHotspotFlags) & kHotspotFlagURL) != 0) return false;
    } else if (IsResource(node->signature)) {
      const uint16_t type = WordOf(node, kResourceType);
      if (type == 1 && keepURLs) return false;
      if (type != 1 && type != 2) return false;
    }
    if (node == end) break;
  }
  return true;
}

bool RemoveLinkRecord(CDRecordNode *node, const ChunkProcessState *state) {
  // Argument 1 set means URL links are kept.
  const bool keepURLs = state->word1 != 0;
  // The walk starts either at a CDBEGIN that brackets the hotspot or at the hotspot begin or link
  // begin itself. Only in the second case does it end at the matching hotspot end.
  const bool atBracket = BeginOf(node, IsHotspotBeginSignature);
  if (atBracket || IsHotspotBeginRecord(node->signature)) {
    CDRecordNode *hotspot = HotspotBeginFrom(node);
    CDRecordNode *end = hotspot != nullptr ? HotspotEndOf(hotspot) : nullptr;
    if (end == nullptr || !IsRemovableLink(node, end, keepURLs)) return false;
    // This marks the records after `node` through the hotspot begin. From a CDBEGIN directly
    // before the hotspot, only the hotspot begin is marked; `node` itself goes through the return
    // value.
    for (CDRecordNode *walk = node->next; walk != nullptr && walk != hotspot->next; walk = walk->next) Flag(walk);
    // Text records inside the link are never flagged, so the link's content survives and only its
    // link machinery goes.
    for (CDRecordNode *walk = hotspot->next; walk != nullptr; walk = walk->next) {
      const uint16_t signature = walk->signature;
      if (IsHotspotEndRecord(signature)) {
        Flag(walk);
        // When the walk started from a begin record, it goes on past the hotspot end until the
        // bracket's own end record at the EndOf test below.
        if (!atBracket && walk == end) return true;
        continue;
      }
      if (walk->signature == CDBEGIN) {
        if (IsDoclink(Bracketed(walk))) {
          Flag(walk);
          CDRecordNode *closing = FlagThroughEnd(walk);
          // Nested doclink brackets go whole. Other nested brackets are stepped over with their
          // contents left in place.
          if (closing != nullptr) walk = closing;
        } else if (CDRecordNode *closing = EndOfBracket(walk)) {
          walk = closing;
        }
        continue;
      }
      if (EndOf(walk, IsLinkBracket)) {
        Flag(walk);
        return true;
      }
      if (IsHotspotBeginRecord(signature) || signature == CDTARGETFRAME || IsAttributes(signature) ||
          IsResource(signature) || IsDoclink(signature)) {
        Flag(walk);
      }
    }
    // Running off the item without a closing record still removes what was flagged so far.
    return true;
  }
  // Outside any hotspot, a standalone doclink or doclink bracket goes. Inside one, it is left to
  // the hotspot's own handling.
  if (state->hotspotDepth == 0) {
    if (BeginOf(node, IsDoclink)) {
      FlagThroughEnd(node);
      return true;
    }
    if (IsDoclink(node->signature)) return true;
  }
  return false;
}

// ---- 2391 ----------------------------------------------------------------

bool RemoveSectionRecord(CDRecordNode *node) {
  const bool atBracket = BeginOf(node, IsHotspotBeginSignature);
  if (atBracket || IsHotspotBeginRecord(node->signature)) {
    if (!IsSectionHotspot(HotspotBeginFrom(node))) return false;
    // The depth counts the section hotspots that are open. Nested sections are flagged and
    // counted, while other hotspots are skipped whole and keep their records.
    uint32_t depth = 1;
    CDRecordNode *walk = node->next;
    // From a begin record the section's own hotspot begin comes next.
    if (atBracket && walk != nullptr && IsHotspotBeginRecord(walk->signature)) {
      Flag(walk);
      walk = walk->next;
    }
    for (; walk != nullptr; walk = walk->next) {
      const uint16_t signature = walk->signature;
      if (IsHotspotEndRecord(signature)) {
        Flag(walk);
        // From a hotspot begin, the section ends at its own hotspot end. From a begin record, the
        // walk continues to the bracket's end record, handled by the EndOf test below.
        if (--depth < 1 && !atBracket) return true;
        continue;
      }
      if (IsHotspotBeginRecord(signature)) {
        if (IsSectionHotspot(walk)) {
          Flag(walk);
          ++depth;
        } else if (CDRecordNode *end = HotspotEndOf(walk)) {
          // A non-section hotspot inside the section is skipped through its end, unflagged.
          walk = end;
        }
        continue;
      }
      if (BeginOf(walk, IsHotspotBeginSignature)) {
        CDRecordNode *hotspot = HotspotBeginFrom(walk);
        if (IsSectionHotspot(hotspot)) {
          Flag(walk);
          continue;  // the section's hotspot begin is flagged next
        }
        CDRecordNode *end = hotspot != nullptr ? HotspotEndOf(hotspot) : nullptr;
        if (end != nullptr) {
          walk = end;
          // The closing end record of a skipped hotspot's bracket is stepped over too, so the
          // later test cannot take it for the section's end.
          if (walk->next != nullptr && EndOf(walk->next, IsHotspotSignature)) walk = walk->next;
        }
        continue;
      }
      if (EndOf(walk, IsHotspotSignature)) {
        Flag(walk);
        if (depth < 1) return true;
        continue;
      }
      // Bars inside the section and bar brackets with their contents go along with it.
      if (signature == CDBAR) {
        Flag(walk);
      } else if (BeginOf(walk, IsBar)) {
        Flag(walk);
        CDRecordNode *closing = FlagThroughEnd(walk);
        if (closing != nullptr) walk = closing;
      }
    }
    return true;
  }
  // Outside a section walk, bars and their brackets still go, one record at a time.
  if (BeginOf(node, IsBar)) {
    FlagThroughEnd(node);
    return true;
  }
  return node->signature == CDBAR || EndOf(node, IsBar);
}

// ---- 2430 ----------------------------------------------------------------

// The name of a field record; false when its lengths run past the record.
bool FieldNameOf(const CDRecordNode *node, const char **name, uint16_t *length) {
  size_t at = 0;
  // The name points into the record's own bytes. FieldNameSpan rejects spans that run past
  // node->length.
  if (!FieldNameSpan(reinterpret_cast<const uint8_t *>(node->data), node->length, &at, length)) return false;
  *name = node->data + at;
  return true;
}

// The name test of the field actions: with a pattern (argument 1 its
// length), the field's name (copied into text area 1) must match it as a
// whole, wildcards on and case ignored.
Status FieldNameMatches(const CDRecordNode *field, ChunkProcessState *state, bool *matches) {
  *matches = true;
  // Without a pattern, every field matches.
  if (state->word1 == 0 || state->text1 == nullptr) return kOk;
  const char *name = nullptr;
  uint16_t nameLength = 0;
  if (!FieldNameOf(field, &name, &nameLength)) return kStatusRecordDamaged;
  LSXLsiSession *session = state->session;
  const size_t copied = BoundedCopyN(session->textArea1, kTextAreaSize, name, nameLength);
  // The pattern length stops at the first NUL within word1 bytes.
  const uint16_t patternLength = static_cast<uint16_t>(strnlen(state->text1, state->word1));
  uint16_t matched = 0;
  const int32_t at = FindStringInBuffer(session->textArea1, static_cast<uint16_t>(copied), state->text1,
                                        patternLength, 1, 0, 0, 0, 0, &matched, 0);
  *matches = at == 0 && matched == copied;
  return kOk;
}

Status RemoveFieldRecord(CDRecordNode *node, ChunkProcessState *state, bool *drop) {
  // Removal starts either at a begin record that brackets field records or at a bare field record.
  const bool atBracket = BeginOf(node, IsFieldRecord);
  if (!atBracket && !IsFieldRecord(node->signature)) return kOk;
  CDRecordNode *last = atBracket ? EndOfBracket(node) : nullptr;
  // A field begun by a begin record without its end is damaged: removing it
  // would take the rest of the item along.
  if (atBracket && last == nullptr) return kStatusRecordDamaged;
  CDRecordNode *field = nullptr;
  // This looks for CDFIELD from `node` through the bracket's end or through an unbroken run of
  // field records. CDFIELDFLAGS followed by CDFIELD finds the second record.
  for (CDRecordNode *walk = node; walk != nullptr; walk = walk->next) {
    if (walk->signature == CDFIELD) {
      field = walk;
      break;
    }
    if (walk == last || (walk != node && !IsFieldRecord(walk->signature))) break;
  }
  // A group without a CDFIELD record, or with a name that does not match, is kept.
  if (field == nullptr) return kOk;
  bool matches = false;
  Status status = FieldNameMatches(field, state, &matches);
  if (status != kOk || !matches) return status;
  // Without a bracket, removal spans `node` through the CDFIELD record only; field records after
  // it are not marked.
  if (!atBracket) last = field;
  // Marking starts after `node`. For BEGIN, FLAGS, FIELD, END, the marked records are FLAGS, FIELD
  // and END.
  for (CDRecordNode *walk = node; walk != last && walk->next != nullptr;) {
    walk = walk->next;
    Flag(walk);
  }
  *drop = true;
  return kOk;
}

// ---- 2416 ----------------------------------------------------------------

constexpr size_t kEventLanguage = 10;
constexpr size_t kEventId = 8;
constexpr uint16_t kLanguageJavaScript = 4;
constexpr size_t kActionTextLength = 6;
constexpr size_t kActionTextCode = 18;
// The cap used below is the smaller of one past this limit and the size of text area 0.
constexpr size_t kEventTextLimit = 65340;

const char *EventName(uint16_t id) {
  static const char *const kNames[] = {
      "OnClick",   "OnDblClick", "OnMouseDown", "OnMouseUp", "OnMouseOver", "OnMouseMove", "OnMouseOut",
      "OnKeyPress", "OnKeyDown", "OnKeyUp",    "OnFocus",   "OnBlur",      "OnLoad",      "OnUnload",
      "Header",    "OnSubmit",   "OnReset",     "OnChange",  "OnError",     "OnHelp",      "OnSelect",
  };
  // Ids 1 to 21 map in table order, so 1 is "OnClick" and 21 is "OnSelect". Id 0 and ids above 21
  // get "UNDEFINED_EVENT".
  return id >= 1 && id <= 21 ? kNames[id - 1] : "UNDEFINED_EVENT";
}

Status Capture(ChunkProcessState *state, size_t slot, const CDRecordNode *node) {
  // The record's bytes go into the chunk state's slot. RemovalStep has already checked that
  // chunk->state is not null before any rebuild handler runs.
  return KeepFieldRecord(state->chunk->state, slot, node->data, node->length);
}

bool InsideFieldBracket(const ChunkProcessState *state) { return IsFieldRecord(InnermostBracket(state)); }

// The first JavaScript event after the field, as "JavaScript:<name>:<code>"
// in text area 0.
void TakeJavaScript(CDRecordNode *field, LSXLsiSession *session) {
  // The scan covers the run of event records right after the field. Because a skipped event's
  // successor is examined next, an action text after a non-JavaScript event ends the scan.
  for (CDRecordNode *node = field->next; node != nullptr && node->signature == CDEVENT; node = node->next) {
    CDRecordNode *data = node->next;
    if (WordOf(node, kEventLanguage) != kLanguageJavaScript || data == nullptr || data->signature != CDACTIONTEXT) {
      continue;
    }
    const uint16_t codeLength = WordOf(data, kActionTextLength);
    // A code length that runs past the record leaves text area 0 as it was.
    if (data->data == nullptr || kActionTextCode + codeLength > data->length) return;
    const size_t cap = std::min(kEventTextLimit + 1, kTextArea0Size);
    BoundedCopy(session->textArea0, cap, "JavaScript:");
    BoundedAppend(session->textArea0, cap, EventName(WordOf(node, kEventId)));
    BoundedAppend(session->textArea0, cap, ":");
    // The code is cut at its first NUL within codeLength bytes.
    BoundedAppendN(session->textArea0, cap, data->data + kActionTextCode, strnlen(data->data + kActionTextCode, codeLength));
    // The stored length is taken from the final string, so truncation by the cap is reflected.
    session->textArea0Length = static_cast<uint16_t>(strlen(session->textArea0));
    return;
  }
}

Status RebuildFieldRecord(CDRecordNode *node, ChunkProcessState *state, bool *drop) {
  const uint16_t signature = node->signature;
  // Flags, format, control and attribute records captured before this field record are the
  // companions GenerateField writes with it.
  if (signature == CDFIELD) {
    bool matches = false;
    Status status = FieldNameMatches(node, state, &matches);
    if (status != kOk || !matches) return status;
    status = Capture(state, kFieldSlotField, node);
    if (status != kOk) return status;
    TakeJavaScript(node, state->session);
    // The field's HTML attributes follow its record inside the group: taken
    // now, so that they are written with this field and not the next one.
    for (CDRecordNode *walk = node->next; walk != nullptr && walk->signature != CDEND; walk = walk->next) {
      if (walk->signature == CDIDNAME && InsideFieldBracket(state)) {
        status = Capture(state, kFieldSlotAttributes, walk);
        if (status != kOk) return status;
        Flag(walk);
        break;
      }
      // The attribute search stops at the next field record or any nested begin, so it cannot pick
      // up another field's attributes.
      if (IsFieldRecord(walk->signature) || walk->signature == CDBEGIN) break;
    }
    // The generation status is returned only after the slots are cleared and the record is
    // dropped, so a failure still resets the companions.
    status = GenerateField(state->text1, state->text2, 1, "Modify", state);
    // Each field starts from empty companions.
    for (size_t slot = 0; slot < kEngineCacheSlots; ++slot) {
      if (uint8_t *buffer = FieldBuffer(state->chunk->state, slot)) std::memset(buffer, 0, 4);
    }
    MarkModified(state);
    *drop = true;
    return status;
  }
  if (signature == CDFIELDFLAGS || signature == CDFIELDFORMAT || signature == CDFIELDCONTROL) {
    *drop = true;
    return Capture(state, signature == CDFIELDFLAGS    ? kFieldSlotFlags
                          : signature == CDFIELDFORMAT ? kFieldSlotFormat
                                                       : kFieldSlotControl,
                   node);
  }
  if (signature == CDIDNAME && InsideFieldBracket(state)) {
    *drop = true;
    return Capture(state, kFieldSlotAttributes, node);
  }
  // Field bracket records go with the rebuilt group.
  if (BeginOf(node, IsFieldRecord) || EndOf(node, IsFieldRecord)) *drop = true;
  return kOk;
}

}  // namespace

ZarnoStatus RemovalStep(uint16_t, RecordReplacement *out, ChunkProcessState *state) {
  CDRecordNode *node = state->currentNode;
  // The step acts only when the walk's current node owns the record being rewritten. For any other
  // record, the output is left untouched.
  if (node == nullptr || node->data != out->record) return kOk;
  // A record marked by an earlier handler is emptied without consulting the action.
  if (node->flags & kNodeDrop) {
    out->length = 0;
    return kOk;
  }
  bool drop = false;
  Status status = kOk;
  switch (state->action) {
    case kActionRemoveHotspots:
      drop = RemoveHotspotRecord(node, state);
      break;
    case kActionRemoveLinks:
      drop = RemoveLinkRecord(node, state);
      break;
    case kActionRemoveSections:
      drop = RemoveSectionRecord(node);
      break;
    case kActionRemoveFields:
      status = RemoveFieldRecord(node, state, &drop);
      break;
    case kActionFieldRebuild:
      // Field rebuilding needs the chunk state that holds the captured slots.
      if (state->chunk == nullptr || state->chunk->state == nullptr) return kStatusArgument;
      status = RebuildFieldRecord(node, state, &drop);
      break;
    default:
      break;
  }
  // A drop decided before a failure still empties the current record.
  if (drop) out->length = 0;
  if (status != kOk) {
    // The rewrite is abandoned and the cached records stay: none of them may
    // keep a mark that a later walk would take for a removal.
    if (BodyContext *body = CachedBodyOf(state)) {
      for (CDRecordNode *walk = body->firstNode; walk != nullptr; walk = walk->next) walk->flags &= ~kNodeDrop;
    }
  }
  return status;
}

}  // namespace corvel
