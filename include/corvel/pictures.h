// Pictures in rich text: image record groups (CDGRAPHIC, CDIMAGEHEADER and
// CDIMAGESEGMENT) built from picture files and buffers, and picture files
// written back from records.
//
// The kind of a picture is told from its bytes, never from its name or the
// caller's word: GIF and JPEG data become records as they are; PNG and BMP
// are first re-encoded (GIF when the picture has transparency or at most 256
// colours, else JPEG). Picture bytes are untrusted: every size read from them
// is checked against the data before it is used.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "corvel/status.h"
#include "notes_standin.h"

class CDRecordNode;
class LSXLsiSession;
struct ChunkProcessState;
struct WriterContext;

// What one read of a stored picture object keeps between the pieces of its
// data: the bytes not yet taken (the start of a record split between two
// pieces), the segment table and the position in it, and the writer that
// receives the records.
struct StorageReadContext {
  std::string pending;
  bool firstPiece = true;
  bool leadWordPending = false;
  bool finished = false;
  uint16_t segmentCount = 0;
  std::vector<uint16_t> segmentSizes;
  uint32_t segmentRemaining = 0;
  uint16_t segmentIndex = 0;
  WriterContext *writer = nullptr;
};

namespace corvel {

constexpr uint16_t kImageTypeGif = 1;
constexpr uint16_t kImageTypeJpeg = 2;

// Data sizes of one image segment and the segment record's header.
constexpr size_t kImageSegmentData = 10240;
constexpr size_t kImageSegmentHeader = 10;
constexpr size_t kImageHeaderSize = 28;
constexpr size_t kGraphicRecordSize = 28;

// Too little picture data to tell a size (fewer than 10 bytes).
constexpr ZarnoStatus kStatusPictureTooShort = kStatusNoMemory;
// Data that is no picture of a kind the engine knows, or a JPEG without a
// frame marker.
constexpr ZarnoStatus kStatusNotAPicture = kStatusArgument;
// A picture file that cannot be opened for reading.
constexpr ZarnoStatus kStatusPictureUnreadable = kStatusNotFound;
// No picture in the records (or in the note) to write, or records that give
// none. A picture file or folder that cannot be made or written is reported
// under the file statuses instead: kStatusFileNotCreated (3084) and
// kStatusFileWrite (3085).
constexpr ZarnoStatus kStatusPictureNotWritten = kStatusBadDefinition;
// Every stored-picture name ("Graphic", "Graphic0" to "Graphic999") is taken.
constexpr ZarnoStatus kStatusNoGraphicName = kStatusBadDefinition;

enum class PictureKind : uint8_t { kUnknown, kGif, kJpeg, kPng, kBmp };

// The kind of picture the bytes hold, from their signature.
PictureKind PictureKindOf(const uint8_t *data, size_t size);

// The pixel size of GIF or JPEG data (the GIF's logical screen; the JPEG's
// first start-of-frame). False when the data does not carry one inside its
// bounds; the outputs are then unchanged.
bool PictureSizeOf(const uint8_t *data, size_t size, uint16_t *width, uint16_t *height);

// Bounds on every picture the engine reads from a document, posted HTML,
// MIME or a file. A few bytes of PNG or GIF can claim millions of pixels, and
// decoding is serialised for the whole process: a picture whose header passes
// a bound is refused before anything decodes it, and the decoder itself runs
// under the same bounds, with no pixel cache on disk and a time limit.
constexpr uint32_t kMaxPictureSide = 16000;              // pixels, width or height
constexpr uint64_t kMaxPictureArea = uint64_t{1} << 23;  // pixels, width x height (8 MiP, a 4K screen)
constexpr size_t kMaxPictureFileBytes = size_t{32} << 20;  // the data of one picture, from a file or any other source
constexpr unsigned kMaxPictureSeconds = 15;             // decoding and re-encoding one picture

// What the header of picture data tells before anything decodes it.
struct PictureHeader {
  PictureKind kind = PictureKind::kUnknown;
  uint32_t width = 0;   // the picture's (a GIF's logical screen)
  uint32_t height = 0;
  // The largest frame, for a GIF its images (which may pass the screen);
  // else the picture's size.
  uint32_t frameWidth = 0;
  uint32_t frameHeight = 0;
};

// Bounds on the pictures of one save, past those of each picture: a page of
// pictures each inside the bounds above can still take minutes and store
// hundreds of megabytes. The pixels of a picture count from its header (its
// largest frame) before it decodes; its time once it has decoded. A picture
// stored as it comes (GIF and JPEG data, copies of stored pictures) counts
// its bytes instead when they are more: a small picture can carry megabytes
// that every place a page names it would store again.
constexpr uint64_t kMaxSavePicturePixels = uint64_t{1} << 26;  // 64 MiP, eight pictures at the bound of one
constexpr unsigned kMaxSavePictureSeconds = 20;

// Bounds on the copies of stored pictures of one save (the import copies a
// picture a page names by its field element, or by the file a rendering of
// the document wrote on disk, from the stored rich text). The first copy of
// each picture of the document being saved is free, for a page saved back
// names each of them once. Past those a save takes at most
// kMaxSaveStoredCopies addresses that cost it a read of another field or a
// copy of a picture it has copied already, and such copies store at most
// kMaxSaveRecopiedBytes of records: a page that names one picture thousands
// of times, a few bytes each, stores it no more than that, whatever its
// picture budget would still hold. A real page of a few dozen pictures
// never comes near either.
constexpr uint32_t kMaxSaveStoredCopies = 1000;
constexpr uint64_t kMaxSaveRecopiedBytes = uint64_t{16} << 20;  // 16 MiB
// The fields of other notes (or other fields of the note being saved) that
// one save reads for the pictures a page names by their field element: at
// most this many bytes of their values in all, within the save's picture
// time, each read charged to it. Past either the address is kept, so a page
// naming a large field a thousand times reads it only as often as this holds.
constexpr uint64_t kMaxSaveFieldReadBytes = uint64_t{64} << 20;  // 64 MiB

// What the pictures of one save have taken so far. An HTML import lends its
// budget to the writer for the walk of its page (WriterContext::pictureBudget).
struct PictureBudget {
  uint64_t pixels = 0;
  std::chrono::steady_clock::duration time{};
  // The copies of stored pictures past the free ones (see
  // kMaxSaveStoredCopies): addresses taken, bytes of records copied again,
  // and copies refused (their addresses kept).
  uint32_t storedCopies = 0;
  uint64_t recopiedBytes = 0;
  uint64_t fieldBytesRead = 0;  // see kMaxSaveFieldReadBytes
  uint32_t storedCopiesRefused = 0;
};

// Reads and checks the header of picture data: a GIF's blocks up to its
// trailer (at least one image, every block inside the data), a JPEG's markers
// up to its first frame, a PNG's IHDR chunk, a BMP's info header. False when
// the data is of no known kind, damaged, or claims no pixels.
bool ReadPictureHeader(const uint8_t *data, size_t size, PictureHeader *header);

// Whether a header's sizes stay inside kMaxPictureSide and kMaxPictureArea.
bool PictureWithinLimits(const PictureHeader &header);

// What a picture takes from its save's budget: its pixels, or the bytes
// stored of it when they are more.
uint64_t PictureCharge(const PictureHeader &header, uint64_t storedBytes);

// Whether a picture of the header may be decoded: inside the bounds of one
// picture and, with a budget, its charge inside what is left of it. A
// picture that may not is logged, unless `logRefusal` is false (a caller
// that counts its refusals and logs their number).
bool MayDecodePicture(const PictureHeader &header, const PictureBudget *budget, uint64_t storedBytes = 0,
                      bool logRefusal = true);

// Whether the picture library (MagickCore, opened on the first call) is
// loaded. When it cannot be, no picture can be read, converted or drawn: each
// call logs, naming the library, that the picture at hand is left out. Every
// way into the library asks first, and leaves its picture out on false.
bool PictureLibraryLoaded();

// Whether the picture library was found missing; never opens it. A caller
// that logs its own line for a picture left out does not then call it "not a
// picture": the library's line names the cause.
bool PictureLibraryMissing();

// GIF or JPEG data of a picture of any known kind: GIF and JPEG bytes as they
// are once they decode, PNG and BMP re-encoded. False (output empty) for
// data that is no picture, passes the bounds above or the budget (logged) or
// cannot be decoded within them, and when the picture library cannot be
// loaded (logged). With a budget, the picture's charge and time are taken
// from it. A PNG's chunks of text and profiles (and any ancillary
// chunk the decoder does not need for the pixels) are dropped before it
// decodes: the decoder inflates them with no bound of its own; a re-encoded
// picture keeps no profile or comment of its source.
bool WebPictureData(const uint8_t *data, size_t size, std::string *out, uint16_t *imageType,
                    PictureBudget *budget = nullptr);

// The chunks of PNG data that its decoder is given, in their order: the
// critical chunks and the small ancillary ones that shape the pixels
// (transparency, gamma, chromaticities, colour space, significant bits,
// background, pixel size). False when the data is no PNG or a chunk runs past
// the data; `out` is then empty. Data after IEND is left out.
bool PngChunksForDecoding(const uint8_t *data, size_t size, std::string *out);

// How a displayed size given for one side only is completed.
enum class OneSidedSize : uint8_t {
  kOwnOtherSide,     // the other side keeps the picture's own size
  kKeepProportions,  // the other side is scaled as the picture's, as HTML reads a lone width or height
};

// Completes a displayed size of which one side is 0 by scaling the picture's
// own size (rounded, at least 1); a size of two sides or of none stays.
void KeepProportions(uint16_t ownWidth, uint16_t ownHeight, uint16_t *width, uint16_t *height);

// Writes the image records of a picture through the writer: the CDGRAPHIC
// (sized when width or height is non-zero), the CDIMAGEHEADER (the picture's
// own size) and its segments. The data is checked before the first record is
// written; a picture that is refused writes nothing. 0, 263 for fewer than 10
// bytes, 257 for data that is no picture, else the writer's first failure.
ZarnoStatus WriteImageRecordGroup(WriterContext *writer, const uint8_t *data, size_t size, uint16_t width,
                                  uint16_t height, uint8_t graphicFlags = 0,
                                  OneSidedSize oneSided = OneSidedSize::kOwnOtherSide);

// What an img element or a caller says of a picture besides its data. The
// texts are borrowed for the call; null or empty means not given.
struct PictureDescription {
  uint16_t width = 0;  // displayed size; 0 for the picture's own
  uint16_t height = 0;
  OneSidedSize oneSided = OneSidedSize::kOwnOtherSide;
  const char *alt = nullptr;
  const char *align = nullptr;  // "left" or "right" floats; else "top", "middle" or "bottom"
  const char *hspace = nullptr;
  const char *vspace = nullptr;
  const char *border = nullptr;
};

// The image records of a picture with the records that describe it:
// alternate text, border, hspace and vspace, alignment; with any of them the
// picture is bracketed by a begin and end record of 0x99. Checked before
// anything is written, as WriteImageRecordGroup.
ZarnoStatus WriteDescribedPicture(WriterContext *writer, const uint8_t *data, size_t size,
                                  const PictureDescription &description);

// The same from a "$FILE" attachment of the note (name compared ignoring
// case): 1028 when the note has no such attachment.
ZarnoStatus WriteAttachmentPicture(NotesHandle db, NotesHandle note, const char *name, WriterContext *writer,
                                   const PictureDescription &description);

// The CDIMAGEHEADER (type and size as given) and the CDIMAGESEGMENT records of
// picture data, without a CDGRAPHIC. 0, or the writer's first failure.
ZarnoStatus WriteImageHeaderAndSegments(WriterContext *writer, const uint8_t *data, size_t size, uint16_t type,
                                        uint16_t width, uint16_t height);

// WriteImageRecordGroup of the bytes of a picture file: 259 when the file
// cannot be read, 257 (logged) when it is no regular file of at most
// kMaxPictureFileBytes.
ZarnoStatus WritePictureFileRecords(WriterContext *writer, const char *fileName, uint16_t width, uint16_t height);

// The bytes of a picture file as WritePictureFileRecords reads them (statuses
// as there).
ZarnoStatus ReadPictureFile(const char *fileName, std::string *data);

// A picture as rich text holds it: one CDGRAPHIC, one CDIMAGEHEADER and the
// CDIMAGESEGMENT records of its data, in this order.
struct ImageRecordGroup {
  const CDRecordNode *graphic = nullptr;
  const CDRecordNode *header = nullptr;
  const CDRecordNode *firstSegment = nullptr;
  const CDRecordNode *lastSegment = nullptr;
};

// The image record group that starts at `graphic`: false unless the node is
// a CDGRAPHIC directly followed by a CDIMAGEHEADER and at least one
// CDIMAGESEGMENT. The group ends before the first record that is no segment.
bool FindImageRecordGroup(const CDRecordNode *graphic, ImageRecordGroup *group);

// Image resources hold their records in "$ImageData" items of at most this
// many bytes each, whole records only.
constexpr size_t kImageDataItemLimit = 49022;

// The pixel size of the picture of the image resource `name` of an open
// database, put into a width or height that is 0 on entry. False when the
// resource or its picture cannot be read.
bool ImageResourceSize(LSXLsiSession *session, NotesHandle db, const char *name, uint16_t *width, uint16_t *height);

// The picture data of the image records that begin at `header` (a
// CDIMAGEHEADER): the data of the CDIMAGESEGMENT records that follow it, in
// order. False when no segment follows or a segment's sizes do not fit its
// record.
bool PictureDataFromRecords(const CDRecordNode *header, std::string *out, uint16_t *imageType);

// The records that describe a picture, as the picture generators write them:
// its alternative text (CDALTTEXT), "hspace='%s' vspace='%s'" as the attribute
// text of an id-name record, and an alignment record (CDVALIGN or CDHALIGN
// with its value). 0, 1028 for a text too long for its record, or the
// writer's status.
ZarnoStatus WritePictureAltText(WriterContext *writer, const char *alt);
ZarnoStatus WritePictureSpacing(WriterContext *writer, const char *hspace, const char *vspace);
ZarnoStatus WritePictureAlignment(WriterContext *writer, uint16_t signature, uint16_t value);

}  // namespace corvel

