// Image resources: design notes of a database that hold one picture each,
// addressed by name. Written from the image records of a picture, read back
// as a picture file or as base64 text.
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "corvel/base64.h"
#include "corvel/body_context.h"
#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/database_helpers.h"
#include "corvel/memory_tracker.h"
#include "corvel/pictures.h"
#include "corvel/rt_item.h"

namespace corvel {
namespace {

// Image resources are design notes of this class, looked up by name with kResourcePattern.
constexpr uint16_t kResourceClass = NOTES_CLASS_FORM;
constexpr char kResourcePattern[] = "+i";
constexpr char kImageDataItem[] = "$ImageData";
constexpr char kResourceFlags[] = "34CiQP";

// The stored graphic record shows the picture at its own size.
constexpr size_t kGraphicWidth = 6;
constexpr size_t kGraphicHeight = 8;
constexpr size_t kGraphicResize = 22;

// The "$ImageData" values of a picture: whole records, each padded to an
// even length, at most kImageDataItemLimit bytes a value. False when a
// record is larger than a value may be.
bool BuildImageDataValues(const ImageRecordGroup &group, std::vector<std::string> *values) {
  // Starting with one empty value gives the first record a value to join.
  values->assign(1, std::string());
  for (const CDRecordNode *node = group.graphic; node != nullptr; node = node->next) {
    if (node->data == nullptr || node->length == 0) return false;
    // Odd lengths are padded by one byte, so 101 becomes 102.
    const size_t padded = node->length + (node->length & 1);
    if (padded > kImageDataItemLimit) return false;
    // Because no record is larger than the limit (checked above), starting a new value always
    // leaves room, and records are never split across values.
    if (values->back().size() + padded > kImageDataItemLimit) values->emplace_back();
    std::string &value = values->back();
    const size_t start = value.size();
    value.append(node->data, node->length);
    if (node->length & 1) value.push_back('\0');
    // Only the stored copy of the graphic record is changed, and only when it reaches the resize
    // word at offset 22; the source nodes stay as they were.
    if (node == group.graphic && node->length >= kGraphicResize + 2) {
      WriteU16(value.data() + start, kGraphicWidth, 0);
      WriteU16(value.data() + start, kGraphicHeight, 0);
      WriteU16(value.data() + start, kGraphicResize, 0);
    }
    // Records after the group's last segment are not stored.
    if (node == group.lastSegment) break;
  }
  return true;
}

// Each item is set only after the previous one returned 0. The name serves as both $TITLE and
// $ImageNames, and the values are appended as $ImageData items in order, so they read back in
// record order.
NotesStatus SetResourceItems(NotesHandle note, const char *name, const std::vector<std::string> &values) {
  NotesStatus status = NotesSetTextItem(note, "$TITLE", name, 0xFFFF);
  if (status == 0) status = NotesSetTextItem(note, "$ImageNames", name, 0xFFFF);
  if (status == 0) status = NotesSetTextItem(note, "$Flags", kResourceFlags, 0xFFFF);
  if (status == 0) status = NotesSetNumberItem(note, "$ImagesWide", 1.0);
  if (status == 0) status = NotesSetNumberItem(note, "$ImagesHigh", 1.0);
  if (status == 0) status = NotesSetNumberItem(note, "$ImagesColorize", 0.0);
  for (const std::string &value : values) {
    if (status != 0) break;
    status = NotesAppendItem(note, 0, kImageDataItem, sizeof kImageDataItem - 1, NOTES_TYPE_COMPOSITE, value.data(),
                             static_cast<uint32_t>(value.size()));
  }
  return status;
}

// The records of an image resource, read from its "$ImageData" items, with
// what holds them open. Everything is released with the holder.
class ImageResourceRecords {
 public:
  // Read fills the three handles in order: item, note, then body. The destructor releases whatever
  // was made, body first and note last, so an early return from Read leaks nothing.
  explicit ImageResourceRecords(LSXLsiSession *session) : session_(session) {}
  ~ImageResourceRecords() {
    if (body_ != nullptr) {
      CleanupBodyContext(session_, body_);
      delete body_;
    }
    delete item_;
    if (note_ != 0) NotesCloseNote(note_);
  }
  ImageResourceRecords(const ImageResourceRecords &) = delete;
  ImageResourceRecords &operator=(const ImageResourceRecords &) = delete;

