// The generation entry points of the chunk and the document frame they write
// around the engine's walk: preface, document type, root or html element,
// head, and at the end the closing body and tag and the postscript.
#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "corvel/body_context.h"
#include "corvel/bounded.h"
#include "corvel/html_generation.h"
#include "corvel/html_output_stage.h"
#include "corvel/html_text.h"
#include "corvel/memory_tracker.h"
#include "corvel/messages.h"
#include "corvel/property_string.h"
#include "corvel/rt_chunk.h"
#include "corvel/rt_item.h"
#include "corvel/session.h"
#include "corvel/xml_stack.h"
#include "corvel/xml_writers.h"
#include "output_internal.h"
#include "text_escape.h"
#include "walk_internal.h"

namespace {

// The product and version the opening comments name.
constexpr char kProductVersionText[] = "Corvel 1.0";
constexpr uint16_t kActionGenerateXML = 2419;
constexpr uint16_t kAttachEncoding = 0x0900;

constexpr char kXMLPreface[] = "<?xml version='1.0' encoding='utf-8'?>";
constexpr char kXMLDoctype[] = "<!DOCTYPE corvelchunk SYSTEM 'corvel.dtd'>";
constexpr char kXHTMLDoctype[] =
    "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
    "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">";
constexpr char kHTMLDoctype[] = "<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">";
constexpr char kXHTMLNamespace[] = "http://www.w3.org/1999/xhtml";

bool IsFragment(const XMLGenerationContext *context) {
  return (context->generalOptions & corvel::kGeneralFragment) != 0;
}

bool IsHTMLKind(const XMLGenerationContext *context) {
  return context->outputKind == kOutputHTML || context->outputKind == kOutputXHTML;
}

bool ContainsIgnoringCase(const char *text, const char *word) {
  size_t length = std::strlen(word);
  for (; *text != '\0'; ++text) {
    if (strncasecmp(text, word, length) == 0) return true;
  }
  return false;
}

// The value of a frame key, read whole (a frame piece can be as long as the
// option string itself). False when the key is absent.
class FrameValue {
 public:
  FrameValue(XMLGenerationContext *context, const char *key) : text_(context->session) {
    const char *options = context->optionText;
    if (options == nullptr) return;
    size_t capacity = std::strlen(options) + 1;
    if (!text_.Reserve(capacity)) return;
    text_.data()[0] = '\0';
    present_ = ExtractProperty(options, key, text_.data(), capacity) != 0;
  }
  bool present() const { return present_; }
  const char *text() const { return present_ ? text_.data() : ""; }