// An image record group from a picture file: 259 when it cannot be read,
// otherwise as WriteImageRecordGroup. The image type is kept for the
// interface: the kind is told from the bytes.
ZarnoStatus GenerateCDRecordsFromGraphicFile(const char *fileName, uint16_t imageType, ChunkProcessState *state,
                                             uint16_t width, uint16_t height);
// The same from memory.
ZarnoStatus GenerateCDRecordsFromGraphicBuffer(const void *data, size_t length, uint16_t imageType,
                                               ChunkProcessState *state, uint16_t width, uint16_t height);
// The same from a "$FILE" attachment of the note (name compared ignoring
// case), with the records that describe it: alternate text, border width,
// hspace and vspace, and alignment ("left"/"right" floats, else "top",
// "middle" or "bottom"). With any of them the picture is bracketed by a begin
// and end record of 0x99. 1028 when the note has no such attachment.
ZarnoStatus GenerateCDRecordsFromGraphicAttachment(NotesHandle db, NotesHandle note, const char *name,
                                                   uint16_t imageType, ChunkProcessState *state, uint16_t width,
                                                   uint16_t height, const char *alt, const char *align,
                                                   const char *hspace, const char *vspace, const char *border);
// Writes bytes to a file, made under a name of its own beside its place and
// put in the place when whole (WriteBytesAtPath): the place holds the old
// file or the new one, and a link there is replaced, never written through.
// 0; 1028 without a file name or data; 3084 when the file cannot be created
// or put in its place, 3085 when it cannot be fully written or closed.
ZarnoStatus GenerateGraphicFileFromData(const char *fileName, const void *data, size_t length);
// Writes the picture of a record list to a file: from `first` forward, the
// first CDIMAGEHEADER (the data of its segments) or CDBITMAPHEADER (converted
// to GIF); a text, paragraph or paragraph reference ends the search. 1028
// when there is none; the file's statuses as GenerateGraphicFileFromData's.
ZarnoStatus GenerateGraphicFileFromCDRecords(const char *fileName, const CDRecordNode *first);

