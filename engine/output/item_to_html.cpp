// The item's conversions to HTML: into an item of its note (a rich-text item
// holding the text, or one text record written as the item's value) and into
// an exported file.
//
// The whole text is rendered first; the target is replaced only when the
// rendering succeeded, and in one step (the note's old items come back when
// writing the new ones fails; an exported file is written beside its target
// and renamed over it at the end).
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "corvel/body_context.h"
#include "corvel/bounded.h"
#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/html_generation.h"
#include "corvel/html_output_stage.h"
#include "corvel/messages.h"
#include "corvel/property_string.h"
#include "corvel/rt_chunk.h"
#include "corvel/rt_item.h"
#include "corvel/session.h"
#include "foundation/record_values.h"
#include "output_internal.h"
#include "walk_internal.h"

namespace {

constexpr uint16_t kFileNotOpened = 546;
constexpr uint16_t kPartNumber = 2;
// A caller's result buffer holds a standard work block.
constexpr size_t kResultBufferSize = corvel::kWorkBufferSize;

// The options read here, from the part of the option string that counts.
struct ItemOptions {
  bool overwrite = false;
  bool createRichText = true;
  bool passthru = false;
  bool markDelimited = false;
};

ItemOptions ReadItemOptions(const char *options) {
  ItemOptions result;
  if (options == nullptr) return result;
  char value[32] = {};
  if (ExtractProperty(options, "Overwrite=", value) != 0) result.overwrite = strcasecmp(value, "Yes") == 0;
  value[0] = '\0';
  if (ExtractProperty(options, "CreateRTItem=", value) != 0) result.createRichText = strcasecmp(value, "No") != 0;
  value[0] = '\0';
  bool passthruGiven = ExtractProperty(options, "PassthruHTML=", value) != 0;
  if (passthruGiven) {
    result.passthru = result.createRichText ? (strcasecmp(value, "ALL") == 0 || strcasecmp(value, "Text") == 0)
                                            : strcasecmp(value, "No") != 0;
  }
  value[0] = '\0';
  if (ExtractProperty(options, "MarkDelimitedHTML=", value) != 0) result.markDelimited = strcasecmp(value, "Yes") == 0;
  return result;
}

bool NoteHasItem(NotesHandle note, const char *name) {
  if (note == 0 || name == nullptr) return false;
  NotesBlockRef item = {0, 0};
  NotesBlockRef value = {0, 0};
  uint16_t type = 0;
  uint32_t length = 0;
  return NotesFindItem(note, name, static_cast<uint16_t>(std::strlen(name)), &item, &type, &value, &length) == 0;
}

// The records of a rendered text, each as the pieces it is written from: the
// fixed records and the heads of the text records are kept here, back to
// back; a text record's text stays in the rendering's buffer until the
// values are written.
struct RenderedRecords {
  std::string heads;
  std::vector<size_t> starts;
  std::vector<corvel::RecordPieces> pieces;
};

// A record whose bytes are all in `record`, or whose head is, followed by
// `rest` (borrowed).
void AppendRecord(RenderedRecords *records, const void *record, size_t length, const char *rest = nullptr,
                  size_t restLength = 0) {
  records->starts.push_back(records->heads.size());
  records->heads.append(static_cast<const char *>(record), length);
  records->pieces.push_back(corvel::RecordPieces{nullptr, length, rest, restLength});
}

void AppendBracket(RenderedRecords *records, uint16_t signature) {
  uint8_t record[8] = {};
  corvel::WriteU16(record, 0, signature);
  corvel::WriteU16(record, 2, 8);
  AppendRecord(records, record, sizeof record);
}

// The paragraph definition and reference every rich-text item starts with:
// margins of one inch, one tab stop at half an inch.
void AppendParagraphStart(RenderedRecords *records) {
  using L = corvel::CDPabDefinitionLayout;
  constexpr size_t kLength = L::kFixedSize + 2 * L::kExtensionWordCount;
  static const uint16_t kExtension[L::kExtensionWordCount] = {1440, 0, 1440, 0, 0, 100};
  uint8_t definition[kLength] = {};
  corvel::WriteU16(definition, 0, CDPABDEFINITION);
  corvel::WriteU16(definition, 2, static_cast<uint16_t>(kLength));
  corvel::WriteU16(definition, L::kId, 1);
  corvel::WriteU16(definition, L::kLeftMargin, 1440);
  corvel::WriteU16(definition, L::kFirstLineLeftMargin, 1440);
  corvel::WriteU16(definition, L::kTabPositions, 720);
  corvel::WriteU16(definition, L::kFlags, 0x0100);
  corvel::WriteU16(definition, L::kFlags2, 0x0494);
  for (size_t i = 0; i < L::kExtensionWordCount; ++i)
    corvel::WriteU16(definition, L::kExtensionWords + 2 * i, kExtension[i]);
  uint8_t reference[corvel::CDPabReferenceLayout::kSize] = {};
  corvel::WriteU8(reference, 0, static_cast<uint8_t>(CDPABREFERENCE));
  corvel::WriteU8(reference, 1, static_cast<uint8_t>(sizeof reference));
  corvel::WriteU16(reference, corvel::CDPabReferenceLayout::kId, 1);
  AppendRecord(records, definition, kLength);
  AppendRecord(records, reference, sizeof reference);
}

// The text as text records in the item's default font, each as long as a
// record may be; text in the platform's own character set is cut between
// characters. The text is borrowed until the values are written.
void AppendTextRecords(RenderedRecords *records, const uint8_t *defaultTextRecord, const char *text, size_t size,
                       bool lmbcs) {
  size_t position = 0;
  do {
    size_t take = size - position;
    if (take > corvel::kMaxRecordLength - corvel::CDTextLayout::kText) {
      take = corvel::kMaxRecordLength - corvel::CDTextLayout::kText;
      if (lmbcs) {
        size_t fit = corvel::LmbcsFitLength(text + position, size - position, take);
        if (fit > 0) take = fit;
      }
    }
    uint8_t head[corvel::CDTextLayout::kText];
    std::memcpy(head, defaultTextRecord, sizeof head);
    corvel::WriteU16(head, 0, CDTEXT);
    corvel::WriteU16(head, 2, static_cast<uint16_t>(corvel::CDTextLayout::kText + take));
    AppendRecord(records, head, sizeof head, text + position, take);
    position += take;
  } while (position < size);
}

// Replaces every item of the name in the note by the rendered text. With
// `marked` the records are those the pass-thru marking of the stored field
// leaves (see ItemContext::renderRequests): its rewrite puts the run's begin
// before the first record and its end after the last text record, drops
// the brackets inside, and ends the item, as every rewrite does, with an
// empty text record in the default font; its clean-up then finds nothing to
// take out while the text is not empty. That default is the item's default
// text record, which every engine operation, this rendering's and the
// marking's alike, starts from.
ZarnoStatus StoreRenderedText(ZarnoRTItem *item, const char *name, const ItemOptions &options, bool marked,
                              const char *text, size_t size, bool lmbcs) {
  const uint8_t *defaultTextRecord = item->context->defaultTextRecord;
  RenderedRecords records;
  if (marked) AppendBracket(&records, CDHTMLBEGIN);
  if (options.createRichText) AppendParagraphStart(&records);
  if (options.passthru && !marked) AppendBracket(&records, CDHTMLBEGIN);
  AppendTextRecords(&records, defaultTextRecord, text, size, lmbcs);
  if (options.passthru || marked) AppendBracket(&records, CDHTMLEND);
  if (marked) {
    uint8_t empty[corvel::CDTextLayout::kText];
    std::memcpy(empty, defaultTextRecord, sizeof empty);
    corvel::WriteU16(empty, 0, CDTEXT);
    corvel::WriteU16(empty, 2, static_cast<uint16_t>(sizeof empty));
    AppendRecord(&records, empty, sizeof empty);
  }
  for (size_t i = 0; i < records.pieces.size(); ++i) records.pieces[i].head = records.heads.data() + records.starts[i];
  return corvel::ReplaceItemRecords(item->noteHandle, name, corvel::KeptItemFlags(item->noteHandle, name),
                                    records.pieces.data(), records.pieces.size());
}

void DiscardBody(LSXLsiSession *session, BodyContext *&body) {
  if (body == nullptr) return;
  CleanupBodyContext(session, body);
  delete body;
  body = nullptr;
}

}  // namespace

