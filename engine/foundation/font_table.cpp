// The item's face table, the note's "$Fonts" item, the merges of another
// note's or a composite-data file's font table, and the style mappings.

#include "corvel/font_table.h"

#include <cinttypes>
#include <cstring>
#include <new>

#include "corvel/bounded.h"
#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/memory_tracker.h"
#include "corvel/rt_item.h"
#include "corvel/session.h"
#include "format_text.h"

namespace {

using namespace corvel;

constexpr char kFontsItem[] = "$Fonts";
// The length of "$Fonts" without its terminator, as the item calls expect.
constexpr uint16_t kFontsNameLength = 6;
constexpr uint16_t kAllocateFlags = 0x8000;
// The most name characters a face keeps, leaving room for the terminator.
constexpr size_t kFaceNameLimit = FontFaceLayout::kNameSize - 1;

// Compares the status with its two top bits cleared, so a not-found status counts as missing
// whatever those bits hold.
bool IsMissing(NotesStatus status) { return (status & 0x3FFF) == NOTES_ERR_ITEM_NOT_FOUND; }

// The faces a font table record holds: the header's count, cut to what both
// the header's length and the bytes available hold. A count that claims more
// faces than the record carries is never believed.
struct FaceView {
  const uint8_t *record = nullptr;
  uint16_t faces = 0;

