// The closing-tag stacks and the renumbering of paragraph-definition ids.
#include "corvel/xml_stack.h"

#include <strings.h>

#include <cstring>
#include <cstdint>
#include <initializer_list>
#include <new>

#include "corvel/bounded.h"

namespace {

XMLStack &StackOf(XMLGenerationContext *context, uint16_t selector) {
  return selector == 0 ? context->closingTags : context->secondaryClosingTags;
}

// Closing texts are short and mostly differ within their first bytes
// ("</div>" against "</span>"): compared here rather than through a call.
bool Same(const char *a, const char *b) {
  if (a == b) return true;
  if (a == nullptr || b == nullptr) return false;
  while (*a != '\0' && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

bool SameIgnoringCase(const char *a, const char *b) {
  return a != nullptr && b != nullptr && strcasecmp(a, b) == 0;
}

bool IsOneOf(const char *text, std::initializer_list<const char *> names) {
  for (const char *name : names) {
    if (SameIgnoringCase(text, name)) return true;
  }
  return false;
}

// The groups a closing text belongs to, compared without case: the table
// guard's cells, rows and tables, the blocks that may not be popped through
// them, the closings the list guard checks, and the closings followed by a
// line feed when line breaks are added.
enum Group : uint8_t {
  kCell = 1,
  kRow = 2,
  kTable = 4,
  kBlock = 8,
  kListGuarded = 16,
  kEndsLine = 32,
};
constexpr uint8_t kTableRelated = kCell | kRow | kTable;

uint8_t GroupsByComparison(const char *text) {
  uint8_t groups = 0;
  if (IsOneOf(text, {"</td>", "</th>", "</table:table-cell>"})) groups |= kCell;
  if (IsOneOf(text, {"</tr>", "</table:table-row>"})) groups |= kRow;
  if (IsOneOf(text, {"</table>", "</table:table>"})) groups |= kTable;
  if (IsOneOf(text, {"</li>", "</div>", "</p>", "</text:p>", "</text:list>", "</text:list-item>"})) groups |= kBlock;
  if (IsOneOf(text, {"</li>", "</ul>", "</ol>", "</text:list>", "</text:list-item>", "</div>", "</p>", "</text:p>"}))
    groups |= kListGuarded;
  if (IsOneOf(text, {"</table>", "</tr>", "</body>", "</ul>", "</ol>", "</div>", "</p>"})) groups |= kEndsLine;
  return groups;
}

// The closing texts the writers push or look for. Kind 0 is any other text
// (or none); a known kind is the index here plus one. Their groups come
// from GroupsByComparison, so that a known text and the same text of no
// known kind behave alike.
constexpr const char *kKnownClosings[] = {
    "</p>",       "</div>",       "</ol>",      "</ul>",    "</li>",        "</td>",
    "</th>",      "</tr>",        "</table>",   "</span>",  "</a>",         "</par>",
    "</tablecell>", "</tablerow>", "</font>",   "</b>",     "</strong>",    "</i>",
    "</em>",      "</u>",         "</s>",       "</sup>",   "</sub>",       "</run>",
    "</thead>",   "</tfoot>",     "</tbody>",   "</body>",  "</text:p>",    "</text:list>",
    "</text:list-item>", "</table:table-cell>", "</table:table-row>", "</table:table>",
};
constexpr size_t kKnownCount = sizeof kKnownClosings / sizeof kKnownClosings[0];
constexpr int kGroupShift = 48;
static_assert(kKnownCount < kGroupShift, "a kind's bit lies below the group bits");
constexpr uint64_t kUnknownBit = 1;  // the bit of kind 0

constexpr uint64_t KindBit(uint8_t kind) { return uint64_t{1} << kind; }
constexpr uint64_t GroupBits(uint8_t groups) { return uint64_t{groups} << kGroupShift; }

// Known texts are found through their first two letters after "</": a
// bucket holds the kinds whose names start with them.
constexpr size_t kBuckets = 128;
constexpr size_t kBucketSlots = 6;
constexpr size_t BucketOf(char first, char second) {
  return (static_cast<unsigned char>(first) * 7u + static_cast<unsigned char>(second)) % kBuckets;
}

struct KindTable {
  uint8_t buckets[kBuckets][kBucketSlots] = {};
  uint8_t lengths[kKnownCount + 1] = {};
};

constexpr KindTable MakeKindTable() {
  KindTable table;
  for (size_t i = 0; i < kKnownCount; ++i) {
    const char *name = kKnownClosings[i];
    size_t length = 0;
    while (name[length] != '\0') ++length;
    table.lengths[i + 1] = static_cast<uint8_t>(length);
    uint8_t *bucket = table.buckets[BucketOf(name[2], name[3])];
    size_t slot = 0;
    while (bucket[slot] != 0) ++slot;  // a full bucket fails the constant evaluation
    bucket[slot] = static_cast<uint8_t>(i + 1);
  }
  return table;
}
constexpr KindTable kKindTable = MakeKindTable();

uint8_t KindByContent(const char *text) {
  if (text == nullptr || text[0] != '<' || text[1] != '/' || text[2] == '\0') return 0;
  const uint8_t *bucket = kKindTable.buckets[BucketOf(text[2], text[3])];
  for (size_t slot = 0; slot < kBucketSlots && bucket[slot] != 0; ++slot) {
    if (Same(text + 2, kKnownClosings[bucket[slot] - 1] + 2)) return bucket[slot];
  }
  return 0;
}

// The writers pass the same constant texts again and again, and identical
// constant texts share one address in the program: a text at the address of
// a known one is that one, found by a hash of the address. Any other address
// is read. The hash is chosen when the program starts, among a few, so that
// no two known texts share a slot wherever the program was loaded: a known
// text is found at its first slot, and the table is sparse enough that
// another text is told apart there as a rule.
constexpr int kAddressBits = 9;
constexpr size_t kAddressSlots = size_t{1} << kAddressBits;
constexpr int kMultipliers = 64;

struct KindIndex {
  uint64_t multiplier = 0x9E3779B97F4A7C15ull;
  const char *addresses[kAddressSlots] = {};
  uint8_t kinds[kAddressSlots] = {};
  uint8_t groups[kKnownCount + 1] = {};
  size_t Slot(const char *text) const {
    return static_cast<size_t>((reinterpret_cast<uintptr_t>(text) * multiplier) >> (64 - kAddressBits));
  }
  // Whether no two known texts share a slot under the multiplier.
  bool Apart() const {
    bool taken[kAddressSlots] = {};
    for (const char *known : kKnownClosings) {
      const size_t slot = Slot(known);
      if (taken[slot]) return false;
      taken[slot] = true;
    }
    return true;
  }
  KindIndex() {
    static_assert(kAddressSlots >= 8 * kKnownCount, "the address table stays sparse");
    // Odd multipliers; should none keep the texts apart, the last one's
    // collisions are probed past.
    for (int i = 0; i < kMultipliers && !Apart(); ++i) multiplier += 2 * 0x632BE59BD9B4E019ull;
    for (size_t i = 0; i < kKnownCount; ++i) {
      groups[i + 1] = GroupsByComparison(kKnownClosings[i]);
      size_t slot = Slot(kKnownClosings[i]);
      while (addresses[slot] != nullptr) slot = (slot + 1) % kAddressSlots;
      addresses[slot] = kKnownClosings[i];
      kinds[slot] = static_cast<uint8_t>(i + 1);
    }
  }
};
const KindIndex kKindIndex;

inline uint8_t KindOf(const char *text) {
  for (size_t slot = kKindIndex.Slot(text); kKindIndex.addresses[slot] != nullptr;
       slot = (slot + 1) % kAddressSlots) {
    if (kKindIndex.addresses[slot] == text) return kKindIndex.kinds[slot];
  }
  return KindByContent(text);
}

uint8_t GroupsOf(const char *text, uint8_t kind) {
  return kind != 0 ? kKindIndex.groups[kind] : GroupsByComparison(text);
}

// The kind bit a search for `text` tests, with kUnknownBit for a text of no
// known kind.
uint64_t SearchBit(const char *text) { return KindBit(KindOf(text)); }

bool StackHoldsGroup(const XMLStackEntry *top, uint8_t groups) {
  return top != nullptr && (top->kindsBelow & GroupBits(groups)) != 0;
}

// Whether an entry carries `text`, of kind `kind`: kinds decide between
// known texts; anything else compares the texts.
bool Carries(const XMLStackEntry *entry, const char *text, uint8_t kind) {
  if (kind != 0 && entry->kind != 0) return entry->kind == kind;
  return Same(entry->closingText, text);
}

XMLStackEntry *NewEntry(XMLGenerationContext *context) {
  XMLStackEntry *entry = context->spareClosingTags.first;
  if (entry == nullptr) return new (std::nothrow) XMLStackEntry;
  context->spareClosingTags.first = entry->next;
  *entry = XMLStackEntry();
  return entry;
}

void ReleaseEntry(XMLGenerationContext *context, XMLStackEntry *entry) {
  entry->closingText = nullptr;
  entry->next = context->spareClosingTags.first;
  context->spareClosingTags.first = entry;
}

// Appends one popped closing text where the pop writes it.
void WriteClosing(XMLGenerationContext *context, const XMLStackEntry *entry, char *buffer, size_t capacity) {
  const char *text = entry->closingText;
  if (text == nullptr) return;
  size_t length = entry->kind != 0 ? kKindTable.lengths[entry->kind] : std::strlen(text);
  if (buffer != nullptr) {
    size_t used = strnlen(buffer, capacity);
    // A closing text that does not fit whole is left out rather than cut.
    if (capacity > 0 && used + length < capacity) corvel::BoundedAppend(buffer, capacity, text);
    return;
  }
  corvel::AppendOutput(context, text, length);
  bool linesAdded = (context->generalOptions & (corvel::kGeneralNewlinesCRLF | corvel::kGeneralNewlinesNUL)) != 0;
  bool quotedPrintable = (context->encodingOptions & corvel::kEncodingQuotedPrintable) != 0;
  if (linesAdded && !quotedPrintable && (entry->groups & kEndsLine) != 0) corvel::AppendOutput(context, "\n", 1);
}

}  // namespace

corvel::SpareStackEntries::~SpareStackEntries() {
  while (first != nullptr) {
    XMLStackEntry *entry = first;
    first = entry->next;
    delete entry;
  }
}

void PushXMLStackWithID(XMLGenerationContext *context, uint16_t selector, const char *closingText, uint16_t id) {
  if (context == nullptr) return;
  XMLStackEntry *entry = NewEntry(context);
  if (entry == nullptr) return;
  entry->closingText = closingText;
  entry->id = id;
  entry->kind = KindOf(closingText);
  entry->groups = GroupsOf(closingText, entry->kind);
  XMLStack &stack = StackOf(context, selector);
  entry->next = stack;
  entry->kindsBelow = KindBit(entry->kind) | GroupBits(entry->groups) | (stack != nullptr ? stack->kindsBelow : 0);
  stack = entry;
}

void PushXMLStack(XMLGenerationContext *context, uint16_t selector, const char *closingText) {
  PushXMLStackWithID(context, selector, closingText, 0);
}

int PopXMLStackToBuffer(XMLGenerationContext *context, uint16_t selector, const char *closingText, int write,
                        int mustExist, char *buffer, size_t capacity, int stopBefore, int tableGuard,
                        int listGuard) {
  if (context == nullptr) return 0;
  XMLStack &stack = StackOf(context, selector);
  if (stack == nullptr) return 0;
  const uint8_t kind = KindOf(closingText);

  if (mustExist) {
    bool found = false;
    if (kind != 0) {
      found = (stack->kindsBelow & KindBit(kind)) != 0;
    } else {
      for (XMLStackEntry *entry = stack; entry != nullptr && !found; entry = entry->next)
        found = Same(entry->closingText, closingText);
    }
    if (!found) return 0;
  }

  const uint8_t groups = (tableGuard || listGuard) ? GroupsOf(closingText, kind) : 0;
  if (tableGuard) {
    if ((groups & kCell) != 0) {
      if (!StackHoldsGroup(stack, kRow) && !StackHoldsGroup(stack, kTable)) return 0;
    } else if ((groups & kRow) != 0) {
      if (!StackHoldsGroup(stack, kTable)) return 0;
    } else if ((groups & kBlock) != 0) {
      if (!StackHoldsGroup(stack, kTableRelated)) return 0;
    }
  }

  if (listGuard && (groups & kListGuarded) != 0) {
    // Refused when a table entry lies above the topmost entry with the text;
    // the walk ends where no table entry lies below.
    for (XMLStackEntry *entry = stack; entry != nullptr && StackHoldsGroup(entry, kTableRelated);
         entry = entry->next) {
      bool same = kind != 0 && entry->kind != 0 ? entry->kind == kind : SameIgnoringCase(entry->closingText, closingText);
      if (same) break;
      if ((entry->groups & kTableRelated) != 0) return 0;
    }
  }

  bool poppedAny = false;
  while (stack != nullptr) {
    if (stopBefore && Carries(stack, closingText, kind)) return poppedAny ? 1 : 0;
    XMLStackEntry *entry = stack;
    stack = entry->next;
    if (write) WriteClosing(context, entry, buffer, capacity);
    bool matched = Carries(entry, closingText, kind);
    ReleaseEntry(context, entry);
    poppedAny = true;
    if (closingText == nullptr || matched) break;
  }
  return 1;
}

int PopXMLStack(XMLGenerationContext *context, uint16_t selector, const char *closingText, int write, int mustExist,
                int stopBefore, int tableGuard, int listGuard) {
  return PopXMLStackToBuffer(context, selector, closingText, write, mustExist, nullptr, 0, stopBefore, tableGuard,
                             listGuard);
}

void PopXMLStackToPointToBuffer(XMLGenerationContext *context, uint16_t selector, XMLStackEntry *entry,
                                char *buffer, size_t capacity) {
  if (context == nullptr) return;
  XMLStack &stack = StackOf(context, selector);
  while (stack != nullptr && stack != entry) {
    XMLStackEntry *top = stack;
    stack = top->next;
    WriteClosing(context, top, buffer, capacity);
    ReleaseEntry(context, top);
  }
}

void DiscardXMLStack(XMLGenerationContext *context, uint16_t selector) {
  if (context == nullptr) return;
  XMLStack &stack = StackOf(context, selector);
  while (stack != nullptr) {
    XMLStackEntry *top = stack;
    stack = top->next;
    ReleaseEntry(context, top);
  }
}

int TagOnXMLStack(XMLGenerationContext *context, uint16_t selector, const char *closingText, int topOnly) {
  if (context == nullptr) return 0;
  XMLStackEntry *top = StackOf(context, selector);
  if (top == nullptr) return 0;
  if (topOnly) return Same(top->closingText, closingText) ? 1 : 0;
  const uint8_t kind = KindOf(closingText);
  if (kind != 0) return (top->kindsBelow & KindBit(kind)) != 0 ? 1 : 0;
  for (XMLStackEntry *entry = top; entry != nullptr; entry = entry->next) {
    if (Same(entry->closingText, closingText)) return 1;
  }
  return 0;
}

uint64_t XMLStackKindsOf(const char *const *closingTexts, size_t count) {
  uint64_t kinds = 0;
  for (size_t i = 0; i < count; ++i) kinds |= SearchBit(closingTexts[i]);
  return kinds;
}

int XMLStackHoldsAny(XMLGenerationContext *context, uint16_t selector, uint64_t kinds,
                     const char *const *closingTexts, size_t count) {
  if (context == nullptr) return 0;
  XMLStackEntry *top = StackOf(context, selector);
  if (top == nullptr) return 0;
  if ((kinds & kUnknownBit) == 0) return (top->kindsBelow & kinds) != 0 ? 1 : 0;
  for (XMLStackEntry *entry = top; entry != nullptr; entry = entry->next) {
    for (size_t i = 0; i < count; ++i) {
      if (Same(entry->closingText, closingTexts[i])) return 1;
    }
  }
  return 0;
}

uint16_t TagOnXMLStackWithID(XMLGenerationContext *context, uint16_t selector, const char *closingText,
                             int topOnly) {
  if (context == nullptr) return 0;
  for (XMLStackEntry *entry = StackOf(context, selector); entry != nullptr; entry = entry->next) {
    if (Same(entry->closingText, closingText) && entry->id != 0) return entry->id;
    if (topOnly) return 0;
  }
  return 0;
}

int TagOnXMLStackBefore(XMLGenerationContext *context, uint16_t selector, const char *closingText,
                        const char *other1, const char *other2, const char *other3) {
  if (context == nullptr) return 0;
  XMLStackEntry *top = StackOf(context, selector);
  if (top == nullptr) return 0;
  const uint8_t kind = KindOf(closingText);
  if (kind != 0) {
    if ((top->kindsBelow & KindBit(kind)) == 0) return 0;
    if (top->kind == kind) return 1;
    uint64_t others = 0;
    if (other1 != nullptr) others |= SearchBit(other1);
    if (other2 != nullptr) others |= SearchBit(other2);
    if (other3 != nullptr) others |= SearchBit(other3);
    if ((others & kUnknownBit) == 0) {
      if ((top->kindsBelow & others) == 0) return 1;
      // Down to the topmost entry of either.
      for (XMLStackEntry *entry = top;; entry = entry->next) {
        if (entry->kind == kind) return 1;
        if ((KindBit(entry->kind) & others) != 0) return 0;
      }
    }
  }
  // Down to the first entry with any of the texts; the walk ends where none
  // of them lies below.
  uint64_t wanted = SearchBit(closingText);
  for (const char *other : {other1, other2, other3}) {
    if (other != nullptr) wanted |= SearchBit(other);
  }
  for (XMLStackEntry *entry = top; entry != nullptr && (entry->kindsBelow & wanted) != 0; entry = entry->next) {
    const char *text = entry->closingText;
    if (Same(text, closingText)) return 1;
    if ((other1 != nullptr && Same(text, other1)) || (other2 != nullptr && Same(text, other2)) ||
        (other3 != nullptr && Same(text, other3)))
      return 0;
  }
  return 0;
}

int TagOnXMLStackBeforeTag(XMLGenerationContext *context, uint16_t selector, const char *closingText,
                           const char *barrier, const char *secondBarrier) {
  return TagOnXMLStackBefore(context, selector, closingText, barrier, secondBarrier, nullptr);
}

uint16_t ConvertPABIDToMapping(XMLGenerationContext *context, uint16_t id) {
  if (context == nullptr) return id;
  uint16_t count = context->pabidMapCount;
  if (count > corvel::kPabidMapSlots) count = static_cast<uint16_t>(corvel::kPabidMapSlots);
  for (uint16_t i = 0; i < count; ++i) {
    if (context->pabidMapFrom[i] == id) return context->pabidMapTo[i];
  }
  return id;
}
