// Connecting a rich-text item: by server, database and note id; to a design
// note found by name; to a note the caller holds open; or to the note that
// another item holds.

#include <cinttypes>
#include <cstring>

#include "corvel/bounded.h"
#include "corvel/database_helpers.h"
#include "corvel/messages.h"
#include "corvel/rt_chunk.h"
#include "corvel/rt_item.h"
#include "corvel/session.h"
#include "foundation/item_internal.h"

namespace {

using corvel::kErrorNameMissingOrTooLong;
using corvel::kErrorNotRichText;
using corvel::kOk;
using corvel::kStatusArgument;
using corvel::kStatusNoMemory;
using corvel::kStatusNotFound;

// ASCII-only case folding; equal only when both texts end together, so "$ImageData" does not match
// "$ImageDataX".
bool EqualsIgnoringCase(const char *a, const char *b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    char x = *a >= 'a' && *a <= 'z' ? static_cast<char>(*a - 'a' + 'A') : *a;
    char y = *b >= 'a' && *b <= 'z' ? static_cast<char>(*b - 'a' + 'A') : *b;
    if (x != y) return false;
  }
  return *a == *b;
}

// True for any text that starts with the prefix, so "$Body" also matches "$BodyText"; an empty
// prefix always matches.
bool BeginsIgnoringCase(const char *text, const char *prefix) {
  for (; *prefix != '\0'; ++text, ++prefix) {
    char x = *text >= 'a' && *text <= 'z' ? static_cast<char>(*text - 'a' + 'A') : *text;
    char y = *prefix >= 'a' && *prefix <= 'z' ? static_cast<char>(*prefix - 'a' + 'A') : *prefix;
    if (x != y) return false;
  }
  return true;
}

// Folds the item's state into one status: a stored failure status wins, otherwise any error code
// becomes kStatusArgument.
ZarnoStatus Result(const ZarnoRTItem *item) {
  if (item->lastStatus != kOk) return item->lastStatus;
  return item->errorCode != 0 ? kStatusArgument : kOk;
}

// Shows and logs the refusal of an item that is not rich text.
void ReportNotRichText(ZarnoRTItem *item, uint16_t type) {
  // Nothing is shown or logged while messages are suppressed.
  if (corvel::MessagesSuppressed()) return;
  char local[corvel::kTextAreaSize];
  // Uses the session's text area when there is a session, otherwise a stack buffer of the same
  // size.
  char *text = item->session != nullptr ? item->session->textArea1 : local;
  corvel::BoundedFormat(text, corvel::kTextAreaSize, "Cannot connect to item of type %" PRIu32 ".  Not rich text!",
                        static_cast<uint32_t>(type));
  corvel::ShowUserMessage(text);
  NotesLogMessage("%s", 0, text);
}

// Connects the item when its item in the note is rich text. A MIME field is
// turned into rich text first (its HTML part through the HTML import); when
// that fails the field stays MIME and the item unconnected, with the status.
void ConnectIfRichText(ZarnoRTItem *item) {
  uint16_t type = GetFieldDatatype(item->noteHandle, item->itemName);
  if (type == NOTES_TYPE_MIME_PART) {
    // The conversion may replace the item, which is why the type is read again after it succeeds.
    const ZarnoStatus converted = item->ConvertFromMIMEBackend(item->noteHandle, item->itemName, nullptr, 0, nullptr, 0);
    if (converted != kOk) {
      item->lastStatus = converted;
      item->errorCode = kErrorNotRichText;
      return;
    }
    type = GetFieldDatatype(item->noteHandle, item->itemName);
  }
  if (type == NOTES_TYPE_COMPOSITE) {
    item->connected = 1;
    return;
  }
  // A type that is neither MIME nor rich text leaves the item unconnected and sets no error code,
  // so only the message reports it.
  ReportNotRichText(item, type);
}