 private:
  corvel::TrackedText text_;
  bool present_ = false;
};

// Writes the value of a frame key when given, else (outside fragments) the
// default piece. True when the key was given.
bool WritePiece(XMLGenerationContext *context, const char *key, const char *defaultPiece) {
  FrameValue value(context, key);
  if (value.present()) {
    corvel::AppendOutputText(context, value.text());
    return true;
  }
  if (defaultPiece != nullptr && !IsFragment(context)) corvel::AppendOutputText(context, defaultPiece);
  return false;
}

// The definition the frame names: the chunk's own definition with the
// sub-definition after it, or the sub-definition alone for "Everything".
void WriteDefinitionText(XMLGenerationContext *context, const ZarnoRTChunk *chunk, const char *subDefinition,
                         bool everythingWhenEmpty) {
  const char *definition = chunk->definition != nullptr ? chunk->definition : "Everything";
  bool hasSub = subDefinition != nullptr && subDefinition[0] != '\0';
  if (std::strcmp(definition, "Everything") != 0) {
    corvel::AppendAttributeValue(context, definition);
    if (hasSub) {
      corvel::AppendOutputText(context, "; ");
      corvel::AppendAttributeValue(context, subDefinition);
    }
  } else if (hasSub) {
    corvel::AppendAttributeValue(context, subDefinition);
  } else if (everythingWhenEmpty) {
    corvel::AppendOutputText(context, "Everything");
  }
}

bool HasAbstract(const ZarnoRTChunk *chunk, const char *subDefinition) {
  const char *definition = chunk->definition != nullptr ? chunk->definition : "Everything";
  return std::strcmp(definition, "Everything") != 0 || (subDefinition != nullptr && subDefinition[0] != '\0');
}

void WriteDateComment(XMLGenerationContext *context, const char *suffix) {
  std::tm local = {};
  std::time_t when = context->generationTime;
  localtime_r(&when, &local);
  corvel::AppendOutputFormat(context, "<!-- %s, %.2d/%.2d/%.4d%s -->", kProductVersionText, local.tm_mon + 1,
                             local.tm_mday, local.tm_year + 1900, suffix);
}

void WriteOpeningTag(XMLGenerationContext *context, const ZarnoRTChunk *chunk, const char *subDefinition) {
  FrameValue value(context, "OpeningTag=");
  if (value.present()) {
    corvel::AppendOutputText(context, value.text());
    return;
  }
  if (IsFragment(context)) return;
  if (context->outputKind == kOutputXML) {
    WriteDateComment(context, " (DXL Ver. 0.11)");
    corvel::AppendOutputText(context, "<!-- WARNING: This data does not conform to a supported DTD yet! -->");
    corvel::AppendOutputText(context, "<corvelchunk definition='");
    WriteDefinitionText(context, chunk, subDefinition, true);
    corvel::AppendOutputText(context, "'>");
    return;
  }
  if (context->outputKind == kOutputXHTML) {
    corvel::AppendOutputFormat(context, "<html xmlns=\"%s\" lang=\"", kXHTMLNamespace);
  } else {
    corvel::AppendOutputText(context, "<html lang=\"");
  }
  FrameValue language(context, "LanguageAbbrev=");
  if (language.present()) {
    corvel::AppendAttributeValue(context, language.text());
  } else {
    corvel::AppendOutputText(context, "en");
  }
  corvel::AppendOutputText(context, "\">");
  WriteDateComment(context, "");
}

void WriteHead(XMLGenerationContext *context, const ZarnoRTChunk *chunk, const char *subDefinition) {
  FrameValue value(context, "HeadTag=");
  if (value.present()) {
    corvel::AppendOutputText(context, value.text());
  } else if (!IsFragment(context)) {
    const bool xhtml = context->outputKind == kOutputXHTML;
    corvel::AppendOutputText(context, "<head><title>");
    FrameValue title(context, "Title=");
    if (title.present() && title.text()[0] != '\0')
      CopyTranslatedText(context, title.text(), std::strlen(title.text()), nullptr, 0);
    corvel::AppendOutputText(context, "</title>");
    FrameValue base(context, "BaseHREF=");
    if (base.present() && base.text()[0] != '\0') {
      corvel::AppendOutputText(context, "<base href=\"");
      corvel::AppendAttributeValue(context, base.text());
      corvel::AppendOutputText(context, xhtml ? "\" />" : "\">");
    }
    if ((context->generalOptions & corvel::kGeneralStandardFontTags) == 0)
      corvel::AppendOutputText(context, "<meta http-equiv=\"Content-Style-Type\" content=\"text/css\" />");
    if (HasAbstract(chunk, subDefinition)) {
      corvel::AppendOutputText(context, "<meta name=\"ABSTRACT\" content=\"");
      WriteDefinitionText(context, chunk, subDefinition, false);
      corvel::AppendOutputText(context, xhtml ? "\" />" : "\">");
    }
  }
  // The prologue of the walk still has to write its style sheet and scripts
  // into the head: a head the frame closed is opened again.
  size_t size = corvel::OutputSize(context);
  if (size > 10 && strncasecmp(context->outputCursor - 7, "</head>", 7) == 0) corvel::TruncateOutput(context, size - 7);
}

void WriteClosingFrame(XMLGenerationContext *context) {
  if (context->outputKind != kOutputPlainText) {
    if (IsHTMLKind(context)) WritePiece(context, "ClosingBody=", "</body>");
    WritePiece(context, "ClosingTag=", context->outputKind == kOutputXML ? "</corvelchunk>" : "</html>");
  }
  WritePiece(context, "Postscript=", nullptr);
}

// MarkDelimitedHTML=: the item's records in memory are marked before the walk.
void MarkItemRecords(XMLGenerationContext *context) {
  ZarnoRTItem *item = context->item;
  if (item == nullptr || item->context == nullptr) return;
  BodyContext *body = item->context->cachedBody;
  if (body == nullptr || body->firstNode == nullptr) return;
  LSXLsiSession *session = context->session;
  // The marks change the records in memory, never the note's values.
  if (OwnBodyValues(session, body) != 0) {
    if (context->outputStatus == 0) context->outputStatus = corvel::kStatusNoMemory;
    return;
  }
  char *start = ZARNO_ALLOCATE_PROPERTY(session, context->optionText, "DelimitedHTMLStart=");
  char *end = ZARNO_ALLOCATE_PROPERTY(session, context->optionText, "DelimitedHTMLEnd=");
  MarkDelimitedHTML(session, body, start, end);
  if (start != nullptr) ZarnoDeallocate(session, start);
  if (end != nullptr) ZarnoDeallocate(session, end);
}

// Attaches the part file the output stage wrote to the item's note and
// removes it from the disk either way. The name goes to the caller only when
// the note holds the part.
ZarnoStatus AttachPartFile(XMLGenerationContext *context, char *callerName) {
  ZarnoStatus status = 0;
  if (std::fflush(context->partFile) != 0) status = corvel::kStatusOutputWrite;
  if (std::fclose(context->partFile) != 0 && status == 0) status = corvel::kStatusOutputWrite;
  context->partFile = nullptr;
  NotesHandle note = corvel::ItemNoteHandle(context);
  if (status == 0) {
    status = note == 0 ? corvel::kStatusNotFound
                       : static_cast<ZarnoStatus>(NotesAttachFile(note, "$FILE", 5, context->partFilePath,
                                                                  context->partFileName, kAttachEncoding));
  }
  if (status != 0) {
    char text[1024] = {};
    NotesGetStatusText(nullptr, static_cast<NotesStatus>(status & 0x3FFF), text, static_cast<uint16_t>(sizeof text));
    corvel::ShowUserMessage(text);
    NotesLogMessage("CORVEL: The MIME part file %s could not be attached", status, context->partFileName);
  }
  unlink(context->partFilePath);
  if (callerName != nullptr) {
    if (status == 0) {
      std::memcpy(callerName, context->partFileName, std::strlen(context->partFileName) + 1);
    } else {
      std::memset(callerName, 0, 4);
    }
  }
  return status;
}

// Copies the output into the caller's buffer of `capacity` bytes,
// NUL-terminated and cut at a character boundary. Returns the bytes copied;
// *cut tells whether the output was longer.
size_t CopyToCallerBuffer(const XMLGenerationContext *context, char *buffer, size_t capacity, bool *cut) {
  size_t size = corvel::OutputSize(context);
  *cut = false;
  if (buffer == nullptr || capacity == 0) {
    *cut = size > 0;
    return 0;
  }
  size_t take = size;
  if (take > capacity - 1) {
    take = (context->generalOptions & corvel::kGeneralTranslate) != 0
               ? capacity - 1
               : corvel::LmbcsFitLength(context->outputBuffer, size, capacity - 1);
    *cut = true;
  }
  std::memcpy(buffer, context->outputBuffer, take);
  buffer[take] = '\0';
  return take;
}

void NoteFailure(ZarnoStatus *first, ZarnoStatus status) {
  if (*first == 0) *first = status;
}

}  // namespace

