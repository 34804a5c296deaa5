// Local files that a document or posted HTML names (a linked style sheet, a
// picture below the resource folder, an HTML file to import) are opened
// through this one opener.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace corvel {

enum class LocalFileRead {
  kRead,     // the whole file is in the output (OpenLocalFile: the file is open)
  kMissing,  // no such file, or it cannot be opened
  kRefused,  // not a regular file, or larger than the cap
  kFailed,   // a read error part way
};

// Opens a local file for reading. The open never waits: a FIFO or a device
// named by a document would hold the caller (and the save behind it) for
// good. Only a regular file of at most maxBytes is opened: then kRead,
// *descriptor open for reading (the caller closes it) and *size its size;
// otherwise kMissing or kRefused, and *descriptor is -1.
LocalFileRead OpenLocalFile(const char *path, size_t maxBytes, int *descriptor, uint64_t *size);

// Reads a local file whole into *out (emptied first), opened as OpenLocalFile
// opens it; one that grows past maxBytes while it is read is refused rather
// than cut.
LocalFileRead ReadLocalFile(const char *path, size_t maxBytes, std::string *out);

}  // namespace corvel
