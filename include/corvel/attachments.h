// File attachments: the note's "$FILE" items found by name, questions about
// them, extraction to disk and copies into another note.
//
// A "$FILE" value is the data-type word 3, a file object in on-disk form
// (kind 58) and the stored file name (no NUL). A name matches when it has the
// stored name's length and equals it ignoring case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "corvel/status.h"
#include "notes_standin.h"

namespace corvel {

constexpr size_t kAttachmentStoredNameSize = 256;  // 255 characters and NUL
constexpr uint32_t kAttachmentCopyTries = 999;
// A "$FILE" value up to its name: the data-type word and the file object.
constexpr size_t kFileValueHeaderSize = 2 + NOTES_SIZE_FILE_OBJECT;

// One "$FILE" item as the walk read it. The references stay valid while the
// note is open and the item is not removed.
struct FileAttachmentInfo {
  NotesBlockRef item = {};
  NotesBlockRef value = {};
  uint32_t valueLength = 0;
  uint16_t objectType = 0;
  uint32_t objectId = 0;
  uint16_t hostType = 0;
  uint16_t compression = 0;
  uint16_t attributes = 0;
  uint16_t fileFlags = 0;
  uint32_t fileSize = 0;
  NotesTime created = {};
  NotesTime modified = {};
  // The stored name, cut at 255 characters; nameLength is its full length.
  char name[kAttachmentStoredNameSize] = {};
  size_t nameLength = 0;
};

// Answers true to end the walk at this attachment.
using FileAttachmentVisitor = bool (*)(const FileAttachmentInfo &attachment, void *context);

// Walks the note's "$FILE" items in order, each value locked only while it is
// read. 0 with `found` filled when the visitor stopped at one; 546 when none
// is left (or the platform's status of the walk).
ZarnoStatus WalkFileAttachments(NotesHandle note, FileAttachmentVisitor visit, void *context, FileAttachmentInfo *found);

// The attachment of that name (null or empty: the first one).
ZarnoStatus FindFileAttachment(NotesHandle note, const char *name, FileAttachmentInfo *found);

// The attachment of that name as a read of it looks for it: 0 with `found`
// filled (when not null); 1028 for a null or empty name or one the note does
// not hold; otherwise the platform's status of the walk. Every form that
// reads an attachment reports a missing one with this status.
ZarnoStatus AttachmentStatus(NotesHandle note, const char *name, FileAttachmentInfo *found = nullptr);

// Detaches the note's attachment of that name (not saved). A name the note
// does not hold changes nothing, and so does an empty one: it names no
// attachment here (FindFileAttachment would take the first).
void DetachFileAttachment(NotesHandle note, const std::string &name);

// Appends a "$FILE" item to the note (not saved): the file object of
// `fields` (object type and id, host type, compression, attributes, flags,
// file size, times) under `name`. The platform's status; 3076 for a name the
// value cannot hold.
NotesStatus AppendFileAttachmentItem(NotesHandle note, const FileAttachmentInfo &fields, const char *name);

// Whether the stored name equals `name`: same length, case ignored.
bool AttachmentNameMatches(const FileAttachmentInfo &attachment, const char *name);

}  // namespace corvel

// 1 when an attachment of that name exists; when the name is empty and the
// flag is set, the first attachment's name is copied into the buffer (of
// `capacity` bytes) and 1 returned; else 0.
int FileAttachmentExistsFromInternal(NotesHandle note, char *name, size_t capacity, int flag);

// The matching attachment's stored name (its own letter case) into `output`;
// 0, or the walk's status (546 when there is none).
ZarnoStatus ExternalFileNameFromInternal(NotesHandle note, const char *name, char *output, size_t capacity);

// With the flag the size of the stored object, without it the file size of
// the file object. 0 at once when there is no output.
ZarnoStatus FileSizeFromInternal(NotesHandle db, NotesHandle note, const char *name, uint32_t *size, int flag);

// The creation time with the flag, the modification time without it.
ZarnoStatus FileTimeDateFromInternal(NotesHandle note, const char *name, NotesTime *time, int flag);

// Writes the attachment to `path`.
ZarnoStatus ExtractFileGivenName(NotesHandle note, const char *name, const char *path);

// Writes the attachment into the folder open as `folder` (a descriptor)
// under `fileName`, one level without '/'. The data go into a new file of the
// folder, made there and never through a symbolic link, which then takes the
// name's place: a file or link of that name is replaced itself, never written
// through; a folder of that name stays (3084). 0, the search's status (546
// when the note holds no attachment of that name), or 3084/3085 when the file
// cannot be made or written (nothing is left behind).
ZarnoStatus ExtractFileIntoFolder(NotesHandle note, const char *name, int folder, const char *fileName);

// Writes the note's first attachment into `folder` (which ends with its
// separator) under the base name of its stored name; `path` (of `capacity`
// bytes) receives the path written. A stored name without a usable base name
// ("..", empty) or a path that does not fit is refused with 1028.
ZarnoStatus ExtractFirstFileCopyingName(NotesHandle note, const char *folder, char *path, size_t capacity);

// Copies the attachment `name` of `source` into `target` (same database)
// under a name that is free there; `newName` (kAttachmentStoredNameSize
// bytes) receives it. 1028 when the source has no such attachment or no free
// name fits. The copy keeps the source's times and attributes.
ZarnoStatus CopyAttachmentBackend(NotesHandle db, NotesHandle source, NotesHandle target, const char *name,
                                  char *newName);

namespace corvel {

// CopyAttachmentBackend without the write of the target, which holds the
// copy in memory until its owner saves it: the HTML import copies into the
// document being saved, and a save that fails must find nothing of the posted
// page already stored.
ZarnoStatus CopyAttachmentUnsaved(NotesHandle db, NotesHandle source, NotesHandle target, const char *name,
                                  char *newName);

}  // namespace corvel
