// The generation context: its creation and release, the growable output
// buffer, format names and HTML font sizes.
#include <algorithm>
#include <strings.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "corvel/body_context.h"
#include "corvel/memory_tracker.h"
#include "corvel/rt_chunk.h"
#include "corvel/rt_item.h"
#include "corvel/session.h"
#include "corvel/xml_generation.h"
#include "corvel/xml_stack.h"
#include "corvel/xml_style_rules.h"
#include "output_internal.h"

namespace corvel {

XMLGenerationContext *CreateGenerationContext(LSXLsiSession *session, ZarnoRTChunk *chunk) {
  if (session == nullptr) return nullptr;
  void *memory = ZARNO_ALLOCATE(session, static_cast<uint32_t>(sizeof(XMLGenerationContext)), 1);
  if (memory == nullptr) return nullptr;
  if (reinterpret_cast<uintptr_t>(memory) % alignof(XMLGenerationContext) != 0) {
    // Tracked blocks are at least pointer-aligned; anything else would be a
    // broken allocator, which must not be written through.
    NotesLogMessage("CORVEL: Misaligned tracked block for the generation context", 0);
    ZarnoDeallocate(session, memory);
    return nullptr;
  }
  XMLGenerationContext *context = new (memory) XMLGenerationContext;
  context->session = session;
  context->debugLevel = NotesGetIniNumber("VortanDebug");
  context->chunk = chunk;
  context->item = chunk != nullptr ? chunk->item : nullptr;
  char *buffer = static_cast<char *>(ZARNO_ALLOCATE(session, static_cast<uint32_t>(kInitialOutputCapacity), 1));
  if (buffer == nullptr) {
    context->~XMLGenerationContext();
    ZarnoDeallocate(session, memory);
    return nullptr;
  }
  context->outputBuffer = buffer;
  context->outputCursor = buffer;
  context->outputCapacity = kInitialOutputCapacity;
  return context;
}

void ReleaseGenerationContext(XMLGenerationContext *context) {
  if (context == nullptr) return;
  LSXLsiSession *session = context->session;
  // A part file still open was never attached: nothing will read it, and its
  // name is the context's own, so no later generation would take it again.
  if (context->partFile != nullptr) {
    std::fclose(context->partFile);
    context->partFile = nullptr;
    unlink(context->partFilePath);
  }
  DiscardXMLStack(context, 0);
  DiscardXMLStack(context, 1);
  if (context->charsetTableOwned && context->charsetTable != 0) NotesUnloadCharsetTable(context->charsetTable);
  char **owned[] = {
      &context->optionText,         &context->imageURLDirectory,      &context->attachmentURLDirectory,
      &context->inPlaceImageURLDirectory, &context->inPlaceAttachmentURLDirectory, &context->imageDirectory,
      &context->attachmentDirectory, &context->defaultSubdirectory,   &context->attachmentGraphic,
      &context->linkURLDirectory,   &context->brokenLinkURL,          &context->brokenLinkGraphic,
      &context->collapseGraphic,    &context->expandGraphic,          &context->cssBulletGraphic,
      &context->cssCircleBulletGraphic, &context->cssSquareBulletGraphic, &context->cssCheckBulletGraphic,
      &context->dbLinkGraphic,      &context->viewLinkGraphic,        &context->doclinkGraphic,
      &context->anchorLinkGraphic,  &context->resolveWikiURL,         &context->openDatabaseString,
      &context->openViewString,     &context->openDocumentString,     &context->openImageResourceString,
      &context->openElementString,  &context->tabNoSelBackground,     &context->tabNoSelText,
      &context->tabSelBackground,   &context->tabSelText,             &context->blankAltString,
  };
  for (char **text : owned) {
    if (*text != nullptr) ZarnoDeallocate(session, *text);
    *text = nullptr;
  }
  for (char *&rule : context->paragraphRules) {
    if (rule != nullptr) ZarnoDeallocate(session, rule);
    rule = nullptr;
  }
  for (char *&rule : context->borderRules) {
    if (rule != nullptr) ZarnoDeallocate(session, rule);
    rule = nullptr;
  }
  ReleaseAutoTHFont(context);
  ReleaseFontMappings(context);
  if (context->outputBuffer != nullptr) ZarnoDeallocate(session, context->outputBuffer);
  context->~XMLGenerationContext();
  ZarnoDeallocate(session, context);
}

namespace {

// The bytes of the records of the item being written, 0 when none are read.
size_t ItemRecordBytes(const XMLGenerationContext *context) {
  const ZarnoRTItem *item = context->item;
  if (item == nullptr || item->context == nullptr || item->context->cachedBody == nullptr) return 0;
  size_t bytes = 0;
  for (const BodyItemSegment *segment = item->context->cachedBody->firstSegment; segment != nullptr;
       segment = segment->next) {
    bytes += segment->length;
  }
  return bytes;
}

}  // namespace

bool ReserveOutput(XMLGenerationContext *context, size_t extra) {
  size_t used = OutputSize(context);
  if (extra < context->outputCapacity && used + 1 <= context->outputCapacity - extra) return true;
  size_t needed = used + extra + 1;
  if (needed < used) {
    context->outputStatus = kStatusNoMemory;
    return false;
  }
  size_t capacity = context->outputCapacity;
  // Text kept for the caller grows with the item. The first time it outgrows
  // the first buffer it takes room for four times the item's records (an
  // item's HTML runs to about one and a half times them, text whose font
  // changes every few words to three and a half), so that a large item's
  // text is neither copied through every size on its way nor once more near
  // its end, the tracker keeping each buffer it left. Room never written
  // takes no resident memory.
  if (capacity == kInitialOutputCapacity && context->outputStream == nullptr && context->partFile == nullptr) {
    // Capped: a chunk of a large item, or an item of pictures written as
    // parts or files, may render far less than its records.
    constexpr size_t kLargestFirstGrowth = 64u << 20;
    const size_t records = ItemRecordBytes(context);
    if (4 * records > capacity) capacity = std::min(4 * records, kLargestFirstGrowth);
  }
  while (capacity < needed) {
    size_t next = capacity * 2;
    if (next <= capacity) {
      capacity = needed;
      break;
    }
    capacity = next;
  }
  if (capacity > UINT32_MAX) capacity = needed;
  if (capacity > UINT32_MAX) {
    if (context->outputStatus == 0) context->outputStatus = kStatusNoMemory;
    return false;
  }
  char *grown = static_cast<char *>(ZARNO_ALLOCATE(context->session, static_cast<uint32_t>(capacity), 0));
  if (grown == nullptr) {
    if (context->outputStatus == 0) context->outputStatus = kStatusNoMemory;
    return false;
  }
  // The text and its NUL move; the room after them is written before it is read.
  std::memcpy(grown, context->outputBuffer, used + 1);
  ZarnoDeallocate(context->session, context->outputBuffer);
  context->outputBuffer = grown;
  context->outputCursor = grown + used;
  context->outputCapacity = capacity;
  return true;
}

bool AppendOutputGrowing(XMLGenerationContext *context, const char *text, size_t length) {
  if (length == 0) return true;
  if (text == nullptr) return false;
  // Text from the buffer itself (a link's URL repeated as its text) must be
  // found again after the buffer has moved.
  uintptr_t at = reinterpret_cast<uintptr_t>(text);
  uintptr_t base = reinterpret_cast<uintptr_t>(context->outputBuffer);
  bool inside = at >= base && at < base + context->outputCapacity;
  size_t offset = inside ? static_cast<size_t>(text - context->outputBuffer) : 0;
  const size_t used = OutputSize(context);
  const bool fits = length < context->outputCapacity && used + 1 <= context->outputCapacity - length;
  if (!fits && !ReserveOutput(context, length)) return false;
  if (inside) text = context->outputBuffer + offset;
  std::memmove(context->outputCursor, text, length);
  context->outputCursor += length;
  *context->outputCursor = '\0';
  return true;
}

bool AppendOutputFormat(XMLGenerationContext *context, const char *format, ...) {
  va_list args;
  va_start(args, format);
  char small[256];
  va_list copy;
  va_copy(copy, args);
  int needed = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  bool ok = needed >= 0;
  if (ok && static_cast<size_t>(needed) < sizeof small) {
    ok = AppendOutput(context, small, static_cast<size_t>(needed));
  } else if (ok) {
    ok = ReserveOutput(context, static_cast<size_t>(needed));
    if (ok) {
      std::vsnprintf(context->outputCursor, static_cast<size_t>(needed) + 1, format, args);
      context->outputCursor += needed;
    }
  }
  va_end(args);
  return ok;
}

void TruncateOutput(XMLGenerationContext *context, size_t size) {
  size_t used = OutputSize(context);
  if (size >= used) return;
  std::memset(context->outputBuffer + size, 0, used - size);
  context->outputCursor = context->outputBuffer + size;
  if (context->translatedLength > size) context->translatedLength = size;
  if (context->encodedLength > size) context->encodedLength = size;
  if (context->processedLength > size) context->processedLength = size;
  if (context->pendingURLStart != kNoPendingURL && context->pendingURLStart > size)
    context->pendingURLStart = kNoPendingURL;
}

void ClearOutput(XMLGenerationContext *context) {
  TruncateOutput(context, 0);
  context->outputLength = 0;
  context->pendingURLStart = kNoPendingURL;
}

uint16_t OutputKindFromFormatName(const char *formatName, bool *sparse) {
  if (sparse != nullptr) *sparse = false;
  if (formatName == nullptr) return kOutputHTML;
  if (strncasecmp(formatName, "DXL", 3) == 0) {
    if (sparse != nullptr) *sparse = std::strstr(formatName, "Sparse") != nullptr;
    return kOutputXML;
  }
  if (strcasecmp(formatName, "HTML") == 0) return kOutputHTML;
  if (strncasecmp(formatName, "HTML 4.01", 9) == 0) return kOutputHTML;
  if (strncasecmp(formatName, "XHTML 1.0", 9) == 0) return kOutputXHTML;
  if (strcasecmp(formatName, "XHTML") == 0) return kOutputXHTML;
  if (strcasecmp(formatName, "Plain Text") == 0 || strcasecmp(formatName, "Passthrough") == 0)
    return kOutputPlainText;
  return kOutputHTML;
}

}  // namespace corvel

uint16_t HTMLSizeFromPointSize(XMLGenerationContext *context, uint16_t pointSize) {
  uint16_t size = static_cast<uint16_t>(pointSize & 0xFF);
  static const uint16_t kDefaults[corvel::kFontSizeThresholdCount] = {8, 10, 12, 14, 18, 24};
  const uint16_t *thresholds = context != nullptr ? context->fontSizeThresholds : kDefaults;
  for (uint16_t n = 0; n < corvel::kFontSizeThresholdCount; ++n) {
    if (thresholds[n] >= size) return static_cast<uint16_t>(n + 1);
  }
  return 7;
}