  // Header bytes plus the bytes of `faces` face entries.
  size_t TableBytes() const { return FontTableLayout::kSize + static_cast<size_t>(faces) * FontFaceLayout::kSize; }
  // The bytes of the stored value that the table takes: nothing of a value
  // too short for the header, which counts as an empty table.
  size_t StoredBytes(size_t available) const { return available < FontTableLayout::kSize ? 0 : TableBytes(); }
  // Address of face i; i must be below `faces`.
  const uint8_t *Face(uint16_t i) const {
    return record + FontTableLayout::kSize + static_cast<size_t>(i) * FontFaceLayout::kSize;
  }
};

// Returns false and leaves an empty view for a null record or one too short for the header.
// Otherwise the face count is limited to the whole faces fitting in the smaller of the header's
// length and `available`. For example, with a header length of 200 but 120 bytes available, only
// (120 - header size) / face size faces count.
bool ViewTable(const uint8_t *record, size_t available, FaceView *view) {
  *view = FaceView{};
  if (record == nullptr || available < FontTableLayout::kSize) return false;
  uint8_t header[FontTableLayout::kSize];
  // The canonical reader advances `position`; the record itself is only read.
  char *position = const_cast<char *>(reinterpret_cast<const char *>(record));
  NotesReadCanonical(&position, kFontTableKind, header, 1);
  size_t length = ReadU16(header, FontTableLayout::kLength);
  size_t usable = length < available ? length : available;
  size_t fit = usable < FontTableLayout::kSize ? 0 : (usable - FontTableLayout::kSize) / FontFaceLayout::kSize;
  uint16_t count = ReadU16(header, FontTableLayout::kCount);
  view->record = record;
  view->faces = count < fit ? count : static_cast<uint16_t>(fit);
  return true;
}

struct Face {
  uint8_t id = 0;
  uint8_t family = 0;
  char name[FontFaceLayout::kNameSize] = {};
};

// Decodes one face entry. The name is cut at kFaceNameLimit characters, so an unterminated stored
// name still ends within Face::name.
Face ReadFace(const uint8_t *at) {
  uint8_t bytes[FontFaceLayout::kSize];
  char *position = const_cast<char *>(reinterpret_cast<const char *>(at));
  NotesReadCanonical(&position, kFontFaceKind, bytes, 1);
  Face face;
  face.id = bytes[FontFaceLayout::kId];
  face.family = bytes[FontFaceLayout::kFamily];
  const char *name = reinterpret_cast<const char *>(bytes + FontFaceLayout::kName);
  BoundedCopyN(face.name, sizeof face.name, name, strnlen(name, kFaceNameLimit));
  return face;
}

void WriteFace(uint8_t *at, uint8_t id, uint8_t family, const char *name) {
  // Starts from zeroes, so the name bytes past the terminator are stored as zero.
  uint8_t bytes[FontFaceLayout::kSize] = {};
  bytes[FontFaceLayout::kId] = id;
  bytes[FontFaceLayout::kFamily] = family;
  BoundedCopyN(reinterpret_cast<char *>(bytes + FontFaceLayout::kName), FontFaceLayout::kNameSize, name,
               strnlen(name, kFaceNameLimit));
  char *position = reinterpret_cast<char *>(at);
  NotesWriteCanonical(&position, kFontFaceKind, bytes, 1);
}

void WriteHeader(uint8_t *at, uint16_t faces) {
  uint8_t header[FontTableLayout::kSize];
  WriteU16(header, FontTableLayout::kSignature, CDFONTTABLE);
  // The length field is derived from the face count, in the same way FaceView::TableBytes computes
  // it.
  WriteU16(header, FontTableLayout::kLength,
           static_cast<uint16_t>(FontTableLayout::kSize + static_cast<size_t>(faces) * FontFaceLayout::kSize));
  WriteU16(header, FontTableLayout::kCount, faces);
  char *position = reinterpret_cast<char *>(at);
  NotesWriteCanonical(&position, kFontTableKind, header, 1);
}

// Face names match in their first 31 characters, without regard to case.
bool SameFaceName(const char *a, const char *b) {
  // Stops at the first differing character or at a terminator both names share; names equal
  // through the limit count as the same. For example, "Arial" and "ARIAL" match.
  for (size_t i = 0; i < kFaceNameLimit; ++i) {
    if (LowerByte(a[i]) != LowerByte(b[i])) return false;
    if (a[i] == '\0') return true;
  }
  return true;
}

// Entries 8 on of the item's face table from a font table record.
void RecordFaces(ItemContext *context, const uint8_t *record, size_t available) {
  FaceView view;
  if (context == nullptr) return;
  // Reset first, so that a missing or unreadable record leaves only the standard entries.
  context->faceCount = kDefaultFaceCount;
  if (!ViewTable(record, available, &view)) return;
  // Table faces are capped at kMaxTableFaces and stored after the kDefaultFaceCount standard
  // entries.
  uint16_t faces = view.faces < kMaxTableFaces ? view.faces : kMaxTableFaces;
  for (uint16_t i = 0; i < faces; ++i) {
    Face face = ReadFace(view.Face(i));
    FaceTableEntry &entry = context->faceTable[kDefaultFaceCount + i];
    entry.faceId = face.id;
    entry.family = face.family;
    BoundedCopy(entry.name, face.name);
  }
  context->faceCount = static_cast<uint16_t>(kDefaultFaceCount + faces);
}

// A work buffer from the session's tracked memory (the heap for an item
// without session), released with the object.
class WorkBuffer {
 public:
  WorkBuffer(LSXLsiSession *session, size_t size) : session_(session) {
    // Sizes above twice kWorkBufferSize get no buffer, so data() stays null; callers check it
    // before use.
    if (size > kWorkBufferSize * 2) return;
    if (session_ != nullptr) {
      data_ = static_cast<uint8_t *>(ZARNO_ALLOCATE(session_, static_cast<uint32_t>(size), 1));
    } else {
      // Zero-initialised, matching a buffer with every byte cleared.
      data_ = new (std::nothrow) uint8_t[size]();
    }
  }
  ~WorkBuffer() {
    if (data_ == nullptr) return;
    if (session_ != nullptr) ZarnoDeallocate(session_, data_);
    else delete[] data_;
  }
  WorkBuffer(const WorkBuffer &) = delete;
  WorkBuffer &operator=(const WorkBuffer &) = delete;
  uint8_t *data() const { return data_; }