namespace corvel {

XMLGenerationContext *BeginGeneration(ZarnoRTChunk *chunk) {
  if (chunk == nullptr) return nullptr;
  chunk->status = 0;
  chunk->secondaryStatus = 0;
  LSXLsiSession *session = chunk->session;
  if (session != nullptr) session->textArea1[0] = '\0';
  if (chunk->state == nullptr) {
    chunk->status = kStatusNoMemory;
    return nullptr;
  }
  XMLGenerationContext *context = CreateGenerationContext(session, chunk);
  if (context == nullptr) {
    chunk->status = kStatusNoMemory;
    return nullptr;
  }
  chunk->state->generationContext = context;
  return context;
}

ZarnoStatus GenerateIntoContext(ZarnoRTChunk *chunk, XMLGenerationContext *context, const GenerationRequest &request,
                                const char *subDefinition, ActOnTextProc actOnText, QueryLinkDataProc queryLinkData) {
  if (chunk == nullptr || context == nullptr || chunk->state == nullptr) return kStatusArgument;
  chunk->state->actOnText = actOnText;
  chunk->state->queryLinkData = queryLinkData;
  context->actOnText = actOnText;

  ZarnoStatus status = ReadGenerationOptions(context, request);
  if (status != 0) {
    chunk->status = status;
    return status;
  }
  // The preface declares the XML as UTF-8: so it must be.
  if (context->outputKind == kOutputXML) {
    FrameValue preface(context, "Preface=");
    bool declaresUTF8 = preface.present() ? ContainsIgnoringCase(preface.text(), "utf-8") : !IsFragment(context);
    if (declaresUTF8) {
      context->generalOptions |= kGeneralTranslate;
      context->charset = kCharsetUTF8;
    }
  }
  if ((context->suppressOptions & kSuppressMarkDelimitedHTML) != 0) MarkItemRecords(context);

  WritePiece(context, "Preface=", context->outputKind == kOutputXML ? kXMLPreface : nullptr);
  if (context->outputKind != kOutputPlainText) {
    const char *doctype = context->outputKind == kOutputXML     ? kXMLDoctype
                          : context->outputKind == kOutputXHTML ? kXHTMLDoctype
                                                                : kHTMLDoctype;
    WritePiece(context, "Doctype=", doctype);
    WriteOpeningTag(context, chunk, subDefinition);
    if (IsHTMLKind(context)) WriteHead(context, chunk, subDefinition);
  }
  NoteFailure(&status, context->outputStatus);

  if (status == 0 && chunk->secondaryStatus == 0) {
    chunk->AlterRichText(kActionGenerateXML, 0, 0, 0, 0, nullptr, nullptr, subDefinition, nullptr);
    // A chunk that selects nothing is never walked, and an engine that stops
    // early never finishes: the frame must still close what the walk opens.
    if (!context->prologueWritten && context->outputKind != kOutputPlainText) {
      context->currentRecord = nullptr;
      context->lastRecord = nullptr;
      ZarnoStatus walked = ProcessXMLStream(context, 0, 0, 0);
      if (context->walkStatus == 0) context->walkStatus = walked;
    } else if (!context->walkFinished) {
      ZarnoStatus walked = ProcessXMLStream(context, 0, 0, 2);
      if (context->walkStatus == 0) context->walkStatus = walked;
    }
    NoteFailure(&status, context->walkStatus);
    NoteFailure(&status, context->fileStatus);
  }

  WriteClosingFrame(context);
  // The end of the output goes where the walk's last piece went.
  ZarnoStatus flushed = FlushWithPendingLink(context, FinalFlushHold(context));
  NoteFailure(&status, flushed);
  NoteFailure(&status, context->outputStatus);
  context->outputLength = OutputSize(context);
  chunk->status = status;
  return status;
}

void EndGeneration(ZarnoRTChunk *chunk, XMLGenerationContext *context) {
  if (context != nullptr) {
    NotesHandle own = ItemDatabaseHandle(context);
    if (context->imageDatabase != 0 && context->imageDatabase != own &&
        (context->generalOptions & kGeneralOwnImageDatabase) == 0)
      NotesCloseDatabase(context->imageDatabase);
    context->imageDatabase = 0;
    if (context->partFile != nullptr) {
      std::fclose(context->partFile);
      context->partFile = nullptr;
      unlink(context->partFilePath);
    }
    ReleaseGenerationContext(context);
  }
  // Records read in place from a note the caller lent point into its
  // values, which the caller may close once the rendering is done: they are
  // let go, and the next operation reads them again. Records that are the
  // item itself (kept in memory only) cannot be read again and become the
  // item's own instead.
  ItemContext *item = chunk != nullptr && chunk->item != nullptr ? chunk->item->context : nullptr;
  if (item != nullptr && item->borrowedNote != 0 && item->cachedBody != nullptr && item->cachedBody->borrowValues) {
    if (item->recordSource == corvel::kRecordsInMemory) {
      // Without memory for the copy they stay read in place, as they were.
      (void)OwnBodyValues(chunk->session, item->cachedBody);
    } else {
      CleanupBodyContext(chunk->session, item->cachedBody);
      delete item->cachedBody;
      item->cachedBody = nullptr;
    }
  }
  if (chunk != nullptr && chunk->state != nullptr) {
    chunk->state->generationContext = nullptr;
    chunk->state->actOnText = nullptr;
    chunk->state->queryLinkData = nullptr;
  }
}

void ClearEventReturnStrings(ZarnoRTChunk *chunk) {
  if (chunk == nullptr) return;
  for (char *&text : chunk->eventStrings) {
    delete[] text;
    text = nullptr;
  }
}

}  // namespace corvel

