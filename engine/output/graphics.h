// The picture writer of the record walk.
#pragma once

#include <cstdint>
#include <string>

#include "corvel/status.h"
#include "corvel/xml_generation.h"

namespace corvel {

// Writes the picture whose graphic record (0x99) is `currentRecord` as one
// img element (image in the XML vocabulary) with its source, size, alternate
// text, border and alignment, writing its file first when the generation puts
// pictures on disk. `currentRecord` is left on the record after the
// picture's records. 0, 263 when memory runs out, or the status of a picture
// file that could not be written (the element is complete all the same).
ZarnoStatus ProcessXMLGraphic(XMLGenerationContext *context, uint16_t nestedDataType, uint16_t nestingLevel);

// Shared with the attachment links, which put names from records (LMBCS)
// into URLs as path pieces (PercentEncodedPathPiece: their UTF-8 form).
// The name of a file written for such a URL piece, as the file is named on
// disk: its UTF-8 form, which the address names.
std::string DiskFileName(const std::string &name);
// The last path level of a name taken from records; empty when nothing
// usable remains (".", "..", control characters, a drive colon, a name of a
// leftover's form: IsLeftoverName of leftovers.h).
std::string BaseNameOf(const std::string &name);
// The note's universal id as 32 lower-case hexadecimal digits (the
// override when the generation uses one).
std::string NoteIdentifier(const XMLGenerationContext *context);
// The item's database path as the web server addresses it.
std::string DatabaseWebPath(const XMLGenerationContext *context);

// The names, as records give them (LMBCS), that the file of a picture takes
// under ImageHandling=Disk: its item's name, the picture's item number and
// offset in that item, its file's extension ("jpg" or "gif") and the image's
// own name (the id-name record's; empty when none).
struct DiskPictureNames {
  std::string ownFolder;  // "<item>_<n>_<offset>.<ext>", in the document's folder "<unid>/" (ImageUNIDAsFolder=)
  std::string shared;     // "<unid>_<item>_<n>_<offset>.<ext>", in the image folder or its subfolder
  std::string imageName;  // the last level of the image's own name; empty when it has none usable
  std::string named;      // that name ending with the extension, in "<unid>/" (ImageUseName=); empty with it
};
DiskPictureNames DiskPictureNamesOf(const std::string &itemName, const std::string &unid, int itemNumber,
                                    unsigned offset, const std::string &extension, const std::string &imageName);
// The one file a rendering under ImageHandling=Disk writes for a picture of
// these names, by the image options in force (kImageUseName and
// kImageUNIDAsFolder of XMLGenerationContext::imageOptions): named after the
// image in the document's own folder "<unid>/" when ImageUseName= asks for
// it and the image has a usable name, else "<item>_<n>_<offset>.<ext>" in
// that folder with ImageUNIDAsFolder=, else the shared name in the image
// folder or its subfolder.
struct DiskPictureFile {
  bool ownFolder = false;  // in "<unid>/"
  bool named = false;      // named after the image
  std::string name;        // as records give it (LMBCS)
};
DiskPictureFile DiskPictureFileOf(const DiskPictureNames &names, uint32_t imageOptions);
// What a rendering's picture source puts before the picture's file (and the
// folders between): the image URL folder (ImageURLDirectory=, as the
// generation reads it) and a "/", with "file://" before a folder that starts
// with a drive letter; empty without a folder.
std::string DiskPictureURLPrefix(const char *imageURLDirectory);
// What the generation reads of an option text for the files and sources of
// pictures under ImageHandling=Disk, read as it reads them: ImageUseName=
// and ImageUNIDAsFolder= (kImageUseName, kImageUNIDAsFolder), the image
// URL folder (ImageURLDirectory=, else DefaultURLDirectory=) and UseUNID=.
struct DiskPictureSettings {
  uint32_t imageOptions = 0;
  std::string urlFolder;
  // The universal id the files are named by (UseUNID=, lower case); empty
  // for the note's own.
  std::string unid;
};
DiskPictureSettings ReadDiskPictureSettings(LSXLsiSession *session, const char *options);
// Whether a record belongs to the picture whose graphic record (0x99) stands
// before it: the picture's data in any of its forms and what describes it
// (size, alternate text, border, alignment, name and attributes, stored link,
// image resource, caption). The graphic record itself is none (it begins
// the next picture), nor is any other record (text, an end record, a
// hotspot or pass-thru begin): the output writes a picture's element from
// these records alone, and the walk goes on with the first other record.
bool IsPictureRecord(uint16_t signature);
// Whether a rendering under ImageHandling=Disk writes the picture whose
// graphic record (0x99) is `graphic` into a file of its own data (it has
// image or bitmap records, and no stored link, image-resource reference or
// author's src that would name another source); then its file's extension
// and the image's own name.
bool WritesDiskPicture(CDRecordNode *graphic, std::string *extension, std::string *imageName);

}  // namespace corvel