 private:
  LSXLsiSession *session_;
  uint8_t *data_ = nullptr;
};

// The "$Fonts" item of a note, its value locked while the object lives.
class FontsItem {
 public:
  // Locks the value only for a composite item, and keeps the pointer only when the lock gives one.
  // Record() and Problem() depend on that pointer.
  FontsItem(NotesHandle note) {
    status_ = NotesFindItem(note, kFontsItem, kFontsNameLength, &item_, &type_, &value_, &valueLength_);
    if (status_ == 0 && type_ == NOTES_TYPE_COMPOSITE) {
      char *data = static_cast<char *>(NotesLockMemory(value_.pool));
      if (data != nullptr) {
        locked_ = true;
        data_ = reinterpret_cast<const uint8_t *>(data + value_.block);
      }
    }
  }
  ~FontsItem() {
    // Unlocks only what the constructor locked.
    if (locked_) NotesUnlockMemory(value_.pool);
  }
  FontsItem(const FontsItem &) = delete;
  FontsItem &operator=(const FontsItem &) = delete;

  bool Missing() const { return IsMissing(status_); }
  // 0 when the item is there and readable as rich text; 257 for another data
  // type or a value that cannot be locked; else the platform's status.
  ZarnoStatus Problem() const {
    if (status_ != 0) return status_;
    if (type_ != NOTES_TYPE_COMPOSITE || data_ == nullptr) return kStatusArgument;
    return kOk;
  }
  // The font table record after the type word.
  const uint8_t *Record() const { return data_ != nullptr ? data_ + kTypeWordSize : nullptr; }
  // 0 when the value holds no more than the type word.
  size_t RecordLength() const { return valueLength_ > kTypeWordSize ? valueLength_ - kTypeWordSize : 0; }
  NotesBlockRef Reference() const { return item_; }
  uint16_t Type() const { return type_; }