  // 0 with the records read; 263 when memory is short; 1028 when the
  // resource or its image data is missing.
  ZarnoStatus Read(NotesHandle db, const char *name) {
    if (db == 0 || name == nullptr || name[0] == '\0') return kStatusBadDefinition;
    NotesNoteId id = 0;
    if (NotesFindDesignNote(db, name, kResourceClass, kResourcePattern, &id) != 0 || id == 0)
      return kStatusBadDefinition;
    item_ = new (std::nothrow) ZarnoRTItem(session_);
    if (item_ == nullptr) return kStatusNoMemory;
    if (NotesOpenNote(db, id, 0, &note_) != 0) {
      // The handle is reset so the destructor does not close a note that never opened.
      note_ = 0;
      return kStatusBadDefinition;
    }
    if (item_->ConnectBackend(note_, kImageDataItem, 0) != kOk || item_->connected == 0) return kStatusBadDefinition;
    ZarnoStatus status = kOk;
    body_ = StoreItemsAndRecords(item_, 0, 0, nullptr, 0, 0, note_, kImageDataItem, &status);
    // Of the failures from storing the records, only a memory shortage keeps its own status.
    if (body_ == nullptr) return status == kStatusNoMemory ? kStatusNoMemory : kStatusBadDefinition;
    return kOk;
  }

  // The first CDIMAGEHEADER that a CDIMAGESEGMENT follows, or null.
  const CDRecordNode *ImageHeader() const {
    // Only the first CDIMAGEHEADER is considered. If no segment follows it directly, the result is
    // null without searching further.
    if (body_ == nullptr) return nullptr;
    for (const CDRecordNode *node = body_->firstNode; node != nullptr; node = node->next) {
      if (node->signature == CDIMAGEHEADER)
        return node->next != nullptr && node->next->signature == CDIMAGESEGMENT ? node : nullptr;
    }
    return nullptr;
  }

 private:
  LSXLsiSession *session_;
  ZarnoRTItem *item_ = nullptr;
  NotesHandle note_ = 0;
  BodyContext *body_ = nullptr;
};

}  // namespace

// The graphic, header and first segment must be consecutive nodes. The group is written only once
// all three match, and lastSegment ends the run of segments that follow one another.
bool FindImageRecordGroup(const CDRecordNode *graphic, ImageRecordGroup *group) {
  if (graphic == nullptr || group == nullptr || graphic->signature != CDGRAPHIC) return false;
  const CDRecordNode *header = graphic->next;
  if (header == nullptr || header->signature != CDIMAGEHEADER) return false;
  const CDRecordNode *segment = header->next;
  if (segment == nullptr || segment->signature != CDIMAGESEGMENT) return false;
  group->graphic = graphic;
  group->header = header;
  group->firstSegment = segment;
  while (segment->next != nullptr && segment->next->signature == CDIMAGESEGMENT) segment = segment->next;
  group->lastSegment = segment;
  return true;
}

// A size is filled in only where the caller passed 0, so non-zero values are kept. Null pointers
// are skipped and still give true when the resource reads.
bool ImageResourceSize(LSXLsiSession *session, NotesHandle db, const char *name, uint16_t *width, uint16_t *height) {
  ImageResourceRecords records(session);
  if (records.Read(db, name) != kOk) return false;
  const CDRecordNode *header = records.ImageHeader();
  if (header == nullptr) return false;
  uint16_t ownWidth = 0;
  uint16_t ownHeight = 0;
  if (GetDimensionsFromRecords(header, &ownWidth, &ownHeight) != kOk) return false;
  if (width != nullptr && *width == 0) *width = ownWidth;
  if (height != nullptr && *height == 0) *height = ownHeight;
  return true;
}

}  // namespace corvel

using namespace corvel;

// Stores the picture as an image resource named name, which must be shorter than 65535 bytes. An
// existing resource is kept and kOk returned unless replace is non-zero.
ZarnoStatus GenerateImageResourceFromCDRecords(const char *name, const CDRecordNode *graphic, NotesHandle db,
                                               uint32_t replace) {
  ImageRecordGroup group;
  if (!FindImageRecordGroup(graphic, &group)) return kStatusBadDefinition;
  if (name == nullptr || name[0] == '\0' || std::strlen(name) >= 0xFFFF || db == 0) return kStatusBadDefinition;

  NotesNoteId old = 0;
  // A failed lookup counts as no existing resource.
  const bool exists = NotesFindDesignNote(db, name, kResourceClass, kResourcePattern, &old) == 0 && old != 0;
  if (exists && replace == 0) return kOk;

  // Every value is built before the note is made: a picture that cannot be
  // stored leaves the database as it was.
  std::vector<std::string> values;
  if (!BuildImageDataValues(group, &values)) return kStatusBadDefinition;

  NotesHandle note = 0;
  NotesStatus status = NotesCreateNote(db, &note);
  if (status != 0) return status;
  status = SetResourceItems(note, name, values);
  if (status != 0) {
    // The note is closed without an update, so nothing is stored.
    NotesCloseNote(note);
    return status;
  }
  const uint16_t noteClass = kResourceClass;
  NotesSetNoteInfo(note, NOTES_INFO_CLASS, &noteClass);
  status = NotesUpdateNote(note, 0);
  // The note is closed whether or not the update succeeded.
  NotesCloseNote(note);
  // The old resource goes only once the new one is stored.
  if (status == 0 && exists) {
    const NotesStatus deleted = NotesDeleteNote(db, old, 1);
    if (deleted != 0) {
      NotesLogMessage("CORVEL: the replaced image resource %s could not be deleted", 0, name);
      // The new resource stays stored, so both notes remain under the name and the delete status
      // is returned.
      status = deleted;
    }
  }
  // The design collection is refreshed once the update has been tried, whether it succeeded or
  // not.
  RefreshDesignCollection(db);
  return status;
}