void ZarnoRTChunk::GenerateXML(int /*unused*/, int mimeMode, const char *subDefinition, const char *format,
                               const char *options, uint16_t optionsLength, char *buffer, uint32_t *bufferLength,
                               uint16_t partNumber, FILE *stream, const char *fileName, ActOnTextProc actOnText,
                               QueryLinkDataProc queryLinkData) {
  XMLGenerationContext *context = state != nullptr ? state->generationContext : nullptr;
  if (context == nullptr) {
    status = corvel::kStatusArgument;
    return;
  }
  corvel::GenerationRequest request;
  request.mimeMode = mimeMode != 0;
  request.formatName = format;
  request.options = options;
  request.optionsLength = options != nullptr ? optionsLength : 0;
  request.callerBuffer = buffer;
  request.callerCapacity = buffer != nullptr && bufferLength != nullptr ? *bufferLength : 0;
  request.partNumber = partNumber;
  request.stream = stream;
  request.outputFileName = fileName;
  corvel::GenerateIntoContext(this, context, request, subDefinition, actOnText, queryLinkData);
}

void ZarnoRTChunk::GenerateHTMLToMime(int /*unused*/, int mimeMode, const char *format, const char *options,
                                      uint16_t optionsLength, char *buffer, uint32_t *bufferLength,
                                      uint16_t partNumber, char *partFileName, FILE *stream, const char *fileName,
                                      ActOnTextProc actOnText, QueryLinkDataProc queryLinkData) {
  const uint32_t capacity = bufferLength != nullptr ? *bufferLength : 0;
  if (bufferLength != nullptr) *bufferLength = 0;
  XMLGenerationContext *context = corvel::BeginGeneration(this);
  if (context == nullptr) {
    if (partFileName != nullptr) std::memset(partFileName, 0, 4);
    return;
  }
  uint32_t given = capacity;
  GenerateXML(0, mimeMode, "", format, options, optionsLength, buffer, &given, partNumber, stream, fileName,
              actOnText, queryLinkData);
  ZarnoStatus result = status;

  if (stream != nullptr) {
    NoteFailure(&result, corvel::FlushWithPendingLink(context, 0));
    if (std::fflush(stream) != 0) NoteFailure(&result, corvel::kStatusOutputWrite);
  }
  if (context->partFile != nullptr) {
    // What is still in the buffer belongs to the part as well.
    NoteFailure(&result, corvel::FlushWithPendingLink(context, 1));
    NoteFailure(&result, AttachPartFile(context, partFileName));
  } else if (partFileName != nullptr) {
    std::memset(partFileName, 0, 4);
  }

  bool cut = false;
  size_t copied = CopyToCallerBuffer(context, buffer, capacity, &cut);
  if (bufferLength != nullptr) *bufferLength = static_cast<uint32_t>(copied);
  if (cut && buffer != nullptr) {
    NotesLogMessage("CORVEL: The generated text of %" PRIu64 " bytes does not fit into the caller's buffer", 0,
                    static_cast<uint64_t>(corvel::OutputSize(context)));
    NoteFailure(&result, corvel::kStatusNoMemory);
  }
  corvel::EndGeneration(this, context);
  status = result;
}