// Steps common to the connections to a note the caller or another item holds
// open: the item forgets what it had, borrows the handles and takes the
// note's database path. `checkName` applies the item's name rule.
void BorrowNote(ZarnoRTItem *item, NotesHandle note, const char *name, bool checkName) {
  // Every connection state is reset first, so a failure below never leaves the item marked
  // connected to its old note.
  item->connected = 0;
  item->errorCode = 0;
  item->lastStatus = kOk;
  corvel::ReleaseItemWork(item);
  // An item connected again to the note it holds keeps holding it.
  const bool sameNote = note != 0 && note == item->noteHandle;
  // Skipped for the same note, since the handle passed in is the one the item already holds.
  if (!sameNote) corvel::ReleaseNote(item);
  item->noteHandle = note;
  NotesHandle database = 0;
  NotesNoteId id = 0;
  // The database handle and the note id are read from the note itself rather than taken from the
  // caller.
  NotesGetNoteInfo(note, NOTES_INFO_DB, &database);
  NotesGetNoteInfo(note, NOTES_INFO_ID, &id);
  item->databaseHandle = database;
  item->noteId = id;
  corvel::ReplaceItemName(&item->server, "", true);
  char path[257] = "";
  // The path is emptied on failure, so the item's database name becomes null rather than a partly
  // read path.
  if (database == 0 || NotesGetDatabasePath(database, path, nullptr) != 0) path[0] = '\0';
  delete[] item->database;
  item->database = path[0] != '\0' ? corvel::CopyOwnedText(path) : nullptr;
  // With `checkName` the name goes through the name rule and a refusal sets the error code;
  // without it any name is copied, null as an empty text.
  if (checkName) {
    if (!corvel::ReplaceItemName(&item->itemName, name, false)) item->errorCode = kErrorNameMissingOrTooLong;
  } else {
    delete[] item->itemName;
    item->itemName = corvel::CopyOwnedText(name != nullptr ? name : "");
  }
  item->context->recordSource = corvel::kRecordsFromNote;
  // For the same note the borrowed flag keeps whatever value it had.
  if (!sameNote) item->context->borrowedNote = 1;
}

// Opens the item's database and the note of that id (or of the design note
// found by name and pattern). On success the note and database the item had
// are released and the new ones taken over; on failure the item keeps them.
ZarnoStatus OpenOwnedNote(ZarnoRTItem *item, NotesNoteId id, const char *designName, const char *flagPattern,
                          const char *copyName) {
  NotesHandle database = 0;
  NotesHandle note = 0;
  // The item's current server and database names select the database; a design name and pattern,
  // when given, pick the note instead of the id alone.
  const ZarnoStatus status = OpenNote(item->session, item->server, item->database, &database, id, designName,
                                      flagPattern, copyName, &note, 0, item->autoDecrypt, item->attachmentKey);
  item->lastStatus = status;
  if (status != kOk) return status;
  // The old note is released only after the new one opened, which is why a failure leaves the item
  // with what it had.
  corvel::ReleaseNote(item);
  item->databaseHandle = database;
  item->noteHandle = note;
  item->noteId = id;
  // The item now owns this note, so releasing it later closes it.
  item->context->borrowedNote = 0;
  return kOk;
}

// The name steps of Connect and Create. False when the server was refused:
// an over-long server must not turn into the local database of that path.
bool TakeNames(ZarnoRTItem *item, const char *server, const char *database, const char *name) {
  item->connected = 0;
  item->errorCode = 0;
  corvel::ReleaseItemWork(item);
  // All three names are replaced even when one is refused, and a refused server sets the error
  // code after the others.
  const bool serverTaken = corvel::ReplaceItemName(&item->server, server, true);
  if (!corvel::ReplaceItemName(&item->database, database, false)) item->errorCode = kErrorNameMissingOrTooLong;
  if (!corvel::ReplaceItemName(&item->itemName, name, false)) item->errorCode = kErrorNameMissingOrTooLong;
  if (!serverTaken) item->errorCode = kErrorNameMissingOrTooLong;
  item->context->recordSource = corvel::kRecordsFromNote;
  item->context->designElementMode = 0;
  item->context->imageDataMode = 0;
  return serverTaken;
}

// Connects to the item of the opened note when it is rich text.
void ConnectOpened(ZarnoRTItem *item) {
  // A missing item leaves the item unconnected with no error code.
  if (!corvel::ItemExists(item)) return;
  const uint16_t type = GetFieldDatatype(item->noteHandle, item->itemName);
  if (type == NOTES_TYPE_COMPOSITE) {
    item->connected = 1;
    // The font table's status becomes the last status, so its failure shows in Result.
    item->lastStatus = item->InitialFontTable();
  } else {
    item->errorCode = kErrorNotRichText;
  }
}

}  // namespace

ZarnoStatus ZarnoRTItem::Connect(const char *serverName, const char *databasePath, NotesNoteId id, const char *name,
                                 int create, const char * /*unused*/) {
  if (context == nullptr) return kStatusNoMemory;
  if (!TakeNames(this, serverName, databasePath, name)) return kStatusArgument;
  // OpenOwnedNote has already stored the failing status in `lastStatus`.
  if (OpenOwnedNote(this, id, nullptr, nullptr, nullptr) != kOk) return lastStatus;
  // An existing item is kept; a missing one is made only when `create` is set, otherwise
  // ConnectOpened returns unconnected.
  if (!corvel::ItemExists(this) && create != 0) {
    const ZarnoStatus status = CreateBlankRichTextItem();
    if (status != kOk) return status;
  }
  ConnectOpened(this);
  return Result(this);
}

