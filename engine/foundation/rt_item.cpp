// The rich-text item: construction, destruction and the ownership of what it
// opened, dropping a connection, and defining chunks.

#include "corvel/rt_item.h"

#include <cstring>
#include <new>
#include <string>

#include "corvel/body_context.h"
#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/memory_tracker.h"
#include "corvel/messages.h"
#include "corvel/rt_chunk.h"
#include "corvel/session.h"
#include "foundation/item_internal.h"

namespace {

// The client switch of the thread's current item and operation: a session in
// another thread renders for its own client.
thread_local uint32_t t_clientPreference = 1;

// These pairs seed each new item's face table in this order; an id can repeat under another name,
// as 4 does for Default Monospace and COURIER, and 0 does for Default Serif and Roman.
struct DefaultFace {
  uint8_t id;
  const char *name;
};
constexpr DefaultFace kDefaultFaces[corvel::kDefaultFaceCount] = {
    {0, "Default Serif"},      {1, "Default Sans Serif"}, {2, "Default MultiLingual"}, {4, "Default Monospace"},
    {3, "Default User Interface"}, {4, "COURIER"},        {0, "Roman"},                {1, "Swiss"},
};

// Takes the pointer by reference and nulls it, so freeing the same field again, as the destructor
// does after CleanupTraces, deletes only null.
void DeleteText(char *&text) {
  delete[] text;
  text = nullptr;
}

// Deletes every live chunk of the session defined on the item except `keep`.
void DeleteChunksOf(ZarnoRTItem *item, const ZarnoRTChunk *keep) {
  // Chunks are found only through the session's list, so an item without a session has none to
  // delete.
  if (item->session == nullptr) return;
  // Each deletion unlinks the chunk, so the walk starts again from the head.
  bool deleted = true;
  while (deleted) {
    deleted = false;
    for (ZarnoRTChunk *chunk = item->session->chunks; chunk != nullptr; chunk = chunk->next) {
      if (chunk->item == item && chunk != keep) {
        delete chunk;
        deleted = true;
        break;
      }
    }
  }
}

// Detaches the default chunk: it keeps its place as the item's default chunk
// but loses its item, its clause chain, what its state keeps beside the chain,
// its definition texts and its event strings, until a later connection
// attaches it again.
void DetachDefaultChunk(ZarnoRTChunk *chunk) {
  // With its item cleared, the chunk no longer matches in DeleteChunksOf, and its destructor
  // leaves the item alone.
  chunk->item = nullptr;
  if (chunk->state != nullptr) {
    FreeDefinitionChain(chunk->state->chain);
    // Nulled so that AttachDefaultChunk, which frees the old chain before installing a new one,
    // does not free it twice.
    chunk->state->chain = nullptr;
    chunk->state->simpleDefinition = 0;
    chunk->state->FreeImageList();
  }
  DeleteText(chunk->definition);
  DeleteText(chunk->unzoomedDefinition);
  for (char *&text : chunk->eventStrings) DeleteText(text);
}

}  // namespace

