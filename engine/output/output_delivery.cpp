// The last step of the output stage: line cutting and delivery to the
// caller's stream, a temporary MIME part file, the ActOnText callback, or back
// into the buffer.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "corvel/bounded.h"
#include "corvel/file_paths.h"
#include "corvel/html_generation.h"
#include "corvel/html_output_stage.h"
#include "corvel/session.h"
#include "output_internal.h"

namespace {

// Opens the part file "MP<part>_<try>.htm" (the name it is attached under)
// in the process's private temporary folder. Sessions in other threads write
// part files of the same names at once, so the file's path carries a number
// of its own in the process before the name; the file is created exclusively
// and never through a symbolic link. False when no name works.
bool OpenPartFile(XMLGenerationContext *context) {
  static std::atomic<unsigned> serial{0};
  uint16_t folderLength = 0;
  const char *folder = TempFolderText(&folderLength);
  if (folder == nullptr) return false;
  for (int attempt = 0; attempt < corvel::kPartFileTries; ++attempt) {
    int number = attempt + context->partFileCount;
    char name[corvel::kPartFileNameSize] = {};
    corvel::BoundedFormat(name, sizeof name, "MP%d_%d.htm", static_cast<int>(context->partNumber), number);
    char path[corvel::kPartFilePathSize] = {};
    const std::string own = std::to_string(++serial) + "-";
    size_t made = corvel::BoundedFormat(path, sizeof path, "%s%s%s", folder, own.c_str(), name);
    if (made != std::strlen(folder) + own.size() + std::strlen(name)) return false;  // the folder's path is too long
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) continue;
    FILE *file = fdopen(fd, "wb");
    if (file == nullptr) {
      close(fd);
      unlink(path);
      continue;
    }
    context->partFile = file;
    corvel::BoundedCopy(context->partFileName, name);
    corvel::BoundedCopy(context->partFilePath, path);
    ++context->partFileCount;
    return true;
  }
  return false;
}

bool WriteAll(FILE *file, const char *bytes, size_t length) {
  if (length == 0) return true;
  return std::fwrite(bytes, 1, length, file) == length && std::ferror(file) == 0;
}

// LMBCS to the platform's native character set (NULs kept), in tracked
// memory.
bool TranslateToNative(LSXLsiSession *session, const char *text, size_t length, corvel::TrackedText *out) {
  corvel::TrackedText piece(session);
  if (!piece.Reserve(corvel::kWorkBufferSize)) return false;
  return corvel::LmbcsToNative(text, length, piece.data(), corvel::kWorkBufferSize,
                               [out](const char *bytes, size_t count) { return out->Append(bytes, count); });
}

// The longest piece of at most 65,535 bytes (what ActOnText's length
// carries) that ends on a character boundary of the text's form.
size_t EventPieceLength(const XMLGenerationContext *context, corvel::TextForm form, const char *bytes,
                        size_t length) {
  constexpr size_t kLimit = 0xFFFF;
  if (length <= kLimit) return length;
  if (form == corvel::TextForm::kLmbcs) {
    size_t fit = corvel::LmbcsFitLength(bytes, length, kLimit);
    return fit > 0 ? fit : kLimit;
  }
  if (form == corvel::TextForm::kEncoded) return kLimit;
  size_t piece = 0;
  while (piece < length) {
    size_t n = corvel::OutputCharacter(context, form, bytes + piece, length - piece, nullptr);
    if (piece + n > kLimit) break;
    piece += n;
  }
  return piece > 0 ? piece : kLimit;
}

// Hands the bytes to ActOnText piece by piece. Returns the bytes handed over;
// *status receives a non-zero answer of the callback (which ends the
// delivery).
size_t DeliverToEvent(XMLGenerationContext *context, corvel::TextForm form, const char *bytes, size_t length,
                      ZarnoStatus *status) {
  size_t delivered = 0;
  *status = 0;
  while (delivered < length) {
    size_t piece = EventPieceLength(context, form, bytes + delivered, length - delivered);
    corvel::ClearEventReturnStrings(context->chunk);
    ZarnoStatus answer = context->actOnText(context->chunk, bytes + delivered, static_cast<uint16_t>(piece));
    if (answer != 0) {
      *status = answer;
      return delivered;
    }
    delivered += piece;
  }
  return delivered;
}

}  // namespace

