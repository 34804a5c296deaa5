// Pictures in the output: one img element per graphic record, its source
// pointing at the picture in the note, at a stored link, at a MIME part, or
// at a file written into the image folder.
#include "graphics.h"

#include <strings.h>

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <string>
#include <vector>

#include "corvel/body_context.h"
#include "corvel/bounded.h"
#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/file_paths.h"
#include "corvel/html_text.h"
#include "corvel/length_value.h"
#include "link_output.h"
#include "mime_internal.h"
#include "corvel/pictures.h"
#include "corvel/note_links.h"
#include "corvel/property_string.h"
#include "corvel/rt_item.h"
#include "corvel/session.h"
#include "foundation/folder_files.h"
#include "foundation/format_text.h"
#include "foundation/leftovers.h"
#include "foundation/text_characters.h"
#include "output_internal.h"
#include "paragraph_support.h"
#include "process/action_support.h"
#include "walk_internal.h"

namespace corvel {

std::string DiskFileName(const std::string &name) { return Utf8Text(name.data(), name.size()).bytes(); }

// The last path level of a name taken from records, or empty when nothing
// usable remains: a file named by a document never leaves its folder.
std::string BaseNameOf(const std::string &name) {
  // Read by characters and judged by what each one is in the name's UTF-8
  // form, which names the file (DiskFileName): the bytes after an LMBCS group
  // byte are no separators and the group byte is no control character, but
  // a character of several bytes may stand for one ("14 00 2F" and "0F 4F"
  // are "/", "0F 4E" is ".", "0F 2A" a line feed).
  size_t start = 0;
  bool usable = true;
  for (size_t at = 0; at < name.size();) {
    const size_t bytes = LmbcsCharacterBytes(name.data() + at, name.size() - at);
    const std::string character = bytes == 1 ? name.substr(at, 1) : DiskFileName(name.substr(at, bytes));
    if (character == "/" || character == "\\") {
      start = at + bytes;
      usable = true;
    }
    for (unsigned char c : character)
      if (c < 0x20 || c == 0x7F || c == ':') usable = false;
    at += bytes;
  }
  std::string base = name.substr(start);
  const std::string disk = DiskFileName(base);
  // A name of the form of a writer's staging file or an unpack's work
  // folder would be removed by the next process that sweeps the folder.
  if (!usable || disk.empty() || disk == "." || disk == ".." || IsLeftoverName(disk.c_str())) return std::string();
  return base;
}

namespace {

// The universal id the output names the note by: the override when the
// generation uses one.
NotesUnid NoteUnid(const XMLGenerationContext *context) {
  if (context->useUNID) return context->overrideUNID;
  NotesOid oid = {};
  NotesHandle note = ItemNoteHandle(context);
  if (note != 0) NotesGetNoteInfo(note, NOTES_INFO_OID, &oid);
  return oid.unid;
}

}  // namespace

std::string NoteIdentifier(const XMLGenerationContext *context) {
  std::string text = UnidText(NoteUnid(context));
  for (char &c : text) c = LowerByte(c);
  return text;
}

// The database path as the web server addresses it: the data directory
// removed, '/' for '\', and anything up to "!!" dropped.
std::string DatabaseWebPath(const XMLGenerationContext *context) {
  const char *path = ItemDatabasePath(context);
  std::string web = path != nullptr ? path : "";
  char data[1024] = {};
  size_t dataLength = NotesGetDataDirectory(data);
  if (dataLength > 0 && web.size() > dataLength && strncasecmp(web.c_str(), data, dataLength) == 0 &&
      (web[dataLength] == '\\' || web[dataLength] == '/'))
    web = web.substr(dataLength + 1);
  for (char &c : web) {
    if (c == '\\') c = '/';
  }
  size_t bangs = web.find("!!");
  if (bangs != std::string::npos) web = web.substr(bangs + 2);
  return web;
}

namespace {

constexpr uint16_t kHandlingIgnore = 0;
constexpr uint16_t kHandlingInPlace = 1;
constexpr uint16_t kHandlingDisk = 2;
constexpr uint16_t kHandlingResources = 4;
constexpr uint16_t kAttachmentByName = 4;

// Graphic record.
constexpr size_t kGraphicWidth = 6;
constexpr size_t kGraphicHeight = 8;
constexpr size_t kGraphicResize = 22;
constexpr size_t kGraphicFlags = 25;
constexpr uint8_t kGraphicPixels = 0x01;
constexpr int kTwipsPerPixel = 15;
// Image header and bitmap header.
constexpr size_t kImageType = 6;
constexpr size_t kImageWidth = 8;
constexpr size_t kImageHeight = 10;
constexpr size_t kBitmapWidth = 6;
constexpr size_t kBitmapHeight = 8;
constexpr size_t kBitmapPixelWidth = 22;
constexpr size_t kBitmapPixelHeight = 24;
// Alternate text.
constexpr size_t kAltLength = 4;
constexpr size_t kAltText = 12;
// Border.
constexpr size_t kBorderKind = 8;
constexpr size_t kBorderWidth = 12;
constexpr size_t kBorderFlags = 22;
// Float and vertical alignment.
constexpr size_t kAlignValue = 2;
// Storage link.
constexpr size_t kStorageKind = 4;
constexpr size_t kStorageLength = 10;
constexpr size_t kStorageText = 24;
constexpr uint16_t kStorageAttachment = 1;
constexpr uint16_t kStorageURL = 4;
// Id-name record: the six text lengths and where the texts start.
constexpr size_t kIdNameLengths = 4;
constexpr size_t kIdNameTexts = 26;
constexpr size_t kIdNameExtra = 4;  // index of the extra (HTML attributes) text
constexpr size_t kIdNameName = 5;

constexpr char kDefaultOpenElement[] = "?OpenElement&amp;FieldElemFormat=";
constexpr char kDefaultOpenImageResource[] = "?OpenImageResource";
// Image-resource reference: a resource record of kind 3 and class 19; the
// name follows the fixed part, both hints and the 8-byte replica id.
constexpr uint16_t kResourceNamedElement = 3;
constexpr uint16_t kResourceImageClass = 19;
constexpr uint32_t kResourceNameIsFormula = 0x1;
constexpr size_t kResourceReplicaSize = 8;

// Records of a picture's data in its other forms: bitmap header, segments
// and tables, and the metafile headers and segments (0x9A to 0xA0) that may
// stand before a bitmap of the same picture. 0x99 among them is the graphic
// record that begins the next picture.
bool IsPictureDataRecord(uint16_t signature) {
  return signature >= CDBITMAPHEADER && signature <= 0xA0 && signature != CDGRAPHIC;
}

}  // namespace

bool IsPictureRecord(uint16_t signature) {
  if (IsPictureDataRecord(signature)) return true;
  switch (signature) {
    case CDIMAGEHEADER: case CDIMAGESEGMENT: case CDTRANSPARENCYTABLE: case CDALTTEXT: case CDBORDER: case CDIDNAME:
    case CDHALIGN: case CDVALIGN: case CDSTORAGELINK: case CDRESOURCE: case CDIMAGEREPEAT: case CDCAPTION:
      return true;
    default:
      return false;
  }
}

namespace {

// Records that may stand after a picture the suppressed-image skip stops at.
bool StopsSuppressedSkip(uint16_t signature) {
  switch (signature) {
    case 0xDE: case 0xFF85: case 0xFFE4: case 0xAA: case 0xAE: case 0x7F: case 0xA4: case 0xD0: case 0xA5: case 0xD1:
      return true;
    default:
      return false;
  }
}

// The texts of an id-name record, or empty views when a length runs past it.
struct IdNameTexts {
  std::string extra;
  std::string name;
};

IdNameTexts ReadIdName(const CDRecordNode *node) {
  IdNameTexts texts;
  if (node == nullptr || node->data == nullptr || node->length < kIdNameTexts) return texts;
  size_t position = kIdNameTexts;
  for (size_t index = 0; index < 6; ++index) {
    size_t length = ReadU16(node->data, kIdNameLengths + 2 * index);
    if (position + length > node->length) return IdNameTexts{};
    std::string text(node->data + position, length);
    if (index == kIdNameExtra) texts.extra = text;
    if (index == kIdNameName) texts.name = text;
    position += length;
  }
  // Texts may be padded with zero bytes.
  texts.extra = texts.extra.c_str();
  texts.name = texts.name.c_str();
  return texts;
}

// The author's source among the id-name record's attributes (`attributes`,
// NUL-ended), into `value`: one the output writes as the picture's src, never
// one that would run script or carry inline content.
bool AuthorSource(const char *attributes, char (&value)[1024]) {
  return ExtractProperty(attributes, "src=", value) != 0 && value[0] != '\0' &&
         !IsScriptOrDataAddress(value, std::strlen(value));
}

// What the scan of the stretch found; the last record of each kind counts.
struct Stretch {
  const CDRecordNode *imageHeader = nullptr;
  const CDRecordNode *bitmapHeader = nullptr;
  const CDRecordNode *alt = nullptr;
  const CDRecordNode *floatRecord = nullptr;
  const CDRecordNode *valign = nullptr;
  const CDRecordNode *storage = nullptr;
  const CDRecordNode *idName = nullptr;
  const CDRecordNode *border = nullptr;
  std::vector<const CDRecordNode *> resources;  // image-resource references, in order
  CDRecordNode *stop = nullptr;  // the first record after the stretch
  uint16_t imageType = kImageTypeGif;
};

Stretch ScanStretch(CDRecordNode *graphic, uint32_t lastNumber) {
  Stretch stretch;
  CDRecordNode *node = graphic->next;
  for (; node != nullptr && node->recordNumber <= lastNumber && IsPictureRecord(node->signature); node = node->next) {
    switch (node->signature) {
      case CDIMAGEHEADER:
        stretch.imageHeader = node;
        stretch.imageType = NodeWord(node, kImageType) == kImageTypeJpeg ? kImageTypeJpeg : kImageTypeGif;
        break;
      case CDBITMAPHEADER: stretch.bitmapHeader = node; break;
      case CDALTTEXT: stretch.alt = node; break;
      case CDHALIGN: stretch.floatRecord = node; break;
      case CDVALIGN: stretch.valign = node; break;
      case CDSTORAGELINK: stretch.storage = node; break;
      case CDIDNAME: stretch.idName = node; break;
      case CDBORDER: stretch.border = node; break;
      case CDRESOURCE:
        if (NodeWord(node, CDResourceLayout::kType) == kResourceNamedElement &&
            NodeWord(node, CDResourceLayout::kClass) == kResourceImageClass)
          stretch.resources.push_back(node);
        break;
      default: break;
    }
  }
  stretch.stop = node;
  return stretch;
}

// Where the picture's data stands in the item: the item number and the
// offset that element URLs and file names carry.
void PictureAddress(const XMLGenerationContext *context, CDRecordNode *node, int *itemNumber, unsigned *offset) {
  *itemNumber = 0;
  *offset = 0;
  if (node->payload != nullptr) {
    const auto *payload = static_cast<const ImageOffsetPayload *>(node->payload);
    *itemNumber = payload->itemNumber;
    *offset = payload->offset;
    return;
  }
  ZarnoRTItem *item = context->item;
  if (item == nullptr || item->context == nullptr || item->context->cachedBody == nullptr) return;
  BodyItemSegment *segment = item->context->cachedBody->firstSegment;
  while (segment != nullptr && segment->lastRecordNumber < node->recordNumber) segment = segment->next;
  if (segment == nullptr) return;
  *itemNumber = segment->itemNumber;
  *offset = CalculateImageOffsetWord(item, segment, node);
}

std::string ItemName(const XMLGenerationContext *context) {
  const ZarnoRTItem *item = context->item;
  return item != nullptr && item->itemName != nullptr ? item->itemName : "Body";
}

// The image folder, ready for files: the folder ImageDirectory= named (made
// when missing) or the process's private temporary folder.
bool ImageFolder(XMLGenerationContext *context, std::string *folder) {
  if (context->imageDirectory != nullptr && context->imageDirectory[0] != '\0') {
    *folder = context->imageDirectory;
    if (!context->imageDirectoryMade) {
      if (MakeDirectoryIfNecessary(folder->c_str()) == 0) return false;
      context->imageDirectoryMade = true;
    }
    return true;
  }
  const char *temp = TempFolderText(nullptr);
  if (temp == nullptr) return false;
  *folder = temp;
  while (!folder->empty() && folder->back() == '/') folder->pop_back();
  return true;
}

// Whether a file name ends with "." and the picture's extension (any case;
// "jpeg" as well as "jpg"), judged on the name as the file is named.
bool EndsWithExtension(const std::string &name, const std::string &extension) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string given = name.substr(dot + 1);
  return strcasecmp(given.c_str(), extension.c_str()) == 0 ||
         (extension == "jpg" && strcasecmp(given.c_str(), "jpeg") == 0);
}

}  // namespace