namespace corvel {

// The value is kept per thread; the item constructor sets it from its context, so each thread
// follows the item it built last.
void SetClientPreference(uint32_t preference) { t_clientPreference = preference; }
uint32_t ClientPreference() { return t_clientPreference; }

// Returns null for null text or a failed allocation; the copy includes the terminator and is freed
// with delete[].
char *CopyOwnedText(const char *text) {
  if (text == nullptr) return nullptr;
  const size_t length = std::strlen(text);
  char *copy = new (std::nothrow) char[length + 1];
  if (copy != nullptr) std::memcpy(copy, text, length + 1);
  return copy;
}

// Always frees the old value, then stores a copy of the text, or of an empty string when the text
// is null, empty or longer than kMaxItemNameLength. It returns false when the text is too long,
// and for an empty text unless emptyAllowed, so an overlong name leaves the field empty and
// reports failure.
bool ReplaceItemName(char **field, const char *text, bool emptyAllowed) {
  DeleteText(*field);
  const size_t length = text != nullptr ? std::strlen(text) : 0;
  const bool tooLong = length > kMaxItemNameLength;
  *field = CopyOwnedText(length == 0 || tooLong ? "" : text);
  if (tooLong) return false;
  return length > 0 || emptyAllowed;
}

void ReleaseNote(ZarnoRTItem *item) {
  // An item without a context counts as owning its note.
  const bool owned = item->context == nullptr || item->context->borrowedNote == 0;
  if (owned && item->noteHandle != 0 && item->session != nullptr) {
    // Items that borrow this note lose it with this item.
    for (ZarnoRTItem *other = item->session->items; other != nullptr; other = other->next) {
      if (other != item && other->context != nullptr && other->context->borrowedNote != 0 &&
          other->noteHandle == item->noteHandle && other->databaseHandle == item->databaseHandle) {
        // Their own ReleaseNote sees borrowedNote set, so it only zeroes their handles; the shared
        // note is closed once, below.
        other->CleanupTraces();
      }
    }
  }
  if (owned) {
    // Records kept beyond the note read its values no more.
    if (item->noteHandle != 0 && item->context != nullptr) {
      for (BodyContext **body : {&item->context->cachedBody, &item->context->outputBody}) {
        // A body that takes its own copy of the values is kept; any other is cleaned up and
        // deleted before the note closes.
        if (*body == nullptr || OwnBodyValues(item->session, *body) == kOk) continue;
        CleanupBodyContext(item->session, *body);
        delete *body;
        *body = nullptr;
      }
    }
    if (item->noteHandle != 0) NotesCloseNote(item->noteHandle);
    if (item->databaseHandle != 0) NotesCloseDatabase(item->databaseHandle);
  }
  // Notes to delete at a save of this note stay once the item lets it go:
  // the item can no longer tell whether it is saved.
  if (item->context != nullptr) item->context->usedNotes.clear();
  // Zeroed whether or not the note was owned, so ItemExists then answers false and a repeat call
  // closes nothing.
  item->noteHandle = 0;
  item->databaseHandle = 0;
}

void ReleaseItemWork(ZarnoRTItem *item) {
  ItemContext *context = item->context;
  if (context == nullptr) return;
  for (size_t i = 0; i < 2; ++i) {
    // Blocks are freed through the session's allocator; the pointer and size are reset either way,
    // so a repeat call frees nothing.
    if (context->conversionBlocks[i] != nullptr && item->session != nullptr) {
      ZarnoDeallocate(item->session, context->conversionBlocks[i]);
    }
    context->conversionBlocks[i] = nullptr;
    context->conversionBlockSizes[i] = 0;
  }
  // Records never committed are discarded, not written.
  for (BodyContext **body : {&context->cachedBody, &context->outputBody}) {
    if (*body == nullptr) continue;
    CleanupBodyContext(item->session, *body);
    delete *body;
    *body = nullptr;
  }
  // Index 0 clears styleMappings and index 1 clears internalStyleMappings.
  if (context->styleMappings != nullptr) item->ClearStyleMappings(0);
  if (context->internalStyleMappings != nullptr) item->ClearStyleMappings(1);
}

bool ItemExists(const ZarnoRTItem *item) {
  // Answers false without a note or a name; a name longer than UINT16_MAX bytes cannot be passed,
  // and only a found item (status 0) answers true.
  if (item->noteHandle == 0 || item->itemName == nullptr || item->itemName[0] == '\0') return false;
  const size_t length = std::strlen(item->itemName);
  if (length > UINT16_MAX) return false;
  return NotesFindItem(item->noteHandle, item->itemName, static_cast<uint16_t>(length), nullptr, nullptr, nullptr,
                       nullptr) == 0;
}

ZarnoRTChunk *AttachDefaultChunk(ZarnoRTItem *item) {
  // On the first attach DefineChunk builds the chunk, and it returns null when the item is not
  // connected.
  if (item->defaultChunk == nullptr) {
    item->defaultChunk = item->DefineChunk("Everything");
    return item->defaultChunk;
  }
  ZarnoRTChunk *chunk = item->defaultChunk;
  if (chunk->state == nullptr) return nullptr;
  uint32_t simple = 0;
  chunkdef_info *chain = ParseDefinition(item->session, nullptr, nullptr, "Everything", &simple);
  char *text = CopyOwnedText("Everything");
  // The new chain and text are both built before the chunk changes, so a failure only clears the
  // chunk's item and keeps its old chain and definition.
  if (chain == nullptr || text == nullptr) {
    FreeDefinitionChain(chain);
    delete[] text;
    chunk->item = nullptr;
    return nullptr;
  }
  chunk->item = item;
  FreeDefinitionChain(chunk->state->chain);
  chunk->state->chain = chain;
  chunk->state->simpleDefinition = simple;
  delete[] chunk->definition;
  chunk->definition = text;
  chunk->targetType = 0;
  return chunk;
}

}  // namespace corvel

ItemContext::ItemContext() = default;

