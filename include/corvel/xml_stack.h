// The closing-tag stacks of a generation.
//
// Writers never remember which elements they opened: each opening tag is
// matched by pushing its closing text, and elements are closed by popping,
// which writes the closing texts in reverse order. The pops know tables and
// lists, so that closing a paragraph or a list item never cuts through an
// enclosing table cell, and a cell or row is closed only where a row or table
// is open. Each context holds two stacks; selector 0 names the main one
// (`closingTags`), any other value the secondary one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "corvel/xml_generation.h"

// One entry (ordinary heap, deleted when popped). The closing text is
// borrowed: writers push constant texts, or texts that outlive the entry and
// do not change while it is on the stack.
//
// The closing texts the writers use are known by a small number each
// (`kind`, 0 for any other text), and every entry keeps which kinds lie at or
// below it (`kindsBelow`). Entries below the top never change while they are
// linked, so the summary holds however a writer sets the stack's head aside
// and back; a search for a known text looks at the summary first and walks
// only down to the entry it needs, whatever the stack's depth.
struct XMLStackEntry {
  const char *closingText = nullptr;
  uint16_t id = 0;                 // 0 = none
  uint8_t kind = 0;
  uint8_t groups = 0;              // the table and list groups of the text
  XMLStackEntry *next = nullptr;   // toward the bottom
  uint64_t kindsBelow = 0;         // kind and group bits of this entry and all below
};

// The kind bits of the texts (xml_stack.cpp), for XMLStackHoldsAny: a text
// of no known kind makes the answer come from a walk.
uint64_t XMLStackKindsOf(const char *const *closingTexts, size_t count);
// 1 when an entry carries one of the texts whose bits `kinds` holds.
int XMLStackHoldsAny(XMLGenerationContext *context, uint16_t selector, uint64_t kinds,
                     const char *const *closingTexts, size_t count);

// Links an entry on top. An entry that cannot be allocated is not pushed.
void PushXMLStackWithID(XMLGenerationContext *context, uint16_t selector, const char *closingText, uint16_t id);
void PushXMLStack(XMLGenerationContext *context, uint16_t selector, const char *closingText);

// Pops down to and including the topmost entry whose text equals
// `closingText` (exactly one entry for NULL; the whole stack for a text no
// entry carries, such as "*"). With `write`, each popped text is appended:
// to `buffer` (of `capacity` bytes, the text kept NUL-terminated and cut
// before a closing text that does not fit) when one is given, else to the
// output at the cursor (main stack; the secondary stack writes there too),
// followed by a line feed after block-level closings when line breaks are
// added without quoted-printable. `mustExist`: nothing happens unless an
// entry carries the text. `stopBefore`: the matching entry stays. The table
// and list guards refuse pops that would cut through a table cell, row or
// table. 1 when the pop ran, 0 when it was refused or popped nothing.
int PopXMLStackToBuffer(XMLGenerationContext *context, uint16_t selector, const char *closingText, int write,
                        int mustExist, char *buffer, size_t capacity, int stopBefore, int tableGuard,
                        int listGuard);
int PopXMLStack(XMLGenerationContext *context, uint16_t selector, const char *closingText, int write, int mustExist,
                int stopBefore, int tableGuard, int listGuard);

// Pops every entry above `entry` (all of them when it is not on the stack),
// appending each closing text to the buffer as PopXMLStackToBuffer does.
void PopXMLStackToPointToBuffer(XMLGenerationContext *context, uint16_t selector, XMLStackEntry *entry,
                                char *buffer, size_t capacity);

// Drops every entry of the stack without writing anything.
void DiscardXMLStack(XMLGenerationContext *context, uint16_t selector);

// 1 when an entry carries the text (with `topOnly`: when the top entry does).
int TagOnXMLStack(XMLGenerationContext *context, uint16_t selector, const char *closingText, int topOnly);
// The id of the topmost entry with the text and a non-zero id (with
// `topOnly`: of the top entry when it qualifies); 0 when none.
uint16_t TagOnXMLStackWithID(XMLGenerationContext *context, uint16_t selector, const char *closingText, int topOnly);
// 1 when, walking down from the top, an entry with `closingText` comes before
// any entry with one of the further texts (each may be NULL).
int TagOnXMLStackBefore(XMLGenerationContext *context, uint16_t selector, const char *closingText,
                        const char *other1, const char *other2, const char *other3);
int TagOnXMLStackBeforeTag(XMLGenerationContext *context, uint16_t selector, const char *closingText,
                           const char *barrier, const char *secondBarrier);

// The renumbered id of a paragraph definition: the to-id of the first pair of
// the context's table whose from-id equals `id`, else `id`.
uint16_t ConvertPABIDToMapping(XMLGenerationContext *context, uint16_t id);