DiskPictureNames DiskPictureNamesOf(const std::string &itemName, const std::string &unid, int itemNumber,
                                    unsigned offset, const std::string &extension, const std::string &imageName) {
  DiskPictureNames names;
  char address[48];
  std::snprintf(address, sizeof address, "_%d_%x.", itemNumber, offset);
  std::string item = BaseNameOf(itemName);
  if (item.empty()) item = "Body";
  names.ownFolder = item + address + extension;
  names.shared = unid + "_" + names.ownFolder;
  names.imageName = BaseNameOf(imageName);
  if (!names.imageName.empty()) {
    names.named = names.imageName;
    if (!EndsWithExtension(DiskFileName(names.named), extension)) names.named += "." + extension;
  }
  return names;
}

DiskPictureFile DiskPictureFileOf(const DiskPictureNames &names, uint32_t imageOptions) {
  DiskPictureFile file;
  if ((imageOptions & kImageUseName) != 0 && !names.named.empty()) {
    file.ownFolder = file.named = true;
    file.name = names.named;
  } else if ((imageOptions & kImageUNIDAsFolder) != 0) {
    file.ownFolder = true;
    file.name = names.ownFolder;
  } else {
    file.name = names.shared;
  }
  return file;
}

std::string DiskPictureURLPrefix(const char *imageURLDirectory) {
  const char *url = imageURLDirectory;
  if (url == nullptr || url[0] == '\0') return std::string();
  return (url[1] == ':' ? "file://" : "") + std::string(url) + "/";
}