 private:
  NotesStatus status_ = 0;
  NotesBlockRef item_ = {0, 0};
  uint16_t type_ = 0;
  NotesBlockRef value_ = {0, 0};
  uint32_t valueLength_ = 0;
  bool locked_ = false;
  const uint8_t *data_ = nullptr;
};

// Rounds an odd length up by one, for example 7 to 8. The value buffers hold the extra zero byte
// this reads.
uint32_t Even(size_t length) { return static_cast<uint32_t>(length + (length & 1)); }

// Replaces the note's "$Fonts" by a new value (whose buffer holds one more
// zero byte when its length is odd). When the new value cannot be appended,
// the old one is put back, so that the note never stays without its table.
ZarnoStatus ReplaceFontsItem(NotesHandle note, const uint8_t *value, size_t length, uint16_t type,
                             const uint8_t *oldValue, size_t oldLength, uint16_t oldType) {
  // A missing item is not an error; the note may not have had one.
  NotesStatus status = NotesDeleteItem(note, kFontsItem, kFontsNameLength);
  if (status != 0 && !IsMissing(status)) return status;
  status = NotesAppendItem(note, 0, kFontsItem, kFontsNameLength, type, value, Even(length));
  // Puts the old value back with its own type and length, and logs when even that fails. The
  // status of the failed append is still the result.
  if (status != 0 && oldValue != nullptr) {
    NotesStatus restored = NotesAppendItem(note, 0, kFontsItem, kFontsNameLength, oldType, oldValue,
                                           static_cast<uint32_t>(oldLength));
    if (restored != 0) NotesLogMessage("Font table of a note could not be restored", restored);
  }
  return status;
}

// A face id for a new face: one above the largest in use while that stays
// below 0xFF, else the lowest free id above the standard faces; 0 when none is
// free.
uint8_t NewFaceId(const bool (&used)[256], uint16_t largest) {
  // For example, with largest 9 and id 10 free, returns 10. Once largest + 1 reaches kNoFace, the
  // lowest free id from 5 up is used instead.
  if (largest + 1 < kNoFace && !used[largest + 1]) return static_cast<uint8_t>(largest + 1);
  for (uint16_t id = 5; id < kNoFace; ++id) {
    if (!used[id]) return static_cast<uint8_t>(id);
  }
  return 0;
}

// For each source face, up to kFontRemapEntries, finds the target face with the same name and
// records the source id and the target id in the session's remap arrays. Faces the target lacks
// are appended with new ids, and "$Fonts" is rewritten. fontRemapIndicator ends as one more than
// the last face whose id changed or which was missing.
ZarnoStatus MergeFaces(ZarnoRTItem *item, const FaceView &source, const FontsItem &target, bool fromRecord) {
  SessionData *data = item->session != nullptr ? item->session->data : nullptr;
  FaceView view;
  ViewTable(target.Record(), target.RecordLength(), &view);
  uint16_t sourceFaces = source.faces < kFontRemapEntries ? source.faces : static_cast<uint16_t>(kFontRemapEntries);

  int found[kFontRemapEntries];
  bool allFound = true;
  bool allInPlace = true;
  bool used[256] = {};
  // Starts at 4 so that new ids come after the standard faces.
  uint16_t largest = 4;
  for (uint16_t t = 0; t < view.faces; ++t) {
    uint8_t id = view.Face(t)[FontFaceLayout::kId];
    used[id] = true;
    if (id > largest) largest = id;
  }
  for (uint16_t i = 0; i < sourceFaces; ++i) {
    Face face = ReadFace(source.Face(i));
    found[i] = -1;
    for (uint16_t t = 0; t < view.faces; ++t) {
      if (SameFaceName(face.name, ReadFace(view.Face(t)).name)) {
        found[i] = t;
        break;
      }
    }
    if (found[i] < 0) allFound = false;
    if (found[i] != i) allInPlace = false;
  }
  // For a note's table whose faces all stand at the same positions, nothing is remapped or
  // written.
  if (!fromRecord && allFound && allInPlace) return kOk;

  // The new table is built in a buffer of its own, and the old value is kept
  // apart to be put back when the new one cannot be stored.
  size_t oldLength = target.RecordLength();
  // The extra byte leaves room for the zero that pads an odd length.
  size_t room = view.TableBytes() + static_cast<size_t>(sourceFaces) * FontFaceLayout::kSize + 1;
  WorkBuffer working(item->session, room);
  WorkBuffer old(item->session, oldLength + 1);
  if (working.data() == nullptr || old.data() == nullptr) return kStatusNoMemory;
  // The old value is kept whole for restoring; the working buffer gets only the table bytes the
  // view covers.
  std::memcpy(old.data(), target.Record(), oldLength);
  std::memcpy(working.data(), target.Record(), view.StoredBytes(oldLength));

  uint16_t faces = view.faces;
  for (uint16_t i = 0; i < sourceFaces; ++i) {
    Face face = ReadFace(source.Face(i));
    uint8_t targetId = kNoFace;
    if (found[i] >= 0) {
      targetId = view.Face(static_cast<uint16_t>(found[i]))[FontFaceLayout::kId];
      if (targetId != face.id && data != nullptr) data->fontRemapIndicator = static_cast<uint16_t>(i + 1);
    } else if (!allFound) {
      // Id 0 means the table is full or no id is free. The face is then logged and maps to
      // kNoFace.
      uint8_t id = faces < kMaxTableFaces ? NewFaceId(used, largest) : 0;
      if (id == 0) {
        NotesLogMessage("Font table full: face %s not added", 0, face.name);
      } else {
        used[id] = true;
        if (id > largest) largest = id;
        WriteFace(working.data() + FontTableLayout::kSize + static_cast<size_t>(faces) * FontFaceLayout::kSize, id,
                  face.family, face.name);
        ++faces;
        targetId = id;
      }
      if (data != nullptr) data->fontRemapIndicator = static_cast<uint16_t>(i + 1);
    }
    if (data != nullptr) {
      data->fontRemapSource[i] = face.id;
      data->fontRemapTarget[i] = targetId;
    }
  }
  // For a record whose faces are all present, the remap arrays are enough and the note is left
  // untouched.
  if (fromRecord && allFound) return kOk;

  WriteHeader(working.data(), faces);
  size_t length = FontTableLayout::kSize + static_cast<size_t>(faces) * FontFaceLayout::kSize;
  // This zero is what Even(length) reads when the length is odd.
  working.data()[length] = 0;
  // A merge from a record always writes a composite item; a merge from a note keeps the target's
  // type.
  uint16_t type = fromRecord ? NOTES_TYPE_COMPOSITE : target.Type();
  ZarnoStatus status =
      ReplaceFontsItem(item->noteHandle, working.data(), length, type, old.data(), oldLength, target.Type());
  // The item's face table changes only when faces were added.
  if (status == kOk && !allFound) RecordFaces(item->context, working.data(), length);
  return status;
}

}  // namespace