namespace corvel {

// Opens the database by server and path, reads the named resource and returns its picture bytes.
// data is empty on any failure.
ZarnoStatus ImageResourcePictureData(LSXLsiSession *session, const char *server, const char *databasePath,
                                     const char *name, std::string *data) {
  if (data == nullptr) return kStatusArgument;
  data->clear();
  NotesHandle db = 0;
  if (OpenDB(session, server, databasePath, &db) != kOk) return kStatusBadDefinition;
  ZarnoStatus status = kOk;
  {
    ImageResourceRecords records(session);
    status = records.Read(db, name);
    if (status == kOk) {
      const CDRecordNode *header = records.ImageHeader();
      if (header == nullptr || !PictureDataFromRecords(header, data, nullptr)) status = kStatusBadDefinition;
    }
  }
  NotesCloseDatabase(db);
  if (status != kOk) data->clear();
  return status;
}

}  // namespace corvel

ZarnoStatus GenerateGraphicFileFromImageResource(LSXLsiSession *session, const char *server, const char *databasePath,
                                                 const char *name, const char *fileName) {
  // The file name is checked first so the database is not opened for nothing.
  if (fileName == nullptr || fileName[0] == '\0') return kStatusBadDefinition;
  std::string data;
  const ZarnoStatus status = ImageResourcePictureData(session, server, databasePath, name, &data);
  if (status != kOk) return status;
  return GenerateGraphicFileFromData(fileName, data.data(), data.size());
}

// Returns a block from the session allocator, released with ZarnoDeallocate, holding the prefix
// followed by the base64 text. *length receives only the count the encoder wrote, not the prefix
// length. Any failure returns null.
char *GenerateBase64streamFromImageResource(LSXLsiSession *session, NotesHandle db, const char *name, size_t *length,
                                            const char *prefix) {
  if (length != nullptr) *length = 0;
  if (name == nullptr || name[0] == '\0') return nullptr;
  ImageResourceRecords records(session);
  if (records.Read(db, name) != kOk) return nullptr;
  const CDRecordNode *header = records.ImageHeader();
  if (header == nullptr) return nullptr;
  const size_t encoded = Base64StreamLengthFromCDRecords(header, 0, 0);
  if (encoded == 0) return nullptr;
  // The block is sized from the prefix and the text: neither is cut.
  const size_t prefixLength = prefix != nullptr ? std::strlen(prefix) : 0;
  const size_t size = prefixLength + encoded + 1;
  // size < encoded catches a wrapped sum, and the cap keeps the size within the allocator's 32-bit
  // argument.
  if (size < encoded || size > std::numeric_limits<uint32_t>::max()) return nullptr;
  char *text = static_cast<char *>(ZARNO_ALLOCATE(session, static_cast<uint32_t>(size), 1));
  if (text == nullptr) return nullptr;
  if (prefixLength > 0) std::memcpy(text, prefix, prefixLength);
  size_t written = 0;
  // The encoder writes after the prefix, into the room left in the block.
  if (GenerateBase64StreamFromCDRecords(text + prefixLength, size - prefixLength, header, nullptr, 0, 0, &written) !=
      kOk) {
    ZarnoDeallocate(session, text);
    return nullptr;
  }
  if (length != nullptr) *length = written;
  return text;
}

char *FileIconFromImageResource(LSXLsiSession *session, NotesHandle db, const char *fileIcon, const char *fileName) {
  if (db == 0) return nullptr;
  if (fileIcon != nullptr && fileIcon[0] != '\0') {
    return GenerateBase64streamFromImageResource(session, db, fileIcon, nullptr, kCustomPicturePrefix);
  }
  // Without a named icon, the resource name comes from the text after the last dot: "a.tar.gz"
  // gives "custom/fileicon/gz.gif". No dot or a trailing dot gives null.
  const char *dot = fileName != nullptr ? std::strrchr(fileName, '.') : nullptr;
  if (dot == nullptr || dot[1] == '\0') return nullptr;
  const std::string name = std::string("custom/fileicon/") + (dot + 1) + ".gif";
  return GenerateBase64streamFromImageResource(session, db, name.c_str(), nullptr, kCustomPicturePrefix);
}
