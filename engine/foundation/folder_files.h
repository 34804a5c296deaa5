// Files written beside a page into folders that other renderings share (a
// picture, an attachment). Each file is made new under a name of its own and
// then takes its place, and nothing is opened through a symbolic link: what
// stands at a file's name is replaced itself, never written through. The
// name of its own carries the process id: what a killed process was writing
// is cleared by the next process that writes into that folder.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "corvel/status.h"

namespace corvel {

// Writes the data of a file open as `descriptor`: 0, or the status the
// write ends with.
using FolderFileFill = ZarnoStatus (*)(int descriptor, void *context);

// Writes all `length` bytes to the open file; false on an error.
bool WriteWhole(int descriptor, const void *data, size_t length);

// Whether `name` names an entry of a folder, one level: not null, not
// empty, no '/', not "." or "..", and not of a form a later process clears
// (IsLeftoverName of leftovers.h).
bool IsOneLevelName(const char *name);

// Makes a new regular file in the folder open as `folder`, never through a
// link, under a staging name of this process (kStagingFile of leftovers.h:
// `.writing-<pid>-<n>`), which a later process clears should this one be
// killed before the file takes its place; first it clears the staging files
// there of processes that no longer run, when the folder is due
// (ClearLeftoversWhenDue). The descriptor (the caller closes it, and renames
// or removes the file) with the name in `*name`, or -1 with `*name` empty.
// It holds the file's lock (LockOwnLeftover): a caller that closes it before
// the rename keeps a duplicate open until the file is renamed or removed.
int MakeStagingFile(int folder, std::string *name, mode_t mode);

// Writes the file `fileName` (one level: not empty, no '/', not "." or "..")
// into the folder open as `folder`. `fill` writes the data into a new regular
// file of the folder, made there by MakeStagingFile, which then takes the
// name's place: a file or link of that name is replaced itself, never
// written through; a folder of that name stays. 0; NOTES_ERR_FILE_OPEN
// (3084) when the file cannot be made or put in its place, NOTES_ERR_FILE_IO
// (3085) when it cannot be closed, or the status of `fill`. A file that
// fails is removed.
ZarnoStatus WriteFileIntoFolder(int folder, const char *fileName, FolderFileFill fill, void *context);

// The same with the bytes given.
ZarnoStatus WriteBytesIntoFolder(int folder, const char *fileName, const void *data, size_t length);

// Opens the folder of the file that `path` names (".", the working folder,
// for a bare name), following links in the folder's own path as a folder
// the caller configured is followed, and gives the file's last level in
// `*leaf`: the folder's descriptor (the caller closes it), or -1 when that
// last level is not one level (an empty path, one ending in '/', ".", "..")
// or the folder cannot be opened.
int OpenFolderOfFile(const std::string &path, std::string *leaf);

// Writes the file at a path a caller gave, as WriteFileIntoFolder writes
// one into the file's folder (OpenFolderOfFile): what stands at the path is
// the old file or the whole new one, never part of one, and a link there is
// replaced itself, never written through. The file's mode is 0666 less the
// umask, as fopen gives a new file. The statuses of WriteFileIntoFolder,
// with 3084 also when the folder cannot be opened or the path names no file
// in it.
ZarnoStatus WriteFileAtPath(const char *path, FolderFileFill fill, void *context);

// The same with the bytes given.
ZarnoStatus WriteBytesAtPath(const char *path, const void *data, size_t length);

// Opens the folder `name` (one level) inside the folder open as `parent`,
// made when missing, never through a link (a link or a file in its place
// gives -1): the descriptor (the caller closes it) or -1. `*made` tells
// whether this call made the folder, so that a caller that then writes
// nothing into it can take it back.
int OpenOwnFolder(int parent, const char *name, bool *made);

// A folder open for the files written into it, closed with this object.
class OpenFolder {
 public:
  OpenFolder() = default;
  OpenFolder(const OpenFolder &) = delete;
  OpenFolder &operator=(const OpenFolder &) = delete;
  ~OpenFolder() { Close(); }
  // The folder at `path`, a folder the caller configured; or, with `own`
  // given, its folder `own` (one level, made when missing) opened never
  // through a link (OpenOwnFolder), which is taken back by Release when
  // nothing went into it. False when the folder cannot be had.
  bool Open(const std::string &path, const std::string &own);
  int fd() const { return fd_; }
  // Whether the folder holds something of the name (a link there is not
  // followed).
  bool Holds(const std::string &name) const;
  // Takes back a folder this object made, while it is empty.
  void Release();

 private:
  void Close();
  int parent_ = -1;
  int fd_ = -1;
  std::string own_;
  bool made_ = false;
};

}  // namespace corvel