namespace corvel {

// Sets *faceId to 0 first; failures leave it at 0. The generic families return fixed ids without
// touching the note; serif, cursive and fantasy give id 0.
ZarnoStatus AddFontFace(ZarnoRTItem *item, const char *faceName, uint8_t family, uint8_t *faceId) {
  uint8_t ignored = 0;
  if (faceId == nullptr) faceId = &ignored;
  *faceId = 0;
  if (faceName == nullptr || faceName[0] == '\0') return kStatusBadDefinition;
  // CSS generic families, compared exactly.
  if (std::strcmp(faceName, "sans-serif") == 0) {
    *faceId = 1;
    return kOk;
  }
  if (std::strcmp(faceName, "serif") == 0 || std::strcmp(faceName, "cursive") == 0 ||
      std::strcmp(faceName, "fantasy") == 0) {
    return kOk;
  }
  if (std::strcmp(faceName, "monospace") == 0) {
    *faceId = 4;
    return kOk;
  }
  // Every other name needs a note and a face table to work with.
  if (item == nullptr || item->context == nullptr || item->noteHandle == 0) return kStatusBadDefinition;

  uint8_t table[FontTableLayout::kSize + FontFaceLayout::kSize];
  ZarnoStatus status = kOk;
  {
    FontsItem fonts(item->noteHandle);
    // A note without "$Fonts" gets a one-face table whose face has id 5. It is appended below,
    // once `fonts` is out of scope.
    if (fonts.Missing()) {
      WriteHeader(table, 1);
      WriteFace(table + FontTableLayout::kSize, 5, family, faceName);
    } else if ((status = fonts.Problem()) != kOk) {
      return status;
    } else {
      FaceView view;
      ViewTable(fonts.Record(), fonts.RecordLength(), &view);
      bool used[256] = {};
      uint16_t largest = 4;
      for (uint16_t i = 0; i < view.faces; ++i) {
        Face face = ReadFace(view.Face(i));
        // A name already in the table returns its id and changes nothing.
        if (SameFaceName(face.name, faceName)) {
          *faceId = face.id;
          return kOk;
        }
        used[face.id] = true;
        if (face.id > largest) largest = face.id;
      }
      uint8_t id = view.faces < kMaxTableFaces ? NewFaceId(used, largest) : 0;
      // A full table, or one with no free id, adds nothing.
      if (id == 0) return kStatusNothingDone;

      size_t oldLength = fonts.RecordLength();
      size_t length = view.TableBytes() + FontFaceLayout::kSize;
      NotesHandle handle = 0;
      // One allocation holds the new table, padded to even length, followed by the old value and a
      // spare byte.
      if (NotesAllocateMemory(kAllocateFlags, Even(length) + static_cast<uint32_t>(oldLength) + 1, &handle) != 0) {
        return kStatusNoMemory;
      }
      auto *buffer = static_cast<uint8_t *>(NotesLockMemory(handle));
      if (buffer == nullptr) {
        NotesFreeMemory(handle);
        return kStatusNoMemory;
      }
      // The old value is copied first: the new table is built from it and it
      // is put back should the new one fail to be stored.
      uint8_t *old = buffer + Even(length);
      std::memcpy(old, fonts.Record(), oldLength);
      std::memcpy(buffer, fonts.Record(), view.StoredBytes(oldLength));
      WriteHeader(buffer, static_cast<uint16_t>(view.faces + 1));
      WriteFace(buffer + view.TableBytes(), id, family, faceName);
      // Pads an odd length with the zero that Even(length) will read.
      if (length & 1) buffer[length] = 0;
      status = ReplaceFontsItem(item->noteHandle, buffer, length, fonts.Type(), old, oldLength, fonts.Type());
      if (status == kOk) {
        RecordFaces(item->context, buffer, length);
        *faceId = id;
      }
      // Frees the buffer whatever the outcome of ReplaceFontsItem.
      NotesUnlockMemory(handle);
      NotesFreeMemory(handle);
      return status;
    }
  }
  // Reached only when "$Fonts" was missing, and after `fonts` has released its lock.
  status = NotesAppendItem(item->noteHandle, 0, kFontsItem, kFontsNameLength, NOTES_TYPE_COMPOSITE, table,
                           sizeof table);
  if (status != kOk) return status;
  RecordFaces(item->context, table, sizeof table);
  *faceId = 5;
  return kOk;
}

}  // namespace corvel