ZarnoStatus ProcessHTMLOutput(XMLGenerationContext *context, uint32_t hold) {
  if (context == nullptr || context->outputBuffer == nullptr) return corvel::kStatusArgument;
  size_t end = corvel::OutputSize(context);
  size_t start = context->processedLength;
  if (start > end) start = end;

  corvel::TextForm form = corvel::FormOfPendingText(context);
  bool wrapping = context->maxLineLength != 0;

  // The processed piece: cut into lines, or with the escape markers of
  // quoted-printable text dropped. Any other piece stays where it is, as it
  // stands.
  corvel::TrackedText processed(context->session);
  const bool asItStands = !wrapping && form != corvel::TextForm::kEncoded;
  bool ok = true;
  if (wrapping) {
    ok = corvel::CutLines(context, form, context->outputBuffer + start, end - start, &processed);
  } else if (form == corvel::TextForm::kEncoded) {
    ok = processed.Reserve(end - start);
    for (size_t i = start; i < end && ok; ++i) {
      if (context->outputBuffer[i] != '\0') ok = processed.Append(context->outputBuffer[i]);
    }
  }
  if (!ok) return corvel::NoteOutputFailure(context, corvel::kStatusNoMemory);

  // Whatever was kept for the caller before stays in front of the new piece.
  auto keep = [&]() -> bool {
    if (asItStands) {
      // A link whose address began inside the piece ends with it, as when
      // the piece is replaced.
      if (context->pendingURLStart != corvel::kNoPendingURL && context->pendingURLStart > start)
        context->pendingURLStart = corvel::kNoPendingURL;
    } else {
      if (processed.size() > end - start && !corvel::ReserveOutput(context, processed.size() - (end - start)))
        return false;
      corvel::TruncateOutput(context, start);
      corvel::AppendOutput(context, processed.data(), processed.size());
    }
    size_t now = corvel::OutputSize(context);
    context->processedLength = now;
    context->encodedLength = now;
    context->translatedLength = (context->generalOptions & corvel::kGeneralTranslate) != 0 ? now : 0;
    context->outputLength = now;
    return true;
  };

  if (context->outputStream == nullptr && context->mimeMode && context->partFile == nullptr && hold == 0)
    OpenPartFile(context);
  bool toEvent = hold == 0 && (context->generalOptions & corvel::kGeneralOutputToEvent) != 0 &&
                 context->actOnText != nullptr;

  if (context->outputStream == nullptr && context->partFile == nullptr && !toEvent) {
    if (!keep()) return corvel::NoteOutputFailure(context, corvel::kStatusNoMemory);
    return 0;
  }

  // From here on the text leaves: everything kept before, then the piece.
  if (!keep()) return corvel::NoteOutputFailure(context, corvel::kStatusNoMemory);
  const char *bytes = context->outputBuffer;
  size_t length = corvel::OutputSize(context);

  ZarnoStatus status = 0;
  if (context->outputStream != nullptr) {
    // Text that was never translated into an output character set goes to a
    // stream in the native set when it was cut into lines.
    if (wrapping && form == corvel::TextForm::kLmbcs) {
      corvel::TrackedText native(context->session);
      if (!TranslateToNative(context->session, bytes, length, &native))
        return corvel::NoteOutputFailure(context, corvel::kStatusNoMemory);
      if (!WriteAll(context->outputStream, native.data(), native.size())) status = corvel::kStatusOutputWrite;
    } else if (!WriteAll(context->outputStream, bytes, length)) {
      status = corvel::kStatusOutputWrite;
    }
    if (status != 0) return corvel::NoteOutputFailure(context, status);
    corvel::ClearOutput(context);
    return 0;
  }
  if (context->partFile != nullptr) {
    if (!WriteAll(context->partFile, bytes, length)) return corvel::NoteOutputFailure(context, corvel::kStatusOutputWrite);
    corvel::ClearOutput(context);
    return 0;
  }
  size_t delivered = DeliverToEvent(context, corvel::FormOfPendingText(context), bytes, length, &status);
  if (delivered >= length) {
    corvel::ClearOutput(context);
    return status;
  }
  // Keep what the callback did not take, at the start of the buffer.
  size_t rest = length - delivered;
  std::memmove(context->outputBuffer, context->outputBuffer + delivered, rest);
  corvel::TruncateOutput(context, rest);
  context->processedLength = context->encodedLength = context->outputLength = rest;
  if ((context->generalOptions & corvel::kGeneralTranslate) != 0) context->translatedLength = rest;
  return corvel::NoteOutputFailure(context, status);
}