ZarnoStatus ZarnoRTItem::Create(const char *serverName, const char *databasePath, NotesNoteId id, const char *name,
                                int replace, const char * /*unused*/) {
  if (context == nullptr) return kStatusNoMemory;
  if (!TakeNames(this, serverName, databasePath, name)) return kStatusArgument;
  if (OpenOwnedNote(this, id, nullptr, nullptr, nullptr) != kOk) return lastStatus;
  // With `replace` set a new blank item is made even when one exists.
  if (replace != 0 || !corvel::ItemExists(this)) {
    const ZarnoStatus status = CreateBlankRichTextItem();
    if (status != kOk) return status;
  }
  ConnectOpened(this);
  return Result(this);
}

// Checks that both texts are given but stores neither: the note of `id` is opened with the item's
// current server and database names, and the item stays unconnected.
ZarnoStatus ZarnoRTItem::CopyItem(const char * /*serverName*/, const char *databasePath, NotesNoteId id,
                                  const char *name, int /*flag*/) {
  if (databasePath == nullptr || databasePath[0] == '\0' || name == nullptr || name[0] == '\0') {
    return kErrorNameMissingOrTooLong;
  }
  if (context == nullptr) return kStatusNoMemory;
  connected = 0;
  OpenOwnedNote(this, id, nullptr, nullptr, nullptr);
  return Result(this);
}

void corvel::BorrowNoteUnconnected(ZarnoRTItem *item, NotesHandle note, const char *itemName) {
  // A null item or one without a context is left untouched.
  if (item == nullptr || item->context == nullptr) return;
  BorrowNote(item, note, itemName, true);
  item->context->designElementMode = 0;
  item->context->imageDataMode = 0;
}

ZarnoStatus ZarnoRTItem::ConnectBackend(NotesHandle note, const char *name, int create) {
  if (context == nullptr) return kStatusNoMemory;
  BorrowNote(this, note, name, true);
  context->designElementMode = 0;
  context->imageDataMode = 0;
  // An existing item goes through the rich-text check; a missing one is made only when asked and
  // the name was accepted.
  if (corvel::ItemExists(this)) {
    ConnectIfRichText(this);
  } else if (create != 0 && errorCode == 0) {
    const ZarnoStatus status = CreateBlankRichTextItem();
    if (status == kOk) {
      connected = 1;
    } else {
      lastStatus = status;
    }
  }
  // The font table's status is not kept here, unlike ConnectOpened.
  if (connected != 0) InitialFontTable();
  const ZarnoStatus result = Result(this);
  if (result != kOk) return result;
  // A MIME field converted on the way has its chunk already (with the
  // message's pictures in its state).
  if (defaultChunk == nullptr) defaultChunk = DefineChunk("Everything");
  return kOk;
}

ZarnoStatus ZarnoRTItem::CreateBackend(NotesHandle note, const char *name, int replace) {
  if (context == nullptr) return kStatusNoMemory;
  BorrowNote(this, note, name, true);
  context->designElementMode = 0;
  context->imageDataMode = 0;
  // Nothing is created when the name was refused; `replace` makes a new blank item over an
  // existing one.
  if (errorCode == 0 && (replace != 0 || !corvel::ItemExists(this))) {
    const ZarnoStatus status = CreateBlankRichTextItem();
    if (status != kOk) lastStatus = status;
  }
  // Connected whenever the item exists afterwards, with no type check, unlike ConnectBackend.
  if (corvel::ItemExists(this)) {
    connected = 1;
    InitialFontTable();
  }
  const ZarnoStatus result = Result(this);
  if (result != kOk) return result;
  // The default chunk is defined on every success, even when the item already had one.
  defaultChunk = DefineChunk("Everything");
  return kOk;
}