// A note without "$Fonts" leaves only the standard faces; an unreadable item returns its status.
ZarnoStatus ZarnoRTItem::InitialFontTable() {
  if (context == nullptr) return corvel::kStatusArgument;
  FontsItem fonts(noteHandle);
  if (fonts.Missing()) {
    RecordFontFaces(nullptr);
    return corvel::kOk;
  }
  ZarnoStatus status = fonts.Problem();
  if (status != corvel::kOk) return status;
  RecordFaces(context, fonts.Record(), fonts.RecordLength());
  return corvel::kOk;
}

// A null record resets the table to the standard faces.
ZarnoStatus ZarnoRTItem::RecordFontFaces(const char *fontTableRecord) {
  if (context == nullptr) return corvel::kStatusArgument;
  if (fontTableRecord == nullptr) {
    context->faceCount = corvel::kDefaultFaceCount;
    return corvel::kOk;
  }
  // Without a length of its own the record is taken as long as its header
  // says (and never more than one record can be).
  RecordFaces(context, reinterpret_cast<const uint8_t *>(fontTableRecord), corvel::kMaxWordFormLength);
  return corvel::kOk;
}

// Returns the face id, or 0 when it could not be added; a failure for a non-empty name is logged.
uint8_t ZarnoRTItem::AddToFontTable(const char *faceName, uint8_t family) {
  uint8_t faceId = 0;
  ZarnoStatus status = corvel::AddFontFace(this, faceName, family, &faceId);
  if (status != corvel::kOk && faceName != nullptr && faceName[0] != '\0') {
    NotesLogMessage("Font face '%s' could not be added to the font table", status, faceName);
  }
  return faceId;
}

uint8_t ZarnoRTItem::DefineFont(const char *faceName) {
  // Returns 0 without adding anything when the item is not connected.
  if (connected == 0) return 0;
  return AddToFontTable(faceName, 0);
}

// Returns 1 for the first entry with this id, copying its name when `name` is given, and 0 when no
// entry has it.
int ZarnoRTItem::FindFaceByID(uint8_t faceId, char *name) {
  if (context == nullptr) return 0;
  uint16_t count = context->faceCount < corvel::kFaceTableSize ? context->faceCount
                                                               : static_cast<uint16_t>(corvel::kFaceTableSize);
  for (uint16_t i = 0; i < count; ++i) {
    if (context->faceTable[i].faceId != faceId) continue;
    if (name != nullptr) corvel::BoundedCopy(name, corvel::kFaceNameSize, context->faceTable[i].name);
    return 1;
  }
  return 0;
}

// The remap indicator is cleared first, so an early return reports no remapping. When the target
// has no "$Fonts", the source item is copied across whole; otherwise the faces are merged.
ZarnoStatus ZarnoRTItem::MergeFontTables(NotesHandle sourceNote) {
  if (session != nullptr && session->data != nullptr) session->data->fontRemapIndicator = 0;
  if (context == nullptr || noteHandle == 0) return corvel::kStatusBadDefinition;
  FontsItem target(noteHandle);
  if (!target.Missing() && target.Problem() != corvel::kOk) return target.Problem();
  FontsItem source(sourceNote);
  if (source.Missing()) return corvel::kOk;
  if (source.Problem() != corvel::kOk) return source.Problem();
  if (target.Missing()) {
    NotesStatus status = NotesCopyItemToNote(noteHandle, source.Reference());
    if (status != 0) return status;
    RecordFaces(context, source.Record(), source.RecordLength());
    return corvel::kOk;
  }
  FaceView view;
  ViewTable(source.Record(), source.RecordLength(), &view);
  return MergeFaces(this, view, target, false);
}

