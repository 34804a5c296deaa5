// Quoted-printable encoding (RFC 2045): of the output stage, and of the text
// bodies of MIME messages.
//
// The encoded text of the output stage is ASCII. After each escape of a
// multi-byte character a NUL byte marks a place where the line cutter may
// break the line; the cutter drops the markers, so they never leave the
// output stage.
#include "corvel/html_output_stage.h"
#include "foundation/text_characters.h"
#include "mime_internal.h"
#include "output_internal.h"

namespace {

// A byte that quoted-printable text holds as it is: printable ASCII but '=',
// the blank and the tab (the last two not at the end of a line).
bool IsLiteral(uint8_t byte) { return (byte >= '!' && byte <= '~' && byte != '=') || byte == ' ' || byte == '\t'; }

// "=" and the byte's two upper-case hexadecimal digits, written at `at`,
// which has room for three; returns the end.
char *PutEscape(char *at, uint8_t byte) {
  *at = '=';
  return corvel::PutHexByte(at + 1, byte, true);
}

bool AppendEscape(corvel::TrackedText *out, uint8_t byte) {
  char escape[3];
  return out->Append(escape, static_cast<size_t>(PutEscape(escape, byte) - escape));
}

}  // namespace

ZarnoStatus ProcessHTMLEncoding(XMLGenerationContext *context, uint32_t /*last*/) {
  if (context == nullptr || context->outputBuffer == nullptr) return corvel::kStatusArgument;
  size_t end = corvel::OutputSize(context);
  size_t start = context->encodedLength;
  if (start < context->processedLength) start = context->processedLength;
  if ((context->encodingOptions & corvel::kEncodingQuotedPrintable) == 0 || start >= end) {
    context->encodedLength = end;
    context->outputLength = end;
    return 0;
  }
  corvel::TextForm form = (context->generalOptions & corvel::kGeneralTranslate) != 0 &&
                                  context->translatedLength >= end
                              ? corvel::TextForm::kTranslated
                              : corvel::TextForm::kLmbcs;
  bool toStream = context->outputStream != nullptr;
  corvel::TrackedText encoded(context->session);
  if (!encoded.Reserve((end - start) * 3 + 16)) return corvel::NoteOutputFailure(context, corvel::kStatusNoMemory);
  const char *text = context->outputBuffer;
  bool ok = true;
  for (size_t i = start; i < end && ok;) {
    size_t n = corvel::OutputCharacter(context, form, text + i, end - i, nullptr);
    if (n > 1) {
      for (size_t k = 0; k < n && ok; ++k) ok = AppendEscape(&encoded, static_cast<uint8_t>(text[i + k])) &&
                                             encoded.Append('\0');
    } else {
      uint8_t byte = static_cast<uint8_t>(text[i]);
      if (IsLiteral(byte)) {
        ok = encoded.Append(static_cast<char>(byte));
      } else if (byte == 0) {
        // A NUL in the text is a line break of the platform's text.
        ok = toStream ? AppendEscape(&encoded, 0x0A) : AppendEscape(&encoded, 0x0D) && AppendEscape(&encoded, 0x0A);
      } else {
        ok = AppendEscape(&encoded, byte);
      }
    }
    i += n;
  }
  if (!ok) return corvel::NoteOutputFailure(context, corvel::kStatusNoMemory);
  if (encoded.size() > end - start && !corvel::ReserveOutput(context, encoded.size() - (end - start)))
    return corvel::NoteOutputFailure(context, corvel::kStatusNoMemory);
  corvel::TruncateOutput(context, start);
  corvel::AppendOutput(context, encoded.data(), encoded.size());
  size_t now = corvel::OutputSize(context);
  if (context->translatedLength >= start) context->translatedLength = now;
  context->encodedLength = now;
  context->outputLength = now;
  return 0;
}

namespace corvel {

std::string QuotedPrintableLines(const std::string &text) {
  std::string out;
  size_t column = 0;
  auto put = [&](const char *piece, size_t length) {
    if (column + length > 75) {
      out += "=\r\n";
      column = 0;
    }
    out.append(piece, length);
    column += length;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<uint8_t>(text[i]);
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      out += "\r\n";
      column = 0;
      ++i;
      continue;
    }
    if (c == '\n') {
      out += "\r\n";
      column = 0;
      continue;
    }
    const bool lineEnd = i + 1 == text.size() || text[i + 1] == '\r' || text[i + 1] == '\n';
    if (IsLiteral(c) && !(lineEnd && (c == ' ' || c == '\t'))) {
      put(&text[i], 1);
    } else {
      char escape[3];
      put(escape, static_cast<size_t>(PutEscape(escape, c) - escape));
    }
  }
  return out;
}

}  // namespace corvel