bool WritesDiskPicture(CDRecordNode *graphic, std::string *extension, std::string *imageName) {
  if (graphic == nullptr || graphic->signature != CDGRAPHIC) return false;
  const Stretch stretch = ScanStretch(graphic, UINT32_MAX);
  if (stretch.storage != nullptr || !stretch.resources.empty() ||
      (stretch.imageHeader == nullptr && stretch.bitmapHeader == nullptr)) {
    return false;
  }
  const IdNameTexts texts = ReadIdName(stretch.idName);
  std::vector<char> attributes(texts.extra.begin(), texts.extra.end());
  attributes.push_back('\0');
  char value[1024];
  if (!texts.extra.empty() && AuthorSource(attributes.data(), value)) return false;
  *extension = stretch.imageHeader == nullptr || stretch.imageType != kImageTypeJpeg ? "gif" : "jpg";
  *imageName = texts.name;
  return true;
}

namespace {

class GraphicWriter {
 public:
  GraphicWriter(XMLGenerationContext *context, CDRecordNode *graphic, const Stretch &stretch)
      : context_(context), graphic_(graphic), stretch_(stretch) {}

  ZarnoStatus Write();

 private:
  void WriteSource();
  void WriteResourceReferences();
  bool ResourceName(const CDRecordNode *reference, std::string *name);
  void WriteInPlaceSource();
  void WriteDiskSource();
  void WriteResourceSource();
  void KeepStatus(ZarnoStatus status) {
    if (status_ == kOk) status_ = status;
  }
  // Takes back what was written of the element.
  ZarnoStatus LeaveOut(size_t elementStart) {
    TruncateOutput(context_, elementStart);
    return context_->outputStatus != kOk ? context_->outputStatus : status_;
  }
  bool WritePictureFile(const std::string &folder, const std::string &own, const std::string &fileName);
  // An image folder that cannot be made fails the picture as a failed write
  // does: no source names a file that is not there. Logged once for each
  // picture.
  void FolderUnmade(const std::string &path) {
    if (!folderUnmadeLogged_)
      NotesLogMessage("CORVEL: the image folder %s could not be made; the picture is not written",
                      kStatusFileNotCreated, path.c_str());
    folderUnmadeLogged_ = true;
    KeepStatus(kStatusFileNotCreated);
  }
  void WriteUnidentifiedAlt(const std::string &what);
  void WriteSizes();
  void WriteSize(const char *attribute, const std::string &given, size_t graphicOffset, size_t bitmapOffset,
                 bool *written);
  std::string Extension() const { return stretch_.imageType == kImageTypeJpeg ? "jpg" : "gif"; }
  std::string ResourceCommand() const {
    return context_->openImageResourceString != nullptr ? context_->openImageResourceString
                                                        : kDefaultOpenImageResource;
  }
  std::string OpenCommand() const {
    return context_->openElementString != nullptr ? context_->openElementString : kDefaultOpenElement;
  }
  std::string URLPrefix() const { return DiskPictureURLPrefix(context_->imageURLDirectory); }
  std::string InPlaceBase() const {
    if (context_->inPlaceImageURLDirectory != nullptr) return context_->inPlaceImageURLDirectory;
    return "/" + DatabaseWebPath(context_);
  }