// The length must cover at least the header and at most kMaxWordFormLength; the second parameter
// is not used. A note without "$Fonts" gets the record stored as given.
ZarnoStatus ZarnoRTItem::MergeWithCDFONTTABLE(const char *fontTableRecord, uint16_t, uint32_t length) {
  if (session != nullptr && session->data != nullptr) session->data->fontRemapIndicator = 0;
  if (context == nullptr || noteHandle == 0 || fontTableRecord == nullptr || length < corvel::FontTableLayout::kSize ||
      length > corvel::kMaxWordFormLength) {
    return corvel::kStatusBadDefinition;
  }
  const auto *record = reinterpret_cast<const uint8_t *>(fontTableRecord);
  FontsItem target(noteHandle);
  if (target.Missing()) {
    NotesStatus status =
        NotesAppendItem(noteHandle, 0, kFontsItem, kFontsNameLength, NOTES_TYPE_COMPOSITE, record, length);
    if (status == 0) RecordFaces(context, record, length);
    return status;
  }
  if (target.Problem() != corvel::kOk) return target.Problem();
  FaceView view;
  ViewTable(record, length, &view);
  return MergeFaces(this, view, target, true);
}

ZarnoStatus ZarnoRTItem::MapFontTable(void *, void *, void *, void *) { return corvel::kOk; }

void ZarnoRTItem::CleanupArgBuffer(uint16_t) {}

void ZarnoRTItem::CreateInternalStyleMapping(const char *styleName, const char *className, uint32_t fontId) {
  if (context == nullptr) return;
  auto *mapping = new (std::nothrow) _StyleMapping_Info();
  if (mapping == nullptr) return;
  // Stores fontId low byte first in fontId[0] to fontId[3], which is the order
  // GetStyleMappingByFontID reassembles.
  for (int i = 0; i < 4; ++i) mapping->fontId[i] = static_cast<uint8_t>(fontId >> (8 * i));
  corvel::BoundedCopy(mapping->styleName, styleName);
  corvel::BoundedCopy(mapping->className, className);
  mapping->flags = corvel::kStyleMappingInternal;
  // Appends at the tail, so that among equal font ids the earliest mapping is found first.
  _StyleMapping_Info **tail = &context->internalStyleMappings;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = mapping;
}

_StyleMapping_Info *ZarnoRTItem::GetStyleMappingByFontID(uint32_t fontId, int internal) {
  if (context == nullptr) return nullptr;
  _StyleMapping_Info *mapping = internal != 0 ? context->internalStyleMappings : context->styleMappings;
  for (; mapping != nullptr; mapping = mapping->next) {
    // Entries carrying neither the usable nor the internal flag are skipped.
    if ((mapping->flags & (corvel::kStyleMappingUsable | corvel::kStyleMappingInternal)) == 0) continue;
    uint32_t mapped = static_cast<uint32_t>(mapping->fontId[0]) | (static_cast<uint32_t>(mapping->fontId[1]) << 8) |
                      (static_cast<uint32_t>(mapping->fontId[2]) << 16) |
                      (static_cast<uint32_t>(mapping->fontId[3]) << 24);
    if (mapped == fontId) return mapping;
  }
  return nullptr;
}

void ZarnoRTItem::ClearStyleMappings(int internal) {
  if (context == nullptr) return;
  // A reference to the list head, so that the head is left null once every entry has been deleted.
  _StyleMapping_Info *&head = internal != 0 ? context->internalStyleMappings : context->styleMappings;
  while (head != nullptr) {
    _StyleMapping_Info *after = head->next;
    delete head;
    head = after;
  }
}
