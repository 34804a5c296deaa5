// Local files that a document or posted HTML names (a linked style sheet, a
// picture below the resource folder) are read through this one opener.
#pragma once

#include <cstddef>
#include <string>

namespace corvel {

enum class LocalFileRead {
  kRead,     // the whole file is in the output
  kMissing,  // no such file, or it cannot be opened
  kRefused,  // not a regular file, or larger than the cap
  kFailed,   // a read error part way
};

// Reads a local file whole into *out (emptied first). The open never waits:
// a FIFO or a device named by a document would hold the caller (and the
// save behind it) for good. Only a regular file of at most maxBytes is read;
// one that grows while it is read is refused rather than cut.
LocalFileRead ReadLocalFile(const char *path, size_t maxBytes, std::string *out);

}  // namespace corvel