  XMLGenerationContext *context_;
  CDRecordNode *graphic_;
  const Stretch &stretch_;
  std::string extra_;  // the author's attributes of the id-name record
  std::string name_;   // the id-name record's name
  bool srcWritten_ = false;
  bool heightWritten_ = false;
  bool widthWritten_ = false;
  bool borderWritten_ = false;
  bool leftOut_ = false;  // the picture's data cannot be had: no element
  bool folderUnmadeLogged_ = false;
  ZarnoStatus status_ = kOk;
};

void GraphicWriter::WriteUnidentifiedAlt(const std::string &what) {
  if ((context_->generalOptions & kGeneralWAICompliant) == 0 || stretch_.alt != nullptr) return;
  AppendOutputText(context_, " alt=\"");
  AppendAttributeValue(context_, what);
  AppendOutputText(context_, "\"");
}

// Writes the picture's file `fileName` into `folder`, or into the
// document's own folder `own` inside it when `own` is given (made when
// missing, never reached through a link), as WriteFileIntoFolder places a
// file: a file or link of the name is replaced itself, never written
// through. The data are those of its image records, or its bitmap converted
// to GIF. False when the picture's data cannot be had (damaged records, a
// bitmap the converter refuses): the element is then left out and the rest
// of the page written. A file that cannot be written keeps its status for
// the end of the rendering: 3084 when its folder cannot be had or the file
// cannot be made, 3085 when its write fails.
bool GraphicWriter::WritePictureFile(const std::string &folder, const std::string &own, const std::string &fileName) {
  const std::string path = folder + "/" + (own.empty() ? std::string() : own + "/") + fileName;
  OpenFolder target;
  const bool opened = target.Open(folder, own);
  if (opened && (context_->imageOptions & kImageNoOverwrite) != 0 && target.Holds(fileName)) return true;
  std::string data;
  bool read = false;
  if (stretch_.imageHeader != nullptr) {
    read = PictureDataFromRecords(stretch_.imageHeader, &data, nullptr);
  } else if (stretch_.bitmapHeader != nullptr) {
    read = GIFDataFromBitmapRecords(context_->session, stretch_.bitmapHeader, &data) == kOk;
  }
  if (!read || data.empty()) {
    NotesLogMessage("CORVEL: a picture of the document could not be read; left out of %s", 0, path.c_str());
    target.Release();
    leftOut_ = true;
    return false;
  }
  const ZarnoStatus written =
      opened ? WriteBytesIntoFolder(target.fd(), fileName.c_str(), data.data(), data.size()) : kStatusFileNotCreated;
  if (written != kOk) {
    NotesLogMessage("CORVEL: the picture file %s could not be written", written, path.c_str());
    target.Release();
    KeepStatus(written);
  }
  return true;
}

void GraphicWriter::WriteInPlaceSource() {
  const std::string base = InPlaceBase();
  const bool relative = (context_->layoutOptions & kLayoutImageRelativeToPage) != 0;
  std::string source;
  bool documentText = false;
  if (stretch_.storage != nullptr) {
    const CDRecordNode *link = stretch_.storage;
    size_t length = NodeWord(link, kStorageLength);
    size_t available = link->length > kStorageText ? link->length - kStorageText : 0;
    std::string text(link->data + kStorageText, std::min(length, available));
    text = text.c_str();
    if (NodeWord(link, kStorageKind) == kStorageURL) {
      // The address is the document's own text: always escaped, and never
      // one that would run script or carry inline content.
      if (IsScriptOrDataAddress(text.data(), text.size())) return;
      source = text;
      documentText = true;
    } else if (NodeWord(link, kStorageKind) == kStorageAttachment) {
      std::string name = PercentEncodedPathPiece(text);
      source = (relative ? std::string() : base + "/0/") + NoteIdentifier(context_) + "/$File/" + name + "/" + name +
               ".gif?OpenElement";
    }
  }
  if (source.empty() && stretch_.storage == nullptr) {
    CDRecordNode *addressed = graphic_;
    if (stretch_.imageHeader == nullptr && stretch_.bitmapHeader != nullptr) {
      addressed = const_cast<CDRecordNode *>(stretch_.bitmapHeader);
      if (addressed->payload == nullptr && addressed->previous != nullptr) addressed = addressed->previous;
    }
    int itemNumber = 0;
    unsigned offset = 0;
    PictureAddress(context_, addressed, &itemNumber, &offset);
    const std::string extension = stretch_.imageHeader != nullptr ? Extension() : "gif";
    if (context_->mimeMode && addressed->payload != nullptr) {
      const std::string name = UniqueGraphicName(extension == "jpg" ? 2 : 1, itemNumber, offset, NoteUnid(context_));
      // Under the MIME writer a picture is named by "cid:" only when its
      // part can be made; otherwise it keeps its address in the note.
      const CDRecordNode *picture = stretch_.imageHeader != nullptr ? stretch_.imageHeader : stretch_.bitmapHeader;
      if (context_->mimePictures == nullptr || ListMimePicture(context_, name, picture)) source = "cid:" + name;
    }
    if (source.empty()) {
      char address[40];
      std::snprintf(address, sizeof address, "%d.%x", itemNumber, offset);
      const std::string item = PercentEncodedPathPiece(ItemName(context_));
      if (relative)
        source = base + "/" + item + "/" + address + OpenCommand() + extension;
      else
        source = base + "/0/" + NoteIdentifier(context_) + "/" + item + "/" + address + OpenCommand() + extension;
    }
  }
  if (source.empty()) return;
  // The open command is written already escaped for HTML.
  AppendOutputText(context_, " src=\"");
  if (!documentText && source.find("&amp;") != std::string::npos) {
    AppendOutput(context_, source.data(), source.size());
  } else {
    AppendAttributeValue(context_, source);
  }
  AppendOutputText(context_, "\"");
  srcWritten_ = true;
  if (stretch_.imageHeader != nullptr) WriteUnidentifiedAlt("Unidentified " + std::string(
                                                               stretch_.imageType == kImageTypeJpeg ? "jpeg" : "gif") +
                                                           " image");
  else if (stretch_.bitmapHeader != nullptr) WriteUnidentifiedAlt("Unidentified GIF image");
}

// Image handling "disk": the picture is written into the image folder and
// the source names its file. No file of one document takes the name of
// another document's: a picture named after the image goes into the
// document's own folder (named by its universal id, as ImageUNIDAsFolder=
// names it), and a picture of the default name carries the universal id in
// its name unless it is in that folder already. A name from the document
// keeps the picture's own extension at its end, so that no picture is
// served as a page or a script.
void GraphicWriter::WriteDiskSource() {
  std::string folder;
  const bool ready = ImageFolder(context_, &folder);
  int itemNumber = 0;
  unsigned offset = 0;
  PictureAddress(context_, graphic_, &itemNumber, &offset);
  const std::string extension = stretch_.imageHeader != nullptr ? Extension() : "gif";
  const std::string unid = NoteIdentifier(context_);
  const DiskPictureNames names = DiskPictureNamesOf(ItemName(context_), unid, itemNumber, offset, extension, name_);

  if (!ready) return FolderUnmade(folder);
  // The import of a page saved back knows the file by the same choice.
  const DiskPictureFile file = DiskPictureFileOf(names, context_->imageOptions);
  if (file.ownFolder) {
    if (!WritePictureFile(folder, unid, DiskFileName(file.name))) return;
    AppendOutputText(context_, " src=\"");
    AppendAttributeValue(context_, URLPrefix() + unid + "/" + PercentEncodedPathPiece(file.name));
    AppendOutputText(context_, "\"");
    srcWritten_ = true;
    WriteUnidentifiedAlt(file.named ? "Unidentified image: " + names.imageName
                                    : "Unidentified " + std::string(extension == "jpg" ? "jpeg" : "gif") + " image");
    return;
  }
  // The subfolder (DefaultSubdirectory=, or the stem of the output file's
  // name) is shared by every rendering given it: the file's name carries
  // the document.
  const std::string &sharedName = file.name;
  const std::string subfolder =
      context_->defaultSubdirectory != nullptr ? BaseNameOf(context_->defaultSubdirectory) : std::string();
  const std::string target = subfolder.empty() ? folder : folder + "/" + DiskFileName(subfolder);
  if (MakeDirectoryIfNecessary(target.c_str()) == 0) return FolderUnmade(target);
  if (!WritePictureFile(target, "", DiskFileName(sharedName))) return;
  AppendOutputText(context_, " src=\"");
  AppendAttributeValue(context_, URLPrefix() + (subfolder.empty() ? "" : PercentEncodedPathPiece(subfolder) + "/") +
                                    PercentEncodedPathPiece(sharedName));
  AppendOutputText(context_, "\"");
  srcWritten_ = true;
  WriteUnidentifiedAlt("Unidentified " + std::string(extension == "jpg" ? "jpeg" : "gif") + " image");
}

// The name an image-resource reference gives: its text up to the first '|'
// (an alias follows), or the result of its formula. False when there is no
// usable name.
bool GraphicWriter::ResourceName(const CDRecordNode *reference, std::string *name) {
  const size_t dataLength = NodeWord(reference, CDResourceLayout::kFirstLength);
  const size_t at = CDResourceLayout::kSize + NodeWord(reference, CDResourceLayout::kServerHintLength) +
                    NodeWord(reference, CDResourceLayout::kFileHintLength) + kResourceReplicaSize;
  const char *data = NodeBytes(reference, at, dataLength);
  if (data == nullptr || dataLength == 0) return false;
  if ((NodeDWord(reference, CDResourceLayout::kFlags) & kResourceNameIsFormula) != 0) {
    TrackedText result(context_->session);
    const ZarnoStatus status = FormulaResultText(context_, data, dataLength, &result);
    if (status != kOk) {
      // A name the formula cannot give leaves the picture to its own
      // records; the rest of the document is still written.
      if (!context_->resourceFormulaFailureLogged) {
        context_->resourceFormulaFailureLogged = true;
        NotesLogMessage("CORVEL: the formula of an image resource name could not be evaluated", status);
      }
      return false;
    }
    name->assign(result.data() != nullptr ? result.data() : "", result.size());
  } else {
    name->assign(data, dataLength);
  }
  *name = name->c_str();
  const size_t bar = name->find('|');
  if (bar != std::string::npos) name->resize(bar);
  return !name->empty();
}

// A picture that names an image resource takes its source from it: the
// resource's picture written into the image folder, or the resource's URL.
// On disk, a picture whose resources the database lacks is left out
// (logged); the rest of the page is written.
void GraphicWriter::WriteResourceReferences() {
  bool missing = false;
  for (const CDRecordNode *reference : stretch_.resources) {
    if (srcWritten_) return;
    std::string name;
    if (!ResourceName(reference, &name)) continue;
    if (context_->imageHandling == kHandlingDisk && (context_->imageOptions & kImageResourceToDisk) != 0) {
      std::string folder;
      if (!ImageFolder(context_, &folder)) {
        FolderUnmade(folder);
        continue;
      }
      // A resource name may hold folder levels: the file keeps only its last
      // level, inside the image folder.
      const std::string fileName = BaseNameOf(name);
      if (fileName.empty()) {
        NotesLogMessage("CORVEL: the image resource %s has no usable file name; it is neither written nor linked", 0,
                        name.c_str());
        continue;
      }
      // The file is placed as a picture's file is, never through a link.
      OpenFolder target;
      const bool opened = target.Open(folder, "");
      if ((context_->imageOptions & kImageNoOverwrite) == 0 || !opened || !target.Holds(DiskFileName(fileName))) {
        const ZarnoRTItem *item = context_->item;
        std::string data;
        ZarnoStatus status = ImageResourcePictureData(context_->session, item != nullptr ? item->server : nullptr,
                                                      ItemDatabasePath(context_), name.c_str(), &data);
        if (status == kStatusNoMemory) {
          KeepStatus(status);
          continue;
        }
        if (status != kOk) {
          NotesLogMessage("CORVEL: the database has no picture in the image resource %s; left out", 0, name.c_str());
          missing = true;
          continue;
        }
        const ZarnoStatus written =
            opened ? WriteBytesIntoFolder(target.fd(), DiskFileName(fileName).c_str(), data.data(), data.size())
                   : kStatusFileNotCreated;
        if (written != kOk) {
          NotesLogMessage("CORVEL: the picture of the image resource %s could not be written", written, name.c_str());
          KeepStatus(written);
        }
      }
      AppendOutputText(context_, " src=\"");
      AppendAttributeValue(context_, URLPrefix() + PercentEncodedPathPiece(fileName));
      AppendOutputText(context_, "\"");
    } else if (std::string cid; context_->mimePictures != nullptr && ListMimeResource(context_, name, &cid)) {
      AppendOutputText(context_, " src=\"cid:");
      AppendAttributeValue(context_, cid);
      AppendOutputText(context_, "\"");
    } else {
      const std::string web = DatabaseWebPath(context_);
      std::string source;
      if (web.empty()) {
        source = PercentEncodedPathPiece(name);
      } else if (context_->inPlaceImageURLDirectory == nullptr) {
        source = "/" + web + "/" + PercentEncodedPathPiece(name);
      } else {
        source = std::string(context_->inPlaceImageURLDirectory) + "/" + PercentEncodedPathPiece(name);
      }
      AppendOutputText(context_, " src=\"");
      AppendAttributeValue(context_, source + ResourceCommand());
      AppendOutputText(context_, "\"");
    }
    srcWritten_ = true;
  }
  if (missing && !srcWritten_) leftOut_ = true;
}

// Image handling "resources": the picture is stored as an image resource of
// the image database (the item's own unless the calling program named
// another) and the source names it.
void GraphicWriter::WriteResourceSource() {
  int itemNumber = 0;
  unsigned offset = 0;
  PictureAddress(context_, graphic_, &itemNumber, &offset);
  char address[48];
  std::snprintf(address, sizeof address, "_%d_%x.", itemNumber, offset);
  std::string name = NoteIdentifier(context_) + "_" + ItemName(context_) + address + Extension();
  if ((context_->imageOptions & kImageUseName) != 0 && !name_.empty()) name = name_;
  const uint32_t replace = (context_->imageOptions & kImageNoOverwrite) != 0 ? 0 : 1;
  const ZarnoStatus status = GenerateImageResourceFromCDRecords(name.c_str(), graphic_, context_->imageDatabase, replace);
  if (status != kOk) {
    NotesLogMessage("CORVEL: the picture could not be stored as the image resource %s", 0, name.c_str());
    KeepStatus(status);
  }
  AppendOutputText(context_, " src=\"");
  AppendAttributeValue(context_, URLPrefix() + PercentEncodedPathPiece(name) + ResourceCommand());
  AppendOutputText(context_, "\"");
  srcWritten_ = true;
  if ((context_->generalOptions & kGeneralWAICompliant) != 0 && stretch_.alt == nullptr) {
    AppendOutputText(context_, " alt=\"");
    AppendAttributeValue(context_, "Image resource " + name);
    AppendOutputText(context_, "\"");
  }
}

void GraphicWriter::WriteSource() {
  if (srcWritten_) return;
  switch (context_->imageHandling) {
    case kHandlingDisk:
      if (stretch_.storage == nullptr) {
        WriteDiskSource();
        return;
      }
      WriteInPlaceSource();
      return;
    case kHandlingResources: {
      // Only a whole image record group can become an image resource: a
      // picture loaded by reference, kept as a bitmap or whose image header
      // has no data stays addressed in the note.
      ImageRecordGroup group;
      if (stretch_.storage == nullptr && FindImageRecordGroup(graphic_, &group)) {
        WriteResourceSource();
        return;
      }
      WriteInPlaceSource();
      return;
    }
    default:
      WriteInPlaceSource();
      return;
  }
}

void GraphicWriter::WriteSize(const char *attribute, const std::string &given, size_t graphicOffset,
                              size_t bitmapOffset, bool *written) {
  if (*written) return;
  // The author's own size is taken only when it is a number.
  if (IsNumericAttributeValue(given.c_str())) {
    AppendOutputFormat(context_, " %s=\"%s\"", attribute, given.c_str());
    *written = true;
    return;
  }
  const uint16_t destination = NodeWord(graphic_, graphicOffset);
  if (NodeWord(graphic_, kGraphicResize) != 0 && destination != 0) {
    const bool pixels = (NodeByte(graphic_, kGraphicFlags) & kGraphicPixels) != 0;
    AppendOutputFormat(context_, " %s=\"%d\"", attribute, pixels ? destination : destination / kTwipsPerPixel);
    *written = true;
    return;
  }
  if (stretch_.bitmapHeader != nullptr && NodeWord(stretch_.bitmapHeader, bitmapOffset) != 0) {
    AppendOutputFormat(context_, " %s=\"%d\"", attribute, NodeWord(stretch_.bitmapHeader, bitmapOffset));
    *written = true;
  }
}

ZarnoStatus GraphicWriter::Write() {
  const size_t elementStart = OutputSize(context_);
  AppendOutputText(context_, context_->outputKind == kOutputXML ? "<image" : "<img");

  IdNameTexts texts = ReadIdName(stretch_.idName);
  extra_ = texts.extra;
  name_ = texts.name;
  char value[1024];
  std::string givenHeight;
  std::string givenWidth;
  std::vector<char> attributes(extra_.begin(), extra_.end());
  attributes.push_back('\0');
  if (!extra_.empty()) {
    // The author's source, like the address of a storage link, is never one
    // that would run script or carry inline content.
    if (AuthorSource(attributes.data(), value)) {
      AppendOutputText(context_, " src=\"");
      AppendAttributeValue(context_, value);
      AppendOutputText(context_, "\"");
      srcWritten_ = true;
    }
    // Sizes are taken only as numbers: any other value is left out.
    if (ExtractProperty(attributes.data(), "height=", value) != 0 && IsNumericAttributeValue(value)) givenHeight = value;
    if (ExtractProperty(attributes.data(), "width=", value) != 0 && IsNumericAttributeValue(value)) givenWidth = value;
    while (EliminateProperty(attributes.data(), "src=") != 0) {}
    while (EliminateProperty(attributes.data(), "height=") != 0) {}
    while (EliminateProperty(attributes.data(), "width=") != 0) {}
  }

  // A graphic with nothing that carries a picture is dropped, unless the
  // picture stays in the note and is addressed there.
  if (!srcWritten_) WriteResourceReferences();
  if (leftOut_) return LeaveOut(elementStart);
  const bool hasPicture =
      stretch_.imageHeader != nullptr || stretch_.bitmapHeader != nullptr || stretch_.storage != nullptr;
  if (graphic_->next == nullptr ||
      (!hasPicture && !srcWritten_ && context_->imageHandling != kHandlingInPlace)) {
    // A picture dropped because the image folder for its resource's file
    // could not be made still fails the rendering.
    TruncateOutput(context_, elementStart);
    return status_;
  }
  WriteSource();
  if (leftOut_) return LeaveOut(elementStart);
  WriteSize("height", givenHeight, kGraphicHeight, kBitmapPixelHeight, &heightWritten_);
  WriteSize("width", givenWidth, kGraphicWidth, kBitmapPixelWidth, &widthWritten_);

  for (const CDRecordNode *node = graphic_->next; node != nullptr && node != stretch_.stop; node = node->next) {
    switch (node->signature) {
      case CDIMAGEHEADER:
      case CDBITMAPHEADER: {
        const bool image = node->signature == CDIMAGEHEADER;
        const uint16_t height = NodeWord(node, image ? kImageHeight : kBitmapHeight);
        const uint16_t width = NodeWord(node, image ? kImageWidth : kBitmapWidth);
        if (!heightWritten_ && height != 0) {
          if (givenHeight.empty()) AppendOutputFormat(context_, " height=\"%d\"", height);
          heightWritten_ = true;
        }
        if (!widthWritten_ && width != 0) {
          if (givenWidth.empty()) AppendOutputFormat(context_, " width=\"%d\"", width);
          widthWritten_ = true;
        }
        break;
      }
      case CDIDNAME:
        if (node == stretch_.idName) {
          ZarnoStatus status = CalculateXMLIDName(reinterpret_cast<const uint8_t *>(node->data), node->length, context_,
                                                  attributes.data());
          if (status == kStatusNoMemory) return status;
        }
        break;
      case CDALTTEXT: {
        if (node != stretch_.alt) break;
        size_t length = NodeWord(node, kAltLength);
        size_t available = node->length > kAltText ? node->length - kAltText : 0;
        length = std::min(length, available);
        const char *text = node->data + kAltText;
        AppendOutputText(context_, " alt=\"");
        const char *blank = context_->blankAltString;
        const bool isBlank = blank != nullptr && std::strlen(blank) == length && std::memcmp(blank, text, length) == 0;
        if (!isBlank) AppendAttributeValue(context_, text, length);
        AppendOutputText(context_, "\"");
        break;
      }
      case CDBORDER: {
        if (node != stretch_.border) break;
        if (NodeWord(node, kBorderKind) == 0 && (NodeWord(node, kBorderFlags) & 0x1) == 0)
          AppendOutputText(context_, " border=\"0\"");
        else
          AppendOutputFormat(context_, " border=\"%d\"", NodeWord(node, kBorderWidth));
        if (CalculateXMLBorderString(reinterpret_cast<const uint8_t *>(node->data), node->length, context_) == kOk &&
            context_->session != nullptr && context_->session->textArea2[0] != '\0') {
          AppendOutputText(context_, " style=\"");
          const char *style = context_->session->textArea2;
          while (*style == ' ') ++style;
          AppendAttributeValue(context_, style);
          AppendOutputText(context_, "\"");
        }
        borderWritten_ = true;
        break;
      }
      default:
        break;
    }
  }
  if (!borderWritten_) AppendOutputText(context_, " border=\"0\"");

  if (stretch_.floatRecord != nullptr) {
    AppendOutputText(context_, NodeWord(stretch_.floatRecord, kAlignValue) == 1 ? " align=\"left\"" : " align=\"right\"");
  } else if (stretch_.valign != nullptr) {
    switch (NodeWord(stretch_.valign, kAlignValue)) {
      case 1: AppendOutputText(context_, " align=\"middle\""); break;
      case 2: AppendOutputText(context_, " align=\"top\""); break;
      case 5: AppendOutputText(context_, " align=\"bottom\""); break;
      default: break;
    }
  }
  // A picture loaded by reference is sized by the reader's browser: a side
  // its records do not give is left to it, so that a lone width or height
  // keeps the picture's proportions.
  if (stretch_.storage == nullptr) {
    if (!heightWritten_) AppendOutputText(context_, " height=\"100\"");
    if (!widthWritten_) AppendOutputText(context_, " width=\"100\"");
  }
  AppendOutputText(context_,
                   context_->outputKind == kOutputXML || context_->outputKind == kOutputXHTML ? " />" : ">");
  if (context_->outputStatus != kOk) return context_->outputStatus;
  return status_;
}

}  // namespace