// The width and height of a picture from its records, from `first` on until
// both are found: bitmap header pixel size, a resized graphic record's size,
// the image header's size, else the size inside the first image segment's
// data (GIF screen, JPEG frame; bounded by the segment). A zero on entry
// becomes 100. 1028 when a pointer is missing, else 0.
ZarnoStatus GetDimensionsFromRecords(const CDRecordNode *first, uint16_t *width, uint16_t *height);

// Bitmap records to GIF: the CDBITMAPHEADER at `header` and the bitmap
// segments, colour, pattern and transparency tables right after it go to the
// platform's bitmap converter. The header must not be followed by a storage
// link (1028), and its size must stay inside kMaxPictureSide and
// kMaxPictureArea (257, logged, before anything converts). A refused record
// or a failed conversion is shown to the user ("CORVEL: " and the status
// text, bounded by the session's status area) and returned; nothing is
// written then. The file form writes the GIF to `fileName` (an ignored
// transparency table counts as accepted; a file that cannot be created or
// written gives WriteGIFToFile's status); the records form writes a
// CDIMAGEHEADER and CDIMAGESEGMENT records through the state's writer in
// place of the bitmap and needs at least one bitmap segment.
ZarnoStatus GenerateGIFFileFromBitmapRecords(LSXLsiSession *session, const char *fileName, const CDRecordNode *header);
ZarnoStatus GenerateGIFRecordsFromBitmapRecords(ChunkProcessState *state, const CDRecordNode *header);
namespace corvel {
// The same conversion into memory (the file form's rules): the GIF of the
// bitmap records at `header`, for a caller that writes it elsewhere (a file
// of the output, a MIME part). 0, or the status of the refused record or the
// failed conversion (shown as above), the output then empty.
ZarnoStatus GIFDataFromBitmapRecords(LSXLsiSession *session, const CDRecordNode *header, std::string *gif);
}  // namespace corvel