void ZarnoRTItem::ConnectBackendInternal(ZarnoRTItem *other, const char *name) {
  if (context == nullptr) return;
  // Without a note to borrow the item is marked unconnected and not found, and keeps its old
  // handles.
  if (other == nullptr || other->noteHandle == 0) {
    connected = 0;
    lastStatus = kStatusNotFound;
    return;
  }
  // The other item's note is borrowed with its name taken as given, without the name rule.
  BorrowNote(this, other->noteHandle, name, false);
  context->imageDataMode = 0;
  context->designElementMode = 0;
  // "$ImageData" sets both modes; any name starting with "$Body" sets the design mode only.
  if (EqualsIgnoringCase(itemName, "$ImageData")) {
    context->designElementMode = 1;
    context->imageDataMode = 1;
  } else if (BeginsIgnoringCase(itemName, "$Body")) {
    context->designElementMode = 1;
  }
  // A missing item leaves this one unconnected with the last status that BorrowNote reset to kOk.
  if (corvel::ItemExists(this)) ConnectIfRichText(this);
  if (connected == 0) return;
  InitialFontTable();
  corvel::AttachDefaultChunk(this);
}

ZarnoStatus ZarnoRTItem::ConnectFormBody(const char *serverName, const char *databasePath, const char *designName,
                                         const char *copyName, const char *flagPattern, const char *name) {
  if (context == nullptr) return kStatusNoMemory;
  connected = 0;
  errorCode = 0;
  corvel::ReleaseItemWork(this);
  // A refused server or database returns before the design modes or the item name change.
  if (!corvel::ReplaceItemName(&server, serverName, true) || !corvel::ReplaceItemName(&database, databasePath, true)) {
    return kErrorNameMissingOrTooLong;
  }
  context->designElementMode = 1;
  if (name == nullptr || name[0] == '\0' || !corvel::ReplaceItemName(&itemName, name, false)) {
    return kErrorNameMissingOrTooLong;
  }
  // Only the exact name "$ImageData" turns the image mode on.
  context->imageDataMode = EqualsIgnoringCase(itemName, "$ImageData") ? 1 : 0;
  context->recordSource = corvel::kRecordsFromNote;
  // An empty copy name is treated as no copy name at all.
  if (copyName != nullptr && copyName[0] == '\0') copyName = nullptr;
  // The item's current note id is passed along with the design name and pattern; on failure the
  // item keeps its note.
  const ZarnoStatus status = OpenOwnedNote(this, noteId, designName, flagPattern, copyName);
  if (status != kOk) return status;
  NotesNoteId id = 0;
  // The note opened may be the design note found by name, so its id is read back rather than kept
  // from the call.
  NotesGetNoteInfo(noteHandle, NOTES_INFO_ID, &id);
  noteId = id;
  // A design note without the item gets a blank rich-text item, so this path connects even when
  // the item was missing.
  if (!corvel::ItemExists(this)) {
    const ZarnoStatus created = CreateBlankRichTextItem();
    if (created != kOk) return created;
  }
  connected = 1;
  lastStatus = InitialFontTable();
  return lastStatus;
}

ZarnoStatus ZarnoRTItem::ConnectForm(const char *serverName, const char *databasePath, const char *designName,
                                     const char *copyName) {
  // The design connectors differ only in the flag pattern and item name they pass to
  // ConnectFormBody; the pattern selects the design note among those of the given name.
  return ConnectFormBody(serverName, databasePath, designName, copyName, "-U-W", "$Body");
}

ZarnoStatus ZarnoRTItem::ConnectFileResource(const char *serverName, const char *databasePath, const char *designName,
                                             const char *copyName) {
  return ConnectFormBody(serverName, databasePath, designName, copyName, "(+g=-/*", "$FileData");
}

ZarnoStatus ZarnoRTItem::ConnectFrameSet(const char *serverName, const char *databasePath, const char *designName,
                                         const char *copyName) {
  return ConnectFormBody(serverName, databasePath, designName, copyName, "(+-*#", "$FrameSet");
}

ZarnoStatus ZarnoRTItem::ConnectImageResource(const char *serverName, const char *databasePath,
                                              const char *designName, const char *copyName) {
  return ConnectFormBody(serverName, databasePath, designName, copyName, "+i", "$ImageData");
}

ZarnoStatus ZarnoRTItem::ConnectPage(const char *serverName, const char *databasePath, const char *designName,
                                     const char *copyName) {
  return ConnectFormBody(serverName, databasePath, designName, copyName, "(+-*W", "$Body");
}

ZarnoStatus ZarnoRTItem::ConnectSharedField(const char *serverName, const char *databasePath, const char *designName,
                                            const char *copyName) {
  return ConnectFormBody(serverName, databasePath, designName, copyName, "*", "$Body");
}

ZarnoStatus ZarnoRTItem::ConnectSubform(const char *serverName, const char *databasePath, const char *designName,
                                        const char *copyName) {
  return ConnectFormBody(serverName, databasePath, designName, copyName, "+U", "$Body");
}