namespace corvel {

// The item's default chunk "Everything", attached to the item.
ZarnoRTChunk *RenderingChunk(ZarnoRTItem *item) {
  if (item->defaultChunk == nullptr && item->connected != 0) item->defaultChunk = item->DefineChunk("Everything");
  ZarnoRTChunk *chunk = item->defaultChunk;
  if (chunk == nullptr || item->connected == 0) return nullptr;
  if (chunk->item == nullptr && chunk->state != nullptr) {
    uint32_t simple = 0;
    chunkdef_info *chain = ParseDefinition(item->session, nullptr, nullptr, "Everything", &simple);
    if (chain == nullptr) return nullptr;
    FreeDefinitionChain(chunk->state->chain);
    chunk->state->chain = chain;
    chunk->state->simpleDefinition = simple;
    delete[] chunk->definition;
    chunk->definition = new char[sizeof "Everything"];
    std::memcpy(chunk->definition, "Everything", sizeof "Everything");
    chunk->item = item;
  }
  return chunk->item == item ? chunk : nullptr;
}

}  // namespace corvel

void ZarnoRTItem::SaveAsHTMLInternal(const char *target, const char *format, const char *options,
                                     uint16_t optionsLength, char *resultBuffer, int toFile, ActOnTextProc actOnText,
                                     QueryLinkDataProc queryLinkData) {
  corvel::Tracer trace;
  trace("SaveAsHTMLInternal - IN");
  if (context == nullptr) {
    lastStatus = corvel::kStatusNoMemory;
    return;
  }
  lastStatus = 0;
  errorCode = 0;
  const uint16_t requests = context->renderRequests;
  context->renderRequests = 0;
  if (target == nullptr || target[0] == '\0') {
    trace("SaveAsHTMLInternal - #1");
    target = toFile != 0 ? "export.htm" : itemName;
  }
  if (target == nullptr || target[0] == '\0') {
    trace("SaveAsHTMLInternal - #3");
    lastStatus = corvel::kStatusBadDefinition;
    errorCode = corvel::kErrorNameMissingOrTooLong;
    return;
  }
  // Only the first `optionsLength` characters of the options count.
  std::string optionText;
  if (options != nullptr) {
    size_t length = optionsLength != 0 ? strnlen(options, optionsLength) : std::strlen(options);
    optionText.assign(options, length);
  }
  const ItemOptions itemOptions = ReadItemOptions(options != nullptr ? optionText.c_str() : nullptr);
  // The target name is copied: it may be the item's own name, which a
  // commit or a connection can replace.
  const std::string targetName(target);

  if (context->cachedBody != nullptr && cacheRecords != 0) {
    trace("SaveAsHTMLInternal - #7");
    ZarnoStatus committed = Commit();
    if (committed != 0) {
      lastStatus = committed;
      errorCode = corvel::kErrorNotConverted;
      return;
    }
  }
  // Marking delimited HTML changes records: it works on a copy read for this
  // rendering alone, and the item's own records come back afterwards.
  const bool ownCopy = itemOptions.markDelimited && context->recordSource != corvel::kRecordsInMemory;
  BodyContext *keptBody = nullptr;
  if (ownCopy) {
    keptBody = context->cachedBody;
    context->cachedBody = nullptr;
  }
  auto restoreRecords = [&]() {
    if (!ownCopy) return;
    DiscardBody(session, context->cachedBody);
    context->cachedBody = keptBody;
    keptBody = nullptr;
  };
  // Records read for a caller that uses them no more after this rendering
  // are read where the note holds them, for the rendering only, and let go
  // on every way out while the item still holds them (a note the caller lent
  // may be closed after the call). Whatever changes records in memory (the
  // delimited-HTML marks) makes them its own first.
  struct ReadInPlace {
    ZarnoRTItem *item;
    BodyContext *body = nullptr;
    ~ReadInPlace() {
      if (body != nullptr && item->context->cachedBody == body) DiscardBody(item->session, item->context->cachedBody);
    }
  } inPlace{this};
  // Why the records could not be read (memory, a damaged record, a part of
  // the field that is no rich text): the failure reports that cause.
  ZarnoStatus readStatus = 0;
  if (context->cachedBody == nullptr && context->recordSource != corvel::kRecordsInMemory) {
    trace("SaveAsHTMLInternal - #9");
    BodyContext *given = nullptr;
    if ((requests & corvel::kRenderLastUse) != 0) {
      given = new (std::nothrow) BodyContext;
      if (given != nullptr) given->borrowValues = true;
    }
    context->cachedBody = StoreItemsAndRecords(this, 0, context->recordFilter, given, 0, 0, 0, nullptr, &readStatus);
    if (given != nullptr && context->cachedBody == nullptr) DiscardBody(session, given);
    if (given != nullptr) inPlace.body = context->cachedBody;
  }
  if (context->cachedBody == nullptr) {
    trace("SaveAsHTMLInternal - #11");
    restoreRecords();
    lastStatus = readStatus != 0 ? readStatus : corvel::kStatusNoMemory;
    errorCode = corvel::kErrorNotConverted;
    return;
  }

  ZarnoRTChunk *chunk = corvel::RenderingChunk(this);
  if (chunk == nullptr) {
    restoreRecords();
    lastStatus = corvel::kStatusArgument;
    errorCode = corvel::kErrorNotConverted;
    return;
  }
  if (itemOptions.markDelimited) {
    ZarnoStatus split = corvel::SplitDelimiterMarkers(context->cachedBody);
    if (split != 0) {
      restoreRecords();
      lastStatus = split;
      errorCode = corvel::kErrorNotConverted;
      return;
    }
  }

  trace("SaveAsHTMLInternal - Step 1");
  corvel::ExportFile *file = nullptr;
  if (toFile != 0) {
    file = new corvel::ExportFile(targetName.c_str());
    if (file->stream() == nullptr) {
      trace("SaveAsHTMLInternal - Step 5a");
      delete file;
      restoreRecords();
      corvel::ShowUserMessageFormat(session, "CORVEL: Export to HTML filename '%s' invalid", targetName.c_str());
      lastStatus = corvel::kStatusNotFound;
      errorCode = kFileNotOpened;
      return;
    }
  } else {
    if (noteHandle == 0) {
      restoreRecords();
      lastStatus = corvel::kStatusNotFound;
      errorCode = corvel::kErrorNotConverted;
      return;
    }
    if (NoteHasItem(noteHandle, targetName.c_str()) && !itemOptions.overwrite) {
      restoreRecords();
      lastStatus = corvel::kStatusItemExists;
      errorCode = corvel::kErrorNotConverted;
      return;
    }
  }

  trace("SaveAsHTMLInternal - Step 9");
  ZarnoStatus status = 0;
  bool marked = false;
  XMLGenerationContext *generation = corvel::BeginGeneration(chunk);
  if (generation == nullptr) {
    status = corvel::kStatusNoMemory;
  } else {
    corvel::GenerationRequest request;
    request.formatName = format;
    request.options = options != nullptr ? optionText.c_str() : nullptr;
    request.optionsLength = optionText.size();
    request.partNumber = kPartNumber;
    request.stream = file != nullptr ? file->stream() : nullptr;
    request.outputFileName = file != nullptr ? targetName.c_str() : nullptr;
    // Into a note item the whole text stays in the buffer until it is
    // complete; the caller's sink applies only to files.
    status = corvel::GenerateIntoContext(chunk, generation, request, "", file != nullptr ? actOnText : nullptr,
                                         queryLinkData);
    if (file != nullptr && status == 0) status = corvel::FlushWithPendingLink(generation, 0);
    if (resultBuffer != nullptr) {
      size_t size = corvel::OutputSize(generation);
      size_t take = size < kResultBufferSize - 1 ? size : kResultBufferSize - 1;
      if (take < size && (generation->generalOptions & corvel::kGeneralTranslate) == 0)
        take = corvel::LmbcsFitLength(generation->outputBuffer, size, take);
      std::memcpy(resultBuffer, generation->outputBuffer, take);
      resultBuffer[take] = '\0';
    }
    trace("SaveAsHTMLInternal - Step 20");
    if (file == nullptr && status == 0) {
      bool lmbcs = (generation->generalOptions & corvel::kGeneralTranslate) == 0;
      // An empty text would be taken out by the marking's clean-up.
      marked = (requests & corvel::kRenderMarkPassthru) != 0 && corvel::OutputSize(generation) > 0;
      status = StoreRenderedText(this, targetName.c_str(), itemOptions, marked, generation->outputBuffer,
                                 corvel::OutputSize(generation), lmbcs);
    }
    corvel::EndGeneration(chunk, generation);
  }

  if (file != nullptr) {
    if (status == 0) {
      status = file->Complete();
    } else {
      file->Abandon();
    }
    delete file;
  }
  restoreRecords();
  if (file == nullptr && status == 0) {
    if (marked) context->renderRequests = corvel::kRenderMarkedStored;
    context->recordSource = corvel::kRecordsFromNote;
    // The item's own records were just replaced in the note.
    if (itemName != nullptr && strcasecmp(itemName, targetName.c_str()) == 0) DiscardBody(session, context->cachedBody);
  }
  lastStatus = status;
  if (status != 0) errorCode = corvel::kErrorNotConverted;
  trace("SaveAsHTMLInternal - OUT");
}

void ZarnoRTItem::ConvertToHTML(const char *name, const char *format, const char *options, uint16_t optionsLength,
                                QueryLinkDataProc queryLinkData) {
  corvel::Tracer trace;
  trace("ConvertToHTML - IN");
  SaveAsHTMLInternal(name, format, options, optionsLength, nullptr, 0, nullptr, queryLinkData);
  trace("ConvertToHTML - OUT");
}

void ZarnoRTItem::ExportToHTML(const char *fileName, const char *format, const char *options, uint16_t optionsLength,
                               QueryLinkDataProc queryLinkData) {
  SaveAsHTMLInternal(fileName, format, options, optionsLength, nullptr, 1, nullptr, queryLinkData);
}

uint16_t SaveAsHTMLOutputCallback(ZarnoRTChunk *chunk, const char *text, uint16_t length) {
  if (chunk == nullptr || chunk->session == nullptr || chunk->session->data == nullptr) return 0;
  ZarnoRTChunk *output = chunk->session->data->outputChunk;
  if (output == nullptr || text == nullptr || length == 0) return 0;
  return output->AppendText(text, length, nullptr);
}
