// Helpers shared by the files of the output: a growable work text in tracked
// memory and the character measures of the output text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <type_traits>

#include "corvel/html_output_stage.h"
#include "corvel/status.h"
#include "corvel/xml_generation.h"
#include "foundation/folder_files.h"

class LSXLsiSession;
class ZarnoRTChunk;
class ZarnoRTItem;

namespace corvel {

// The item's default chunk "Everything", made when missing and attached to
// the item; null when the item is not connected or the chunk cannot be had.
ZarnoRTChunk *RenderingChunk(ZarnoRTItem *item);

// A file written beside the target and renamed over it when complete, so
// that a failed export leaves an existing file as it was. It is staged as
// the folder files stage theirs (MakeStagingFile): what an export killed on
// the way leaves is cleared by the next file written into that folder.
class ExportFile {
 public:
  explicit ExportFile(const char *target) {
    folder_ = OpenFolderOfFile(target, &leaf_);
    if (folder_ < 0) return;
    const int fd = MakeStagingFile(folder_, &temporary_, 0600);
    if (fd < 0) return;
    fchmod(fd, 0644);
    // The staging file's lock stays with this descriptor past the stream's
    // close, until the file is renamed or removed.
    held_ = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    file_ = held_ >= 0 ? fdopen(fd, "wb") : nullptr;
    if (file_ == nullptr) {
      close(fd);
      Abandon();
    }
  }
  ~ExportFile() {
    Abandon();
    if (folder_ >= 0) close(folder_);
  }
  ExportFile(const ExportFile &) = delete;
  ExportFile &operator=(const ExportFile &) = delete;

  FILE *stream() const { return file_; }
  ZarnoStatus Complete() {
    bool ok = std::fflush(file_) == 0;
    ok = std::fclose(file_) == 0 && ok;
    file_ = nullptr;
    ok = ok && renameat(folder_, temporary_.c_str(), folder_, leaf_.c_str()) == 0;
    if (!ok) unlinkat(folder_, temporary_.c_str(), 0);
    temporary_.clear();
    ReleaseLock();
    return ok ? 0 : corvel::kStatusOutputWrite;
  }
  void Abandon() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    if (!temporary_.empty()) unlinkat(folder_, temporary_.c_str(), 0);
    temporary_.clear();
    ReleaseLock();
  }

 private:
  void ReleaseLock() {
    if (held_ >= 0) close(held_);
    held_ = -1;
  }

  std::string leaf_;
  int folder_ = -1;
  std::string temporary_;
  int held_ = -1;
  FILE *file_ = nullptr;
};

// A growable byte buffer in the session's tracked memory, released when it
// goes out of scope. Appends report false (and keep what they had) when the
// buffer cannot grow.
class TrackedText {
 public:
  explicit TrackedText(LSXLsiSession *session) : session_(session) {}
  ~TrackedText();
  TrackedText(const TrackedText &) = delete;
  TrackedText &operator=(const TrackedText &) = delete;

  bool Reserve(size_t extra);
  bool Append(const char *bytes, size_t length);
  bool Append(char byte) { return Append(&byte, 1); }
  bool AppendText(const char *text);
  void Clear() { size_ = 0; }
  void Resize(size_t size) {
    if (size < size_) size_ = size;
  }
  char *data() { return data_; }
  const char *data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  char back() const { return data_[size_ - 1]; }

 private:
  LSXLsiSession *session_;
  char *data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// LMBCS text in the platform's native character set (UTF-8), translated in
// pieces that the platform's 16-bit lengths carry: each is cut on a character
// boundary and short enough that its translation (at most three bytes a byte)
// fits `work` (`workSize` bytes, at most 65,535 used; an area too small for
// the longest character, 19 bytes, is refused with false). A NUL character
// passes through untranslated, since the platform's translation ends its
// result at a NUL: what follows it is translated as well. A zero byte inside
// a character is no NUL. `append` receives the translated
// bytes piece by piece; false from it ends the translation with false.
using NativeTextSink = bool (*)(void *context, const char *bytes, size_t length);
bool LmbcsToNative(const char *text, size_t length, char *work, size_t workSize, NativeTextSink append,
                   void *context);
template <typename Append>
bool LmbcsToNative(const char *text, size_t length, char *work, size_t workSize, Append &&append) {
  return LmbcsToNative(
      text, length, work, workSize,
      [](void *context, const char *bytes, size_t count) {
        return (*static_cast<std::remove_reference_t<Append> *>(context))(bytes, count);
      },
      &append);
}

// How the bytes of an output text are to be measured.
enum class TextForm : uint8_t {
  kLmbcs,       // as the writers write it
  kTranslated,  // in the output character set
  kEncoded,     // quoted-printable: ASCII and escape markers, one byte per character
};

// The byte length of the character at `p` (at least 1, at most `available`),
// and in *ascii the ASCII character it stands for (-1 when it stands for none).
size_t OutputCharacter(const XMLGenerationContext *context, TextForm form, const char *p, size_t available,
                       int *ascii);

// The form of the unprocessed text behind the stage's marks.
TextForm FormOfPendingText(const XMLGenerationContext *context);

// Cuts `length` bytes of processed text (in `form`) into lines of at most
// `maxLineLength` characters with the line ends the options ask for,
// appending them to `out`; quoted-printable text gets soft line breaks and
// loses its escape markers. The last line of the text stays open (no line
// end): the next piece continues it, and `openLineLength` carries its length
// over. False when `out` cannot grow.
bool CutLines(XMLGenerationContext *context, TextForm form, const char *text, size_t length, TrackedText *out);

// ---- Services of the item and the colour strings ----------------------

// The name of a face of the item's face table, NUL-terminated in `name`
// (`capacity` bytes); false (empty name) when the table has no such face.
bool FaceNameOfFont(const XMLGenerationContext *context, uint8_t face, char *name, size_t capacity);
// The attribute byte of the item's default text font (0 without an item).
uint8_t DefaultTextAttributes(const XMLGenerationContext *context);
// The text of a palette colour: form 0 an HTML colour attribute value, form 1
// a CSS colour value.
void PaletteColorText(uint16_t index, int form, char *text, size_t capacity);

// The item's database path (NULL when none), its note and database handles.
const char *ItemDatabasePath(const XMLGenerationContext *context);
NotesHandle ItemNoteHandle(const XMLGenerationContext *context);
NotesHandle ItemDatabaseHandle(const XMLGenerationContext *context);
// Sets the chunk's internal error code (the walk is skipped while it is set).
void SetChunkErrorCode(XMLGenerationContext *context, uint16_t code);

// AutoTHFont=: parses a non-empty value into the context's overrides and
// filter. False only when they cannot be allocated.
bool ParseAutoTHFont(XMLGenerationContext *context, const char *value);
// Frees what ParseAutoTHFont made.
void ReleaseAutoTHFont(XMLGenerationContext *context);

// Records a failure of the output in the context (the first one stays) and
// returns it.
ZarnoStatus NoteOutputFailure(XMLGenerationContext *context, ZarnoStatus status);

}  // namespace corvel