ZarnoStatus ProcessXMLGraphic(XMLGenerationContext *context, uint16_t /*nestedDataType*/, uint16_t /*nestingLevel*/) {
  if (context == nullptr || context->currentRecord == nullptr) return kStatusArgument;
  const int32_t debug = NotesGetIniNumber("VortanDebug");
  if (debug > 2) NotesLogMessage("PXMLGr - IN", 0);
  CDRecordNode *graphic = context->currentRecord;
  if (context->imageHandling == kHandlingIgnore ||
      (context->mimeMode && context->attachmentLinkOpen && context->attachmentHandling == kAttachmentByName &&
       context->attachmentGraphic != nullptr)) {
    return kOk;
  }
  if ((context->suppressOptions & kSuppressImages) != 0 && !context->attachmentLinkOpen) {
    if (debug > 0) NotesLogMessage("Image suppressed due to SuppressImages setting", 0);
    CDRecordNode *record = graphic;
    while (record->next != nullptr && !StopsSuppressedSkip(record->signature)) record = record->next;
    context->currentRecord = record != graphic && StopsSuppressedSkip(record->signature) ? record : record->next;
    return kOk;
  }
  const Stretch stretch = ScanStretch(graphic, LastRecordNumber(context));
  GraphicWriter writer(context, graphic, stretch);
  ZarnoStatus status = writer.Write();
  // The picture's records are written with the element; the walk goes on
  // with the record that ended the stretch.
  context->currentRecord = stretch.stop;
  if (debug > 2) NotesLogMessage("PXMLGr - OUT", 0);
  return status;
}

}  // namespace corvel
