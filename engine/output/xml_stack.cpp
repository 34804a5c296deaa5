// The closing-tag stacks and the renumbering of paragraph-definition ids.
#include "corvel/xml_stack.h"

#include <strings.h>

#include <cstring>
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

bool IsCellText(const char *text) { return IsOneOf(text, {"</td>", "</th>", "</table:table-cell>"}); }
bool IsRowText(const char *text) { return IsOneOf(text, {"</tr>", "</table:table-row>"}); }
bool IsTableText(const char *text) { return IsOneOf(text, {"</table>", "</table:table>"}); }
bool IsTableRelated(const char *text) { return IsCellText(text) || IsRowText(text) || IsTableText(text); }

// Closings that may not be popped through a table cell, row or table.
bool IsBlockText(const char *text) {
  return IsOneOf(text, {"</li>", "</div>", "</p>", "</text:p>", "</text:list>", "</text:list-item>"});
}
bool IsListGuarded(const char *text) {
  return IsOneOf(text, {"</li>", "</ul>", "</ol>", "</text:list>", "</text:list-item>", "</div>", "</p>",
                        "</text:p>"});
}
// Closings followed by a line feed when line breaks are added.
bool EndsLine(const char *text) {
  return IsOneOf(text, {"</table>", "</tr>", "</body>", "</ul>", "</ol>", "</div>", "</p>"});
}

bool StackHolds(XMLStackEntry *top, bool (*test)(const char *)) {
  for (XMLStackEntry *entry = top; entry != nullptr; entry = entry->next) {
    if (test(entry->closingText)) return true;
  }
  return false;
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
void WriteClosing(XMLGenerationContext *context, const char *text, char *buffer, size_t capacity) {
  if (text == nullptr) return;
  if (buffer != nullptr) {
    size_t used = strnlen(buffer, capacity);
    size_t length = std::strlen(text);
    // A closing text that does not fit whole is left out rather than cut.
    if (capacity > 0 && used + length < capacity) corvel::BoundedAppend(buffer, capacity, text);
    return;
  }
  corvel::AppendOutputText(context, text);
  bool linesAdded = (context->generalOptions & (corvel::kGeneralNewlinesCRLF | corvel::kGeneralNewlinesNUL)) != 0;
  bool quotedPrintable = (context->encodingOptions & corvel::kEncodingQuotedPrintable) != 0;
  if (linesAdded && !quotedPrintable && EndsLine(text)) corvel::AppendOutput(context, "\n", 1);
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
  XMLStack &stack = StackOf(context, selector);
  entry->next = stack;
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

  if (mustExist) {
    bool found = false;
    for (XMLStackEntry *entry = stack; entry != nullptr && !found; entry = entry->next)
      found = Same(entry->closingText, closingText);
    if (!found) return 0;
  }

  if (tableGuard) {
    if (IsCellText(closingText)) {
      if (!StackHolds(stack, IsRowText) && !StackHolds(stack, IsTableText)) return 0;
    } else if (IsRowText(closingText)) {
      if (!StackHolds(stack, IsTableText)) return 0;
    } else if (IsBlockText(closingText)) {
      if (!StackHolds(stack, IsTableRelated)) return 0;
    }
  }

  if (listGuard && IsListGuarded(closingText)) {
    for (XMLStackEntry *entry = stack; entry != nullptr; entry = entry->next) {
      if (SameIgnoringCase(entry->closingText, closingText)) break;
      if (IsTableRelated(entry->closingText)) return 0;
    }
  }

  bool poppedAny = false;
  while (stack != nullptr) {
    if (stopBefore && Same(stack->closingText, closingText)) return poppedAny ? 1 : 0;
    XMLStackEntry *entry = stack;
    stack = entry->next;
    if (write) WriteClosing(context, entry->closingText, buffer, capacity);
    bool matched = Same(entry->closingText, closingText);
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
    WriteClosing(context, top->closingText, buffer, capacity);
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
  for (XMLStackEntry *entry = StackOf(context, selector); entry != nullptr; entry = entry->next) {
    if (Same(entry->closingText, closingText)) return 1;
    if (topOnly) return 0;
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
  for (XMLStackEntry *entry = StackOf(context, selector); entry != nullptr; entry = entry->next) {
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
