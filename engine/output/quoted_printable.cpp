// Quoted-printable encoding of the output.
//
// The encoded text is ASCII. After each escape of a multi-byte character a NUL
// byte marks a place where the line cutter may break the line; the cutter
// drops the markers, so they never leave the output stage.
#include "corvel/html_output_stage.h"
#include "output_internal.h"

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

bool AppendEscape(corvel::TrackedText *out, uint8_t byte) {
  char escape[3] = {'=', kHexDigits[byte >> 4], kHexDigits[byte & 0x0F]};
  return out->Append(escape, 3);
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
      if ((byte >= '!' && byte <= '<') || (byte >= '>' && byte <= '~') || byte == '\t' || byte == ' ') {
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