// The converter's output routines; `context` is the file name or the
// ChunkProcessState. WriteGIFToFile: as GenerateGraphicFileFromData (3084
// when the file cannot be created, 3085 when it cannot be written).
// WriteGIFToCDRecords: the image header (type GIF, the GIF's screen size)
// and segments, no CDGRAPHIC; 263 for data too short to be a GIF, 257 for
// data without a GIF signature, else the writer's status.
NotesStatus WriteGIFToFile(void *context, const void *data, uint32_t length, uint32_t reserved);
NotesStatus WriteGIFToCDRecords(void *context, const void *data, uint32_t length, uint32_t reserved);

// Pictures named by an address: nothing is fetched; returns 0 and writes
// nothing.
ZarnoStatus GenerateCDRecordsFromWinHttpImage(const char *address, ChunkProcessState *state);

// A diagnostic decoder of bitmap segments: the CDBITMAPHEADER at `header`
// must be followed by a CDBITMAPSEGMENT (else 1028) and the file must be
// creatable (else 3084; 3085 when a write or the close fails); it is placed
// as GenerateGraphicFileFromData places its file. The decoded
// data of the segments (see the coding in the platform's bitmap converter)
// is written to the file after a 20-byte "BM" header; `workBuffer` holds at
// most `capacity` decoded bytes. Runs that would pass the buffer, codes that
// run past their segment and pattern indices past the table are reported to
// the user; a decode cut at the buffer's end gives 1028 after the part that
// fitted is written.
ZarnoStatus GenerateGraphicFileFromCDRecords2(char *workBuffer, size_t capacity, const char *fileName,
                                              const CDRecordNode *header);