char *ZarnoRTChunk::GenerateHTML(const char *subDefinition, const char *format, const char *options,
                                 uint16_t optionsLength, ActOnTextProc actOnText, QueryLinkDataProc queryLinkData) {
  ActOnTextProc act = actOnText != nullptr ? actOnText : (state != nullptr ? state->actOnText : nullptr);
  QueryLinkDataProc query = queryLinkData != nullptr ? queryLinkData : (state != nullptr ? state->queryLinkData : nullptr);
  XMLGenerationContext *context = corvel::BeginGeneration(this);
  if (context == nullptr) return nullptr;
  size_t length = optionsLength;
  if (options != nullptr && length == 0) length = std::strlen(options);
  if (length > 0xFFFF) length = 0xFFFF;
  GenerateXML(0, 0, subDefinition, format, options, static_cast<uint16_t>(length), nullptr, nullptr, 0, nullptr,
              nullptr, act, query);
  ZarnoStatus result = status;
  // The whole output, at least the standard block size. The output buffer
  // is such a block of the session already (it starts at that size and only
  // grows): it is handed over as it is, not copied.
  size_t size = corvel::OutputSize(context);
  char *text = nullptr;
  if (context->outputBuffer != nullptr && context->outputCapacity >= corvel::kWorkBufferSize &&
      size < context->outputCapacity) {
    text = context->outputBuffer;
    text[size] = '\0';
    context->outputBuffer = nullptr;
    context->outputCursor = nullptr;
    context->outputCapacity = 0;
  } else {
    size_t blockSize = size + 1 > corvel::kWorkBufferSize ? size + 1 : corvel::kWorkBufferSize;
    text = blockSize <= UINT32_MAX
               ? static_cast<char *>(ZARNO_ALLOCATE(session, static_cast<uint32_t>(blockSize), 1))
               : nullptr;
    if (text != nullptr) {
      if (size > 0) std::memcpy(text, context->outputBuffer, size);
      text[size] = '\0';
    } else {
      NoteFailure(&result, corvel::kStatusNoMemory);
    }
  }
  corvel::EndGeneration(this, context);
  status = result;
  return text;
}
