// Attachment hotspots in the output: a link to the attachment in the
// database, a link to a copy extracted into the attachment folder, or a named
// anchor, around the icon and caption that the walk writes next.
#include "attachment_links.h"

#include <cstring>
#include <string>

#include "corvel/attachments.h"
#include "corvel/body_context.h"
#include "corvel/bytes.h"
#include "corvel/cd_records.h"
#include "corvel/file_paths.h"
#include "corvel/html_text.h"
#include "corvel/xml_stack.h"
#include "foundation/folder_files.h"
#include "foundation/text_characters.h"
#include "graphics.h"
#include "output_internal.h"
#include "text_escape.h"

namespace corvel {
namespace {

constexpr uint16_t kAttachmentHotspot = 4;
constexpr uint16_t kHandlingIgnore = 0;
constexpr uint16_t kHandlingInPlace = 1;
constexpr uint16_t kHandlingDisk = 2;
constexpr uint16_t kHandlingName = 4;
constexpr char kCloseLink[] = "</a>";

uint16_t Word(const CDRecordNode *node, size_t offset) {
  return node->data != nullptr && node->length >= offset + 2 ? ReadU16(node->data, offset) : 0;
}

// The record after the next hotspot end (0xAA) from `record`, or the end.
CDRecordNode *AfterHotspotEnd(CDRecordNode *record) {
  CDRecordNode *node = record->next;
  while (node != nullptr && node->signature != CDPOPUPHOTSPOTEND) node = node->next;
  return node != nullptr ? node->next : nullptr;
}

void AppendEscaped(XMLGenerationContext *context, const std::string &text) {
  if (!text.empty()) CopyTranslatedText(context, text.data(), text.size(), nullptr, 1);
}

void WriteIconAndText(XMLGenerationContext *context, const std::string &display) {
  if (context->attachmentGraphic != nullptr && context->attachmentGraphic[0] != '\0') {
    AppendOutputText(context, "<img src=\"");
    AppendAttributeValue(context, context->attachmentGraphic);
    AppendOutputText(context, "\" alt=\" ");
    AppendAttributeValue(context, display);
    AppendOutputText(context, " \" border=\"0\">");
  }
}

// Whether the folder is the process's private temporary folder, which no
// address reaches.
bool IsPrivateTemporaryFolder(const char *folder) {
  std::string temporary = TempFolderText(nullptr) != nullptr ? TempFolderText(nullptr) : "";
  while (!temporary.empty() && temporary.back() == '/') temporary.pop_back();
  return temporary == folder;
}

// Writes the note's attachment `stored` as `fileName` into the document's own
// folder `document` inside `folder` (made when missing). That folder is
// opened without following a link, so that nothing written for this document
// lands anywhere else; the file is placed as ExtractFileIntoFolder places it.
ZarnoStatus WriteDocumentAttachment(const XMLGenerationContext *context, const char *folder,
                                    const std::string &document, const std::string &stored,
                                    const std::string &fileName) {
  OpenFolder own;
  if (!own.Open(folder, document)) return kStatusFileNotCreated;
  const ZarnoStatus status = ExtractFileIntoFolder(ItemNoteHandle(context), stored.c_str(), own.fd(), fileName.c_str());
  // A folder made for nothing is taken back (only while it is empty).
  if (status != kOk) own.Release();
  return status;
}

}  // namespace

bool IsAttachmentHotspot(const CDRecordNode *record) {
  return record != nullptr && record->signature == CDPOPUPHOTSPOTBEGIN &&
         Word(record, CDHotspotBeginLayout::kType) == kAttachmentHotspot;
}

ZarnoStatus ProcessXMLAttachmentHotspot(XMLGenerationContext *context) {
  CDRecordNode *record = context->currentRecord;
  if ((context->suppressOptions & kSuppressAttachments) != 0) {
    if (NotesGetIniNumber("VortanDebug") > 0)
      NotesLogMessage("Attachment suppressed due to SuppressAttachments setting", 0);
    context->currentRecord = AfterHotspotEnd(record);
    return kOk;
  }
  if (context->mimeMode && context->outputStream != nullptr && context->attachmentHandling != kHandlingDisk &&
      context->attachmentHandling != kHandlingName) {
    context->currentRecord = AfterHotspotEnd(record);
    return kOk;
  }
  context->currentRecord = record->next;
  size_t length = Word(record, CDHotspotBeginLayout::kDataLength);
  const size_t available =
      record->length > CDHotspotBeginLayout::kData ? record->length - CDHotspotBeginLayout::kData : 0;
  if (length > available) length = available;
  if (length == 0 || context->attachmentHandling == kHandlingIgnore) return kOk;
  const char *data = record->data + CDHotspotBeginLayout::kData;
  const std::string stored = std::string(data, length).c_str();
  const size_t storedEnd = std::strlen(stored.c_str()) + 1;
  std::string display = storedEnd < length ? std::string(data + storedEnd, length - storedEnd).c_str() : stored;
  if (display.empty()) display = stored;

  ZarnoStatus status = kOk;
  switch (context->attachmentHandling) {
    case kHandlingInPlace: {
      std::string folder = context->inPlaceAttachmentURLDirectory != nullptr
                               ? std::string(context->inPlaceAttachmentURLDirectory)
                               : "/" + DatabaseWebPath(context);
      AppendOutputText(context, "<a href=\"");
      AppendAttributeValue(context, folder + "/0/" + NoteIdentifier(context) + "/$FILE/" + PercentEncodedPathPiece(stored));
      AppendOutputText(context, "\">");
      PushXMLStack(context, 0, kCloseLink);
      context->attachmentLinkOpen = true;
      break;
    }
    case kHandlingDisk: {
      context->attachmentLinkOpen = true;
      // A file named by a document lands under its base name only, in a
      // folder of the document's own inside the attachment folder, named as
      // ImageUNIDAsFolder= names a document's picture folder: an open writes
      // only its own document's files and never replaces another's.
      std::string base = BaseNameOf(display);
      if (base.empty()) base = BaseNameOf(stored);
      const std::string document = NoteIdentifier(context);
      const char *folder = context->attachmentDirectory;
      const bool hasFolder = folder != nullptr && folder[0] != '\0';
      // The address: below the URL folder, else relative to the page as a
      // picture's source is. Files in the process's private temporary folder
      // (no AttachmentDirectory=) are reached by no relative address: they
      // are neither written nor linked, which is logged.
      std::string url;
      if (context->attachmentURLDirectory != nullptr && context->attachmentURLDirectory[0] != '\0') {
        url = std::string(context->attachmentURLDirectory) + "/";
      } else if (!hasFolder || IsPrivateTemporaryFolder(folder)) {
        if (!context->unaddressedAttachmentLogged) {
          context->unaddressedAttachmentLogged = true;
          NotesLogMessage("CORVEL: AttachmentHandling=Disk without AttachmentURLDirectory= or AttachmentDirectory= "
                          "gives attachments no address; they are neither written nor linked",
                          0);
        }
        WriteIconAndText(context, display);
        if (context->attachmentTextInLink) AppendEscaped(context, display);
        break;
      }
      // A name that names no file (".." or a control character, decoded, or
      // the form of an entry a writer makes and a later process removes:
      // IsLeftoverName) is neither written nor linked: its address would
      // name the folder above the document's, or a file that is not there.
      if (base.empty()) {
        NotesLogMessage("CORVEL: the attachment %s has no usable file name; it is neither written nor linked", 0,
                        stored.c_str());
        WriteIconAndText(context, display);
        if (context->attachmentTextInLink) AppendEscaped(context, display);
        break;
      }
      if (hasFolder) {
        // An attachment folder that cannot be made fails the file as a
        // write does.
        status = kStatusFileNotCreated;
        if (context->attachmentDirectoryMade || MakeDirectoryIfNecessary(folder) != 0) {
          context->attachmentDirectoryMade = true;
          status = WriteDocumentAttachment(context, folder, document, stored, DiskFileName(base));
        }
        if (status != kOk) {
          NotesLogMessage("CORVEL: the attachment %s could not be written to the attachment folder", status,
                          stored.c_str());
          if (context->fileStatus == kOk) context->fileStatus = status;
        }
      }
      AppendOutputText(context, "<a href=\"");
      AppendAttributeValue(context, url + document + "/" + PercentEncodedPathPiece(base));
      AppendOutputText(context, "\">");
      WriteIconAndText(context, display);
      if (context->attachmentTextInLink) AppendEscaped(context, display);
      PushXMLStack(context, 0, kCloseLink);
      break;
    }
    case kHandlingName:
      context->attachmentLinkOpen = true;
      AppendOutputText(context, "<a name=\"");
      AppendAttributeValue(context, display);
      AppendOutputText(context, "\"></a>");
      WriteIconAndText(context, display);
      if (context->attachmentTextInLink) {
        if (context->mimeMode) AppendOutputText(context, "&lt;attachment: ");
        AppendEscaped(context, display);
        if (context->mimeMode) AppendOutputText(context, "&gt;");
      }
      break;
    default:
      break;
  }
  // A missing attachment is logged and the rest of the document is still
  // written; the generation returns its status when it ends.
  return context->outputStatus;
}

void CloseAttachmentLink(XMLGenerationContext *context) {
  if (!context->attachmentLinkOpen) return;
  context->attachmentLinkOpen = false;
  if (TagOnXMLStack(context, 0, kCloseLink, 1)) PopXMLStack(context, 0, kCloseLink, 1, 1, 0, 0, 0);
}

}  // namespace corvel