// Moves the records from `first` to `last` (both included) into a new object
// attached to the item's note as "Graphic" (or "Graphic0" to "Graphic999",
// the first name not taken) and writes the graphic, a storage link naming it,
// a bitmap header and the range's end record through the state's writer.
// The object is written before the "$FILE" item that names it is appended;
// on any failure nothing names it and the status is returned, so that the
// walk keeps the picture inline: 263 for missing arguments, 1028 when every
// name is taken, else the platform's status (masked) or the writer's.
ZarnoStatus ConvertCDRecordsToCDStorage(ChunkProcessState *state, const CDRecordNode *first, const CDRecordNode *last);

// Writes the records of the stored object attached as `name` through the
// state's writer; the attachment is queued in the state's removed
// attachments, detached once the item has been saved. The last two arguments
// are not used. 1028 when the note has no attachment of that name; 257 or
// 3108 for an object whose segments or records do not add up (its attachment
// stays); else the platform's or the writer's status.
ZarnoStatus ConvertCDStorageToCDRecords(ChunkProcessState *state, const char *name, CDRecordNode *link, int flag);

// The reader of the object's data, one piece at a time (pieces of any size;
// `context` is a StorageReadContext).
ZarnoStatus ConvertCDStorageToCDRecords_Fragment(const void *data, uint32_t length, void *context);

