// Translation of the output into its character set, LMBCS into the platform's
// native one, and the flush that runs the three steps of the output stage.
#include <cstring>

#include "corvel/bounded.h"
#include "corvel/html_output_stage.h"
#include "corvel/session.h"
#include "output_internal.h"

namespace {

// The platform translates at most 65,535 bytes per call. Source pieces of this
// size stay below that in every character set the platform offers (at most
// four bytes per LMBCS byte); a piece that still overflows is halved.
constexpr size_t kTranslationPiece = 12000;

// Translates `length` LMBCS bytes into the table's character set, appending
// to `out`. 0 or the platform's status (nothing appended then).
ZarnoStatus TranslatePieces(LSXLsiSession *session, NotesHandle table, const char *text, size_t length,
                            corvel::TrackedText *out) {
  uint8_t *work = session->data->outputBuffer;
  size_t before = out->size();
  size_t position = 0;
  while (position < length) {
    size_t piece = corvel::LmbcsFitLength(text + position, length - position, kTranslationPiece);
    if (piece == 0) piece = length - position;  // a character cut short by the end of the text
    for (;;) {
      std::memset(work, 0, corvel::kWorkBufferSize);
      uint16_t produced = static_cast<uint16_t>(corvel::kWorkBufferSize);
      NotesStatus status = NotesTranslateCharset(text + position, static_cast<uint16_t>(piece), work, &produced,
                                                 0x90, table);
      if (status == NOTES_ERR_TRANSLATE_OVERFLOW && piece > 1) {
        size_t smaller = corvel::LmbcsFitLength(text + position, piece, piece / 2);
        if (smaller > 0 && smaller < piece) {
          piece = smaller;
          continue;
        }
      }
      if (status != 0) {
        out->Resize(before);
        return status;
      }
      if (!out->Append(reinterpret_cast<const char *>(work), produced)) {
        out->Resize(before);
        return corvel::kStatusNoMemory;
      }
      break;
    }
    position += piece;
  }
  return 0;
}

}  // namespace

ZarnoStatus ProcessHTMLTranslation(XMLGenerationContext *context, uint32_t /*last*/) {
  if (context == nullptr || context->outputBuffer == nullptr) return corvel::kStatusArgument;
  size_t end = corvel::OutputSize(context);
  size_t start = context->translatedLength;
  if (start < context->processedLength) start = context->processedLength;
  if (start >= end) {
    context->translatedLength = end;
    context->outputLength = end;
    return 0;
  }
  LSXLsiSession *session = context->session;
  if (session == nullptr || session->data == nullptr) return corvel::NoteOutputFailure(context, corvel::kStatusNoMemory);
  if (context->charsetTable == 0) {
    NotesHandle table = 0;
    NotesStatus status = NotesLoadCharsetTable(context->charset, &table);
    if (status != 0) return corvel::NoteOutputFailure(context, status);
    context->charsetTable = table;
    context->charsetTableOwned = true;
  }
  corvel::TrackedText translated(session);
  ZarnoStatus status = TranslatePieces(session, context->charsetTable, context->outputBuffer + start, end - start,
                                       &translated);
  if (status != 0) return corvel::NoteOutputFailure(context, status);
  // Make room before anything is replaced, so that a buffer that cannot grow
  // keeps the untranslated text.
  if (translated.size() > end - start && !corvel::ReserveOutput(context, translated.size() - (end - start)))
    return corvel::NoteOutputFailure(context, corvel::kStatusNoMemory);
  corvel::TruncateOutput(context, start);
  corvel::AppendOutput(context, translated.data(), translated.size());
  context->translatedLength = corvel::OutputSize(context);
  context->outputLength = context->translatedLength;
  return 0;
}

namespace corvel {

namespace {

// The first NUL character of text[0, length), which starts on a character
// boundary: a zero byte may also be the second or third byte of a character
// (group 0x14 may carry a UTF-16 unit as it is, DE 00 for the low surrogate of
// U+1F600, where LMBCS writers put F6 DE), and parting the text there would cut
// that character in two.
const char *FirstNulCharacter(const char *text, size_t length) {
  if (std::memchr(text, '\0', length) == nullptr) return nullptr;
  for (size_t at = 0; at < length; at += LmbcsCharLength(static_cast<uint8_t>(text[at])))
    if (text[at] == '\0') return text + at;
  return nullptr;
}

}  // namespace

bool LmbcsToNative(const char *text, size_t length, char *work, size_t workSize, NativeTextSink append,
                   void *context) {
  // The longest character: a surrogate pair, two LMBCS characters of three
  // bytes that a cut never parts.
  constexpr size_t kLongestCharacter = 6;
  const size_t room = workSize < 0xFFFF ? workSize : 0xFFFF;
  const size_t most = room > 0 ? (room - 1) / 3 : 0;  // the platform ends the translation with a NUL
  if (most < kLongestCharacter) return length == 0;
  size_t position = 0;
  while (position < length) {
    size_t take = LmbcsFitLength(text + position, length - position, most);
    // A character cut short by the end of the text (fewer bytes than the
    // longest character) goes as it is.
    if (take == 0) take = length - position;
    const char *nul = FirstNulCharacter(text + position, take);
    if (nul != nullptr) take = static_cast<size_t>(nul - (text + position));
    if (take > 0) {
      const uint16_t made = NotesTranslateToNative(NOTES_NATIVE_FROM_LMBCS, text + position,
                                                   static_cast<uint16_t>(take), work, static_cast<uint16_t>(room));
      if (!append(context, work, made)) return false;
    }
    position += take;
    if (nul != nullptr) {
      if (!append(context, "", 1)) return false;
      ++position;
    }
  }
  return true;
}

ZarnoStatus FlushOutput(XMLGenerationContext *context, uint32_t hold) {
  if (context == nullptr) return kStatusArgument;
  ZarnoStatus status = 0;
  if ((context->generalOptions & kGeneralTranslate) != 0) status = ProcessHTMLTranslation(context, hold);
  if (status == 0 && (context->encodingOptions & kEncodingAny) != 0) status = ProcessHTMLEncoding(context, hold);
  if (status == 0) status = ProcessHTMLOutput(context, hold);
  return status;
}

}  // namespace corvel
