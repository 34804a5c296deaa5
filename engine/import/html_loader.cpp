#include "import/html_loader.h"

#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "corvel/bounded.h"
#include "corvel/local_files.h"
#include "import/html_tree_cleanup.h"
#include "import/import_memory.h"
#include "import/tidy_calls.h"
#include "process_locks/process_locks.h"
#include "notes_standin.h"

namespace corvel {

namespace {

constexpr char kIntegrityMessage[] = "Panic - HTML tree has lost its integrity";

// Every block the parser allocates is entered in a table of the load's live
// blocks, so that a load the parser cannot finish (it has no way to report a
// failed allocation and would go on with the missing block) is abandoned with
// a jump back to the loader and all of its memory released. The parser makes
// a block for every node, attribute and name: the block's head holds only its
// place in the table and its size (8 bytes), and the table takes 8 bytes more
// per block, where a head linking the blocks in a list took 32.
struct BlockHeader {
  uint32_t slot;
  uint32_t size;  // the size the parser asked for
};
static_assert(sizeof(BlockHeader) == 8 && alignof(BlockHeader) <= 8, "the parser's blocks stay 8-byte aligned");

// The largest block the parser is given: a block of 4 GiB or more is refused
// as memory that ran out (no HTML the import takes needs one).
constexpr size_t kMaxBlockSize =
    UINT32_MAX < SIZE_MAX - sizeof(BlockHeader) ? UINT32_MAX : SIZE_MAX - sizeof(BlockHeader);
// The table of live blocks is kept in pages of this many entries.
constexpr size_t kSlotsPerPage = 8192;

struct ParserMemory {
  TidyAllocator base;  // first member: the parser hands this address back to the callbacks
  // The live blocks: entry n of the table is in pages[n / kSlotsPerPage];
  // a freed block's entry takes the last entry's place.
  BlockHeader ***pages;
  size_t pageCount;
  size_t blockCount;
  size_t liveBytes;
  // The most the parser may hold at once. The parser reopens unclosed inline
  // elements in every later block, which can multiply small inputs; the
  // budget keeps that from taking the process's memory.
  size_t budget;
  ZarnoStatus failure;
  std::jmp_buf jump;
};

ParserMemory *MemoryOf(TidyAllocator *allocator) { return reinterpret_cast<ParserMemory *>(allocator); }

BlockHeader *&SlotAt(ParserMemory *memory, size_t slot) {
  return memory->pages[slot / kSlotsPerPage][slot % kSlotsPerPage];
}

// Enters the block (of `size` bytes for the parser) in the table; false when
// the table cannot grow (the block is then not the load's).
bool LinkBlock(ParserMemory *memory, BlockHeader *block, size_t size) {
  const size_t slot = memory->blockCount;
  if (slot >= UINT32_MAX) return false;
  if (slot == memory->pageCount * kSlotsPerPage) {
    auto *pages = static_cast<BlockHeader ***>(std::realloc(memory->pages, (memory->pageCount + 1) * sizeof(BlockHeader **)));
    if (pages == nullptr) return false;
    memory->pages = pages;
    pages[memory->pageCount] = static_cast<BlockHeader **>(std::malloc(kSlotsPerPage * sizeof(BlockHeader *)));
    if (pages[memory->pageCount] == nullptr) return false;
    ++memory->pageCount;
  }
  block->size = static_cast<uint32_t>(size);
  block->slot = static_cast<uint32_t>(slot);
  SlotAt(memory, slot) = block;
  ++memory->blockCount;
  memory->liveBytes += size;
  return true;
}

void UnlinkBlock(ParserMemory *memory, BlockHeader *block) {
  BlockHeader *last = SlotAt(memory, --memory->blockCount);
  SlotAt(memory, block->slot) = last;
  last->slot = block->slot;
  memory->liveBytes -= block->size;
}

[[noreturn]] void AbandonLoad(ParserMemory *memory, ZarnoStatus status) {
  memory->failure = status;
  std::longjmp(memory->jump, 1);
}

// The parser's fatal-error routine: logs the message and abandons the load
// (the caller closes the input) instead of ending the process.
[[noreturn]] void ReportParserFatalError(ParserMemory *memory, const char *message) {
  NotesLogMessage("Fatal error: %s", 0, message);
  AbandonLoad(memory, kStatusNoMemory);
}

bool WithinBudget(const ParserMemory *memory, size_t size) {
  return size <= memory->budget && memory->liveBytes <= memory->budget - size;
}

void *ParserAlloc(TidyAllocator *allocator, size_t size) {
  ParserMemory *memory = MemoryOf(allocator);
  if (size > kMaxBlockSize || !WithinBudget(memory, size) || ImportAllocationShouldFail()) {
    ReportParserFatalError(memory, "Out of memory!");
  }
  auto *block = static_cast<BlockHeader *>(std::malloc(sizeof(BlockHeader) + size));
  if (block == nullptr) ReportParserFatalError(memory, "Out of memory!");
  if (!LinkBlock(memory, block, size)) {
    std::free(block);
    ReportParserFatalError(memory, "Out of memory!");
  }
  return block + 1;
}

void *ParserRealloc(TidyAllocator *allocator, void *data, size_t size) {
  if (data == nullptr) return ParserAlloc(allocator, size);
  ParserMemory *memory = MemoryOf(allocator);
  BlockHeader *block = static_cast<BlockHeader *>(data) - 1;
  if (size > kMaxBlockSize || ImportAllocationShouldFail()) {
    ReportParserFatalError(memory, "Out of memory!");
  }
  const size_t oldSize = block->size;
  UnlinkBlock(memory, block);
  // The table has room for the block again: it held it a moment ago.
  if (!WithinBudget(memory, size)) {
    LinkBlock(memory, block, oldSize);
    ReportParserFatalError(memory, "Out of memory!");
  }
  auto *grown = static_cast<BlockHeader *>(std::realloc(block, sizeof(BlockHeader) + size));
  if (grown == nullptr) {
    LinkBlock(memory, block, oldSize);  // the old block is still valid and still the parser's
    ReportParserFatalError(memory, "Out of memory!");
  }
  if (!LinkBlock(memory, grown, size)) {
    std::free(grown);
    ReportParserFatalError(memory, "Out of memory!");
  }
  return grown + 1;
}

void ParserFree(TidyAllocator *allocator, void *data) {
  if (data == nullptr) return;
  BlockHeader *block = static_cast<BlockHeader *>(data) - 1;
  UnlinkBlock(MemoryOf(allocator), block);
  std::free(block);
}

// The parser calls this only when its tree lost its integrity.
void ParserPanic(TidyAllocator *allocator, ctmbstr) {
  NotesLogMessage(kIntegrityMessage, 0);
  NotesMessageRoutine routine = NotesGetMessageRoutine(NOTES_MESSAGE_ROUTINE_ID);
  if (routine != nullptr) routine(kIntegrityMessage, NOTES_MESSAGE_ROUTINE_KIND);
  AbandonLoad(MemoryOf(allocator), kStatusArgument);
}

const TidyAllocatorVtbl kParserAllocatorCalls = {ParserAlloc, ParserRealloc, ParserFree, ParserPanic};

void ReleaseAllBlocks(ParserMemory *memory) {
  for (size_t slot = 0; slot < memory->blockCount; ++slot) std::free(SlotAt(memory, slot));
  for (size_t page = 0; page < memory->pageCount; ++page) std::free(memory->pages[page]);
  std::free(memory->pages);
  memory->pages = nullptr;
  memory->pageCount = memory->blockCount = 0;
  memory->liveBytes = 0;
}

// The parser's report texts are not written anywhere; the first error's
// message is kept for the log line of a refused document.
void DiscardByte(void *, byte) {}
Bool KeepFirstError(TidyDoc tidy, TidyReportLevel level, uint line, uint column, ctmbstr message) {
  auto *document = static_cast<ParsedHTMLDocument *>(tidyGetAppData(tidy));
  if (document != nullptr && message != nullptr && document->parserMessage[0] == '\0' &&
      (level == TidyError || level == TidyBadDocument || level == TidyFatal)) {
    BoundedFormat(document->parserMessage, sizeof document->parserMessage, "line %u column %u - %s", line, column,
                  message);
  }
  return no;
}

int FilterGetByte(void *data) { return static_cast<HTMLInputFilter *>(data)->GetByte(); }
void FilterUngetByte(void *data, byte value) { static_cast<HTMLInputFilter *>(data)->UngetByte(value); }
Bool FilterAtEnd(void *data) { return static_cast<HTMLInputFilter *>(data)->AtEnd() ? yes : no; }

// One copy frame: a parser node whose children are being copied, and the
// node of ours that receives them.
struct CopyFrame {
  TidyNode source;
  ParsedHTMLNode *copy;
  ParsedHTMLNode *childParent;
  int childParentDepth;
};

// One element of the parser's tree whose children the clean-up estimate
// (CleanUpWork) is reading.
struct CleanUpFrame {
  TidyNode node;
  TidyNode child;  // the next child to read
  // The first and last marked section among the children: the Word 2000
  // repair drops what stands between them.
  TidyNode firstSection;
  TidyNode lastSection;
  bool inSections;
  uint32_t contentCount;  // children that hold text
  // Of the last of them: what it brings to a merge, and its tag (unknown for
  // text).
  uint64_t onlyWeight;
  TidyTagId onlyTag;
};

// Everything the parser run touches lives here rather than in locals, so
// that nothing is lost when a failed allocation jumps back to the loader.
struct LoadContext {
  ParserMemory memory;
  HTMLInputFilter *filter;
  TidyDoc tidy;
  TidyInputSource input;
  TidyOutputSink errorSink;
  TidyBuffer value;
  ParsedHTMLDocument *document;
  CopyFrame *frames;
  size_t frameCapacity;
  CleanUpFrame *cleanUpFrames;
  size_t cleanUpFrameCapacity;
  ZarnoStatus status;
};

const char *EncodingName(HTMLCharEncoding encoding) {
  switch (encoding) {
    case HTMLCharEncoding::kRaw:
      return "raw";
    case HTMLCharEncoding::kAscii:
      return "ascii";
    case HTMLCharEncoding::kUtf8:
      return "utf8";
    case HTMLCharEncoding::kIso2022:
      return "iso2022";
    case HTMLCharEncoding::kMac:
      return "mac";
    case HTMLCharEncoding::kLatin1:
      break;
  }
  return "latin1";
}

void ApplyOptions(TidyDoc tidy, const ParserOptionWords &options, TidyOutputSink *errorSink) {
  tidyOptResetAllToDefault(tidy);
  tidySetErrorSink(tidy, errorSink);
  tidySetReportFilter(tidy, KeepFirstError);
  tidyOptSetBool(tidy, TidyQuiet, options.quiet ? yes : no);
  tidyOptSetBool(tidy, TidyWord2000, yes);
  tidyOptSetBool(tidy, TidyShowMarkup, options.markup ? yes : no);
  tidyOptSetBool(tidy, TidyWriteBack, options.writeBack ? yes : no);
  tidyOptSetBool(tidy, TidyMakeClean, options.clean ? yes : no);
  tidyOptSetBool(tidy, TidyUpperCaseTags, options.upperCaseTags ? yes : no);
  tidyOptSetBool(tidy, TidyOmitOptionalTags, options.hideEndTags ? yes : no);
  tidyOptSetBool(tidy, TidyXmlTags, options.inputXml ? yes : no);
  tidyOptSetBool(tidy, TidyXhtmlOut, options.outputXhtml ? yes : no);
  tidyOptSetInt(tidy, TidyIndentContent, options.indent ? TidyAutoState : TidyNoState);
  tidyOptSetBool(tidy, TidyNumEntities, options.numericEntities ? yes : no);
  if (options.wrapGiven) tidyOptSetInt(tidy, TidyWrapLen, options.wrap);
  tidySetInCharEncoding(tidy, EncodingName(options.encoding));
  // Settings of this import beyond the option words: attribute values keep
  // their line breaks; empty paragraphs (a blank line in an editor) and empty
  // elements such as anchors stay in the tree; no generator mark is added.
  tidyOptSetBool(tidy, TidyLiteralAttribs, yes);
  tidyOptSetBool(tidy, TidyDropEmptyParas, no);
  tidyOptSetBool(tidy, TidyDropEmptyElems, no);
  tidyOptSetBool(tidy, TidyMark, no);
}

// The blanks the input filter gave the parser as kInlineLeadingBlank, made
// blanks again in place; the new length.
size_t RestoreInlineLeadingBlanks(char *text, size_t size) {
  constexpr size_t kLength = sizeof kInlineLeadingBlankUtf8 - 1;
  if (text == nullptr || size < kLength) return size;
  size_t to = 0;
  for (size_t from = 0; from < size;) {
    if (from + kLength <= size && std::memcmp(text + from, kInlineLeadingBlankUtf8, kLength) == 0) {
      text[to++] = ' ';
      from += kLength;
    } else {
      text[to++] = text[from++];
    }
  }
  return to;
}

// Only text and comment nodes have their text copied. The parser's other
// text-bearing nodes (processing instructions, marked sections, server
// script) can carry positions that run backwards, which its value accessor
// turns into a wild copy; the import never reads their text.
bool HasText(TidyNodeType type) { return type == TidyNode_Text || type == TidyNode_Comment; }

// Our node for one parser node, linked under parent at once (so that it is
// freed with the document whatever fails later): type, name, tag and
// attribute definitions, and the node's text appended to the document's
// text buffer. 263 when memory runs out.
ZarnoStatus CopyNode(LoadContext *context, TidyNode source, ParsedHTMLNode *parent, ParsedHTMLNode **copy) {
  TidyNodeType type = tidyNodeGetType(source);
  ParsedHTMLNode *node = NewParsedHTMLNode(context->document->arena, static_cast<uint16_t>(type));
  *copy = node;
  if (node == nullptr) return kStatusNoMemory;
  AppendChildNode(parent, node);
  ctmbstr name = tidyNodeGetName(source);
  if (name != nullptr && type != TidyNode_Text && !SetNodeElement(node, name)) return kStatusNoMemory;
  node->tagId = static_cast<uint16_t>(tidyNodeGetId(source));
  for (TidyAttr attribute = tidyAttrFirst(source); attribute != nullptr; attribute = tidyAttrNext(attribute)) {
    ParsedHTMLAttribute *added = AddNodeAttribute(node, tidyAttrName(attribute), tidyAttrValue(attribute));
    if (added == nullptr) return kStatusNoMemory;
    added->attributeId = static_cast<uint16_t>(tidyAttrGetId(attribute));
  }
  ParsedHTMLDocument *document = context->document;
  if (HasText(type)) {
    tidyBufClear(&context->value);
    tidyNodeGetValue(context->tidy, source, &context->value);
    char *bytes = context->value.bp != nullptr ? reinterpret_cast<char *>(context->value.bp) : nullptr;
    size_t size = bytes != nullptr ? context->value.size : 0;
    if (type == TidyNode_Text) size = RestoreInlineLeadingBlanks(bytes, size);
    if (!AppendDocumentText(document, bytes != nullptr ? bytes : "", size, &node->start, &node->end)) {
      return kStatusNoMemory;
    }
  } else {
    node->start = document->textLength;
    node->end = document->textLength;
  }
  return kOk;
}

bool PushFrame(LoadContext *context, size_t *count, const CopyFrame &frame) {
  if (*count == context->frameCapacity) {
    size_t capacity = context->frameCapacity == 0 ? 64 : context->frameCapacity * 2;
    auto *grown = static_cast<CopyFrame *>(ImportRealloc(context->frames, capacity * sizeof(CopyFrame)));
    if (grown == nullptr) return false;
    context->frames = grown;
    context->frameCapacity = capacity;
  }
  context->frames[(*count)++] = frame;
  return true;
}

// Copies the parser's tree level by level without recursion. Below
// kMaxParsedTreeDepth the children of a too-deep node follow it as its
// siblings, in document order. Each parser node goes as soon as it and its
// children are copied, so that the two trees are not held whole at once.
ZarnoStatus CopyTree(LoadContext *context) {
  ParsedHTMLDocument *document = context->document;
  document->arena = NewParsedHTMLArena();
  if (document->arena == nullptr) return kStatusNoMemory;
  document->root = NewParsedHTMLNode(document->arena, kHTMLNodeRoot);
  if (document->root == nullptr) return kStatusNoMemory;
  TidyNode root = tidyGetRoot(context->tidy);
  size_t depth = 0;
  if (!PushFrame(context, &depth, CopyFrame{root, document->root, document->root, 0})) return kStatusNoMemory;
  TidyNode cursor = tidyGetChild(root);
  while (depth > 0) {
    if (cursor == nullptr) {
      const CopyFrame &done = context->frames[--depth];
      done.copy->end = document->textLength;
      if (depth == 0) break;
      cursor = tidyDiscardElement(context->tidy, done.source);
      continue;
    }
    CopyFrame &frame = context->frames[depth - 1];
    ParsedHTMLNode *node = nullptr;
    ZarnoStatus status = CopyNode(context, cursor, frame.childParent, &node);
    if (status != kOk) return status;
    TidyNode child = tidyGetChild(cursor);
    if (child == nullptr) {
      cursor = tidyDiscardElement(context->tidy, cursor);
      continue;
    }
    bool descend = frame.childParentDepth + 1 < kMaxParsedTreeDepth;
    CopyFrame next{cursor, node, descend ? node : frame.childParent,
                   descend ? frame.childParentDepth + 1 : frame.childParentDepth};
    if (!PushFrame(context, &depth, next)) return kStatusNoMemory;
    cursor = child;
  }
  return kOk;
}

// The clean-up ("clean") merges an element into its parent where it is its
// parent's only content (nested divs, nested spans, and b, i, u, s, strike
// or font inside another element), moving its attributes into the parent's
// list and its style declarations into the parent's sorted list one by one,
// and adds declarations to the styles of others (center, font, an align or
// bgcolor attribute) the same way; then it files every style in a list it
// searches for each. Its work grows with the square of what merges into one
// element, which chains of nested elements repeat at every level, and with
// the square of the elements with a style: a page of half a megabyte can
// keep it busy for minutes. Past this many steps of that work the page is
// imported without the clean-up (logged), as pages are without "clean".
constexpr uint64_t kMaxCleanUpWork = uint64_t{1} << 26;

uint64_t SaturatedAdd(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
uint64_t SaturatedSquare(uint64_t a) { return a > UINT32_MAX ? UINT64_MAX : a * a; }

// How the clean-up treats an element in a merge: block containers that end
// up as divs (lists and blockquotes through the repairs before it), spans,
// the emphasis it turns into style declarations, and the rest.
enum class MergeKind : uint8_t { kDiv, kSpan, kEmphasis, kOther };

MergeKind MergeKindOf(TidyTagId tag) {
  switch (tag) {
    case TidyTag_DIV: case TidyTag_CENTER: case TidyTag_UL: case TidyTag_OL: case TidyTag_DIR:
    case TidyTag_LI: case TidyTag_BLOCKQUOTE:
      return MergeKind::kDiv;
    case TidyTag_SPAN:
      return MergeKind::kSpan;
    case TidyTag_B: case TidyTag_I: case TidyTag_S: case TidyTag_STRIKE: case TidyTag_U: case TidyTag_FONT:
      return MergeKind::kEmphasis;
    default:
      return MergeKind::kOther;
  }
}

// Whether the clean-up may merge `child`, its parent's only content, into
// the parent (a few more pairs than it does).
bool MayMerge(TidyTagId parent, TidyTagId child) {
  const MergeKind inner = MergeKindOf(child);
  if (inner == MergeKind::kEmphasis) {
    return parent != TidyTag_HTML && parent != TidyTag_HEAD && parent != TidyTag_BODY && parent != TidyTag_P &&
           parent != TidyTag_DIV && parent != TidyTag_TABLE && parent != TidyTag_TR && parent != TidyTag_LI;
  }
  return inner != MergeKind::kOther && inner == MergeKindOf(parent);
}

// What an element brings to a merge: its attributes and the declarations of
// its style (one colon each); `declarations` gets the latter, `styled`
// counts the element when it has a style, and `gainsDeclarations` says
// whether the clean-up adds declarations to its style.
uint64_t MergeWeight(TidyNode node, uint64_t *declarations, uint64_t *styled, bool *gainsDeclarations) {
  uint64_t attributes = 0;
  *declarations = 0;
  const TidyTagId tag = tidyNodeGetId(node);
  *gainsDeclarations = tag == TidyTag_CENTER || tag == TidyTag_FONT || tag == TidyTag_S || tag == TidyTag_STRIKE ||
                       tag == TidyTag_U || tag == TidyTag_UL || tag == TidyTag_OL || tag == TidyTag_DIR;
  for (TidyAttr attribute = tidyAttrFirst(node); attribute != nullptr; attribute = tidyAttrNext(attribute)) {
    ++attributes;
    const TidyAttrId id = tidyAttrGetId(attribute);
    if (id == TidyAttr_ALIGN || id == TidyAttr_BGCOLOR) *gainsDeclarations = true;
    if (id != TidyAttr_STYLE) continue;
    ++*styled;
    for (ctmbstr c = tidyAttrValue(attribute); c != nullptr && *c != '\0'; ++c) *declarations += *c == ':';
  }
  return attributes + *declarations;
}

// The work of one element: its own style given declarations, and what it
// brings to its parent.
uint64_t ElementWork(TidyNode node, uint64_t *styled, uint64_t *weight) {
  uint64_t declarations = 0;
  bool gains = false;
  *weight = MergeWeight(node, &declarations, styled, &gains);
  return gains ? SaturatedSquare(declarations) : 0;
}

bool PushCleanUpFrame(LoadContext *context, size_t *count, TidyNode node) {
  if (*count == context->cleanUpFrameCapacity) {
    size_t capacity = context->cleanUpFrameCapacity == 0 ? 64 : context->cleanUpFrameCapacity * 2;
    auto *grown =
        static_cast<CleanUpFrame *>(ImportRealloc(context->cleanUpFrames, capacity * sizeof(CleanUpFrame)));
    if (grown == nullptr) return false;
    context->cleanUpFrames = grown;
    context->cleanUpFrameCapacity = capacity;
  }
  CleanUpFrame frame = {};
  frame.node = node;
  frame.child = tidyGetChild(node);
  for (TidyNode child = frame.child; child != nullptr; child = tidyGetNext(child)) {
    if (tidyNodeGetType(child) != TidyNode_Section) continue;
    if (frame.firstSection == nullptr) frame.firstSection = child;
    frame.lastSection = child;
  }
  context->cleanUpFrames[(*count)++] = frame;
  return true;
}

// An upper bound of the clean-up's work on the parsed tree, in steps of its
// lists. The repairs that run before it can take out of an element comments,
// marked sections and what stands between them, style elements and anything
// without text: only children that hold text count as content, so that a
// merge those repairs make possible is counted too. UINT64_MAX when memory
// runs out.
uint64_t CleanUpWork(LoadContext *context) {
  uint64_t work = 0;
  uint64_t styled = 0;
  size_t depth = 0;
  if (!PushCleanUpFrame(context, &depth, tidyGetRoot(context->tidy))) return UINT64_MAX;
  // The element just read: whether it holds text, its tag and what it brings
  // to its parent.
  bool hasContent = false;
  TidyTagId tag = TidyTag_UNKNOWN;
  uint64_t weight = 0;
  bool returning = false;
  while (depth > 0) {
    CleanUpFrame &frame = context->cleanUpFrames[depth - 1];
    if (returning) {
      returning = false;
      if (hasContent) {
        ++frame.contentCount;
        frame.onlyWeight = weight;
        frame.onlyTag = tag;
      }
    }
    if (frame.child == nullptr) {
      const TidyNode node = frame.node;
      tag = tidyNodeGetId(node);
      // A style element in the body goes to the head before the clean-up.
      hasContent = frame.contentCount > 0 && tag != TidyTag_STYLE;
      weight = 0;
      if (tidyNodeGetType(node) == TidyNode_Start) work = SaturatedAdd(work, ElementWork(node, &styled, &weight));
      if (frame.contentCount == 1 && MayMerge(tag, frame.onlyTag)) {
        weight = SaturatedAdd(weight, frame.onlyWeight);
        work = SaturatedAdd(work, SaturatedSquare(weight));
      }
      --depth;
      returning = true;
      continue;
    }
    const TidyNode child = frame.child;
    frame.child = tidyGetNext(child);
    if (child == frame.firstSection || child == frame.lastSection) {
      frame.inSections = child == frame.firstSection && child != frame.lastSection;
      continue;
    }
    if (frame.inSections) continue;
    const TidyNodeType type = tidyNodeGetType(child);
    if (type == TidyNode_Text) {
      tidyBufClear(&context->value);
      tidyNodeGetValue(context->tidy, child, &context->value);
      if (context->value.size > 0) {
        ++frame.contentCount;
        frame.onlyTag = TidyTag_UNKNOWN;
      }
    } else if (type == TidyNode_Start && tidyGetChild(child) != nullptr) {
      if (!PushCleanUpFrame(context, &depth, child)) return UINT64_MAX;
    } else if (type == TidyNode_Start || type == TidyNode_StartEnd) {
      uint64_t unused = 0;
      work = SaturatedAdd(work, ElementWork(child, &styled, &unused));
    }
  }
  return SaturatedAdd(work, SaturatedSquare(styled) / 2);
}

// Runs the parser and copies its tree. Returns 0 when it ran to its end
// (context->status then holds the copy's status), 1 when a failed allocation
// or a broken tree jumped back here (context->memory.failure says which).
// Nothing in this frame changes after setjmp, so the jump loses nothing.
int RunParser(LoadContext *context, const ParserOptionWords *options) {
  if (setjmp(context->memory.jump) != 0) return 1;
  context->filter->SetStackBase(reinterpret_cast<uintptr_t>(__builtin_frame_address(0)));
  context->tidy = tidyCreateWithAllocator(&context->memory.base);
  ApplyOptions(context->tidy, *options, &context->errorSink);
  tidySetAppData(context->tidy, context->document);
  tidyInitSource(&context->input, context->filter, FilterGetByte, FilterUngetByte, FilterAtEnd);
  int parsed = tidyParseSource(context->tidy, &context->input);
  ParsedHTMLDocument *document = context->document;
  document->lexerErrorCount = tidyErrorCount(context->tidy);
  if (parsed < 0) {
    NotesLogMessage("HTML import: the parser could not read the document: %s", 0,
                    document->parserMessage[0] != '\0' ? document->parserMessage : "no message");
    context->status = kStatusArgument;
    return 0;
  }
  tidyBufInitWithAllocator(&context->value, &context->memory.base);
  if (!options->inputXml) {
    if (options->clean) {
      const uint64_t work = CleanUpWork(context);
      if (work > kMaxCleanUpWork) {
        tidyOptSetBool(context->tidy, TidyMakeClean, no);
        NotesLogMessage("HTML import: the parser's clean-up would take more than %" PRIu64
                        " steps on this page; it is imported without it", 0, kMaxCleanUpWork);
      }
    }
    tidyCleanAndRepair(context->tidy);
    document->errorCount = tidyErrorCount(context->tidy);
    document->warningCount = tidyWarningCount(context->tidy);
  }
  document->droppedTags = context->filter->DroppedTags();
  document->droppedAttributes = context->filter->DroppedAttributes();
  if (document->droppedAttributes > 0) {
    NotesLogMessage("HTML import: %" PRIu32 " attributes left out; an element keeps at most %" PRIu32, 0,
                    document->droppedAttributes, HTMLInputFilter::kMaxAttributes);
  }
  context->status = CopyTree(context);
  tidyBufFree(&context->value);
  return 0;
}

// A file source reads blocks of the file into its own buffer; a read error
// ends the file and is remembered, so that a document cut short by it is not
// taken for the whole one.
struct FileSource {
  int descriptor;
  bool failed;
  uint8_t buffer[64 * 1024];
};

size_t NextFileBlock(void *context, const uint8_t **bytes) {
  auto *source = static_cast<FileSource *>(context);
  *bytes = source->buffer;
  for (;;) {
    const ssize_t got = read(source->descriptor, source->buffer, sizeof source->buffer);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) {
      source->failed = true;
      return 0;
    }
  }
}

// A string is handed over whole, as one block.
struct MemorySource {
  const unsigned char *text;
  size_t length;
  bool given;
};

size_t NextMemoryBlock(void *context, const uint8_t **bytes) {
  auto *source = static_cast<MemorySource *>(context);
  if (source->given) return 0;
  source->given = true;
  *bytes = source->text;
  return source->length;
}

}  // namespace

ZarnoStatus ParseHTMLSource(const HTMLInputSource &source, const ParserOptionWords &options, HTMLLoadKind kind,
                            ParsedHTMLDocument **document) {
  if (document == nullptr) return kStatusArgument;
  *document = nullptr;
  if (!LoadTidy()) {
    NotesLogMessage("HTML import: the HTML parser %s could not be loaded; not imported", 0, CORVEL_TIDY_LIBRARY);
    return kStatusLibrary;
  }
  auto *context = static_cast<LoadContext *>(ImportCalloc(1, sizeof(LoadContext)));
  if (context == nullptr) return kStatusNoMemory;
  context->memory.base.vtbl = &kParserAllocatorCalls;
  constexpr size_t kBaseBudget = size_t{128} << 20;
  size_t scaled = source.sizeHint > (SIZE_MAX - kBaseBudget) / 32 ? SIZE_MAX - kBaseBudget : source.sizeHint * 32;
  context->memory.budget = kBaseBudget + scaled;
  tidyInitSink(&context->errorSink, nullptr, DiscardByte);
  context->filter = new (std::nothrow) HTMLInputFilter(source, options.encoding, options.inputXml);
  context->document = static_cast<ParsedHTMLDocument *>(ImportCalloc(1, sizeof(ParsedHTMLDocument)));
  if (context->filter == nullptr || context->document == nullptr) {
    delete context->filter;
    ImportFree(context->document);
    ImportFree(context);
    return kStatusNoMemory;
  }
  context->document->markup = options.markup;
  context->document->inputXml = options.inputXml;
  context->document->encoding = static_cast<uint8_t>(options.encoding);

  bool abandoned;
  {
    // The parser keeps its tag tables for the whole process, and every
    // document switches them between HTML5 and HTML 4 rules as it is
    // created, parsed and repaired; the tags of its nodes point into them
    // until it is released. So one thread of the process, whichever copy of
    // the engine it runs, takes a document through the library at a time.
    // The jump of a failed allocation lands in RunParser, below this frame:
    // the lock is released here on every path.
    std::lock_guard<std::mutex> parserLibrary(ParserLibraryLock());
    abandoned = RunParser(context, &options) != 0;
    // After a jump the parser's state is beyond repair: its memory is
    // released wholesale below, without it.
    if (!abandoned) tidyRelease(context->tidy);
  }
  const ZarnoStatus status = abandoned ? context->memory.failure : context->status;
  ReleaseAllBlocks(&context->memory);
  ParsedHTMLDocument *result = context->document;
  delete context->filter;
  ImportFree(context->frames);
  ImportFree(context->cleanUpFrames);
  ImportFree(context);
  if (status != kOk) {
    FreeParsedHTMLDocument(result);
    return status;
  }
  if (!options.inputXml) {
    SpanZeroRowSpans(result->root);
    UnwrapRowGroups(result->root);
    DropFillersOfSpannedRows(result->root);
    TrimCellTrailingBreak(result->root);
    if (kind == HTMLLoadKind::kFile) {
      ClampRowSpans(result, result->root);
      StripFormElements(result, result->root);
    }
  }
  *document = result;
  return kOk;
}

ZarnoStatus ParseHTMLFile(const char *fileName, const char *parserOptions, ParsedHTMLDocument **document) {
  if (document != nullptr) *document = nullptr;
  if (fileName == nullptr || fileName[0] == '\0') return kStatusNotFound;
  // Only a regular file is read: a FIFO would hold the open, a device
  // would be read without end.
  int descriptor = -1;
  uint64_t size = 0;
  const LocalFileRead opened = OpenLocalFile(fileName, kMaxHTMLFileBytes, &descriptor, &size);
  if (opened == LocalFileRead::kRefused) {
    NotesLogMessage("HTML import: the file '%s' is not a regular file of at most %u bytes; not read", 0, fileName,
                    static_cast<unsigned>(kMaxHTMLFileBytes));
  }
  if (opened != LocalFileRead::kRead) return kStatusNotFound;
  auto *fileSource = static_cast<FileSource *>(ImportCalloc(1, sizeof(FileSource)));
  if (fileSource == nullptr) {
    close(descriptor);
    return kStatusNoMemory;
  }
  fileSource->descriptor = descriptor;
  HTMLInputSource source{nullptr, fileSource, static_cast<size_t>(size), NextFileBlock};
  ZarnoStatus status = ParseHTMLSource(source, ReadParserOptionWords(parserOptions), HTMLLoadKind::kFile, document);
  close(descriptor);
  if (status == kOk && fileSource->failed) {
    NotesLogMessage("HTML import: the file '%s' could not be read to its end; not imported", 0, fileName);
    FreeParsedHTMLDocument(*document);
    *document = nullptr;
    status = kStatusNotFound;
  }
  ImportFree(fileSource);
  return status;
}

ZarnoStatus ParseHTMLString(const char *text, size_t length, const char *parserOptions,
                            ParsedHTMLDocument **document) {
  if (document != nullptr) *document = nullptr;
  if (text == nullptr) return kStatusNotFound;
  MemorySource memory{reinterpret_cast<const unsigned char *>(text), length != 0 ? length : std::strlen(text), false};
  HTMLInputSource source{nullptr, &memory, memory.length, NextMemoryBlock};
  return ParseHTMLSource(source, ReadParserOptionWords(parserOptions), HTMLLoadKind::kInline, document);
}

}  // namespace corvel