// Hands the whole record at *data to the writer and steps past it (its
// length padded to even). 257 when the bytes hold no whole record (then
// *remaining is the padded length needed when the header was readable),
// 3108 for a record that is damaged or runs past its segment.
ZarnoStatus GetRecordFromCDData(StorageReadContext *context, const char **data, uint32_t *remaining);

// Stores the picture whose image record group starts at `graphic` as the
// image resource `name` of the database: a class-4 design note with the
// resource items and the records in "$ImageData" items. With a resource of
// that name already there: 0 and nothing written unless `replace` is set;
// then the new resource is written first and the old one deleted after it,
// so that a failed write keeps the old picture. 1028 for records that are
// no image record group (or a record too large for an item); else the
// platform's status.
ZarnoStatus GenerateImageResourceFromCDRecords(const char *name, const CDRecordNode *graphic, NotesHandle db,
                                               uint32_t replace);

// Writes the picture of the image resource `name` of the database on
// `server` at `databasePath` to `fileName` (the caller chooses and confines
// the path). 0; 263 when memory is short; 1028 when the resource, its image
// data or the file name is missing; the file's statuses as
// GenerateGraphicFileFromData's (3084, 3085).
ZarnoStatus GenerateGraphicFileFromImageResource(LSXLsiSession *session, const char *server, const char *databasePath,
                                                 const char *name, const char *fileName);

namespace corvel {
// The picture data of the image resource `name` (the data of its image
// segments), as GenerateGraphicFileFromImageResource writes it: 0, 263 when
// memory is short, 1028 when the resource or its image data is missing.
ZarnoStatus ImageResourcePictureData(LSXLsiSession *session, const char *server, const char *databasePath,
                                     const char *name, std::string *data);
}  // namespace corvel

// The picture of the image resource `name` of an open database as base64
// text (no line breaks) behind `prefix` (none: empty), NUL-terminated, in
// tracked memory the caller frees with ZarnoDeallocate. `length` (optional)
// receives the number of base64 characters, the prefix not counted. Null
// when the resource, its picture or memory is missing.
char *GenerateBase64streamFromImageResource(LSXLsiSession *session, NotesHandle db, const char *name, size_t *length,
                                            const char *prefix);

// The prefix that marks a caller's picture for AnnotateGifToBuffer.
constexpr char kCustomPicturePrefix[] = "CUSTOM,";

// The custom icon of a file as "CUSTOM," and base64 text, from the image
// resources of the database: the resource `fileIcon` names when it is given
// (and nothing else then), else "custom/fileicon/<ext>.gif" with the text
// after the last '.' of `fileName`. Tracked memory the caller frees with
// ZarnoDeallocate; null when there is no such resource (the built-in icon of
// the file's type then stands for it).
char *FileIconFromImageResource(LSXLsiSession *session, NotesHandle db, const char *fileIcon, const char *fileName);