ZarnoRTItem::ZarnoRTItem(LSXLsiSession *owner) : session(owner) {
  actionHotspotFont = corvel::CopyOwnedText("DARKGREEN +UNDERLINE");
  urlFont = corvel::CopyOwnedText("BLUE +UNDERLINE");
  hyperlinkFont = corvel::CopyOwnedText("BLUE +UNDERLINE");
  highlightFont = corvel::CopyOwnedText("RED +BOLD");
  permanentPenFont = corvel::CopyOwnedText("BLUE +BOLD");
  popUpFont = corvel::CopyOwnedText("Highlight");
  importExportFile = corvel::CopyOwnedText("default.cd");
  // Without a context the item still exists with its fonts, but the default text record, the face
  // table and the client switch are not set.
  context = new (std::nothrow) ItemContext();
  if (context != nullptr) {
    uint8_t *record = context->defaultTextRecord;
    // The default text record starts with its type word and its byte length, followed by the font
    // id fields taken from the item's default face, attributes, color and point size.
    corvel::WriteU16(record, 0, CDTEXT);
    corvel::WriteU16(record, 2, static_cast<uint16_t>(corvel::kDefaultTextRecordSize));
    corvel::WriteU8(record, corvel::CDTextLayout::kFontId + corvel::FontIdLayout::kFace, defaultFace);
    corvel::WriteU8(record, corvel::CDTextLayout::kFontId + corvel::FontIdLayout::kAttributes, defaultAttributes);
    corvel::WriteU8(record, corvel::CDTextLayout::kFontId + corvel::FontIdLayout::kColor, defaultColor);
    corvel::WriteU8(record, corvel::CDTextLayout::kFontId + corvel::FontIdLayout::kPointSize, defaultPointSize);
    for (size_t i = 0; i < corvel::kDefaultFaceCount; ++i) {
      context->faceTable[i].faceId = kDefaultFaces[i].id;
      context->faceTable[i].family = 0;
      // Each name field must hold the longest default name, which takes 23 bytes with its
      // terminator.
      std::strcpy(context->faceTable[i].name, kDefaultFaces[i].name);
    }
    context->faceCount = corvel::kDefaultFaceCount;
    corvel::SetClientPreference(context->clientPreference);
  } else {
    NotesLogMessage("Corvel: Unable to allocate the work block of an item", corvel::kStatusNoMemory);
  }
  corvel::SetMessagesSuppressed(suppressMessages != 0);
  if (session != nullptr) session->AddToRTITEMList(this);
}

ZarnoRTItem::~ZarnoRTItem() {
  DeleteText(server);
  DeleteText(database);
  DeleteText(itemName);
  // Discards the bodies first, so ReleaseNote below finds them null and does not try to keep their
  // values.
  corvel::ReleaseItemWork(this);
  if (context != nullptr) context->faceCount = corvel::kDefaultFaceCount;
  for (char **font : {&actionHotspotFont, &urlFont, &hyperlinkFont, &highlightFont, &permanentPenFont, &popUpFont,
                      &importExportFile}) {
    DeleteText(*font);
  }
  corvel::ReleaseNote(this);
  // The default chunk clears defaultChunk from its own destructor.
  delete defaultChunk;
  DeleteChunksOf(this, nullptr);
  // Deleted only after ReleaseNote and the chunks, because ReleaseNote reads borrowedNote and
  // usedNotes from it.
  delete context;
  context = nullptr;
  if (session != nullptr) session->RemoveFromRTITEMList(this);
}

void ZarnoRTItem::CleanupTraces() {
  // Cleared first so that DefineChunk refuses new chunks while the item has no note.
  connected = 0;
  DeleteText(server);
  DeleteText(database);
  corvel::ReleaseItemWork(this);
  DeleteText(itemName);
  corvel::ReleaseNote(this);
  // The default chunk survives, detached, for AttachDefaultChunk to reuse; every other chunk of
  // this item is deleted.
  if (defaultChunk != nullptr) DetachDefaultChunk(defaultChunk);
  DeleteChunksOf(this, defaultChunk);
}

// Returns null when the item is not connected or when allocation, parsing, rendering or copying
// fails; each failure deletes the new chunk, which unregisters it from the session.
ZarnoRTChunk *ZarnoRTItem::DefineChunk(const char *text) {
  if (connected == 0) return nullptr;
  ZarnoRTChunk *chunk = new (std::nothrow) ZarnoRTChunk(session, this);
  if (chunk == nullptr) return nullptr;
  if (chunk->state == nullptr) {
    delete chunk;
    return nullptr;
  }
  chunkdef_info *chain = ParseDefinition(session, nullptr, nullptr, text, &chunk->state->simpleDefinition);
  if (chain == nullptr) {
    delete chunk;
    return nullptr;
  }
  chunk->state->chain = chain;
  std::string rendered;
  // The stored definition is the rendered chain, not the caller's text.
  if (corvel::RenderDefinition(chain, &rendered) != corvel::kOk ||
      (chunk->definition = corvel::CopyOwnedText(rendered.c_str())) == nullptr) {
    delete chunk;
    return nullptr;
  }
  chunk->targetType = corvel::LastClause(chain)->targetType;
  return chunk;
}
