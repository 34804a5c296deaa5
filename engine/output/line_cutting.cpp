// Cutting the processed output into lines of at most `maxLineLength`
// characters.
//
// A line is cut at its last break point: after ";" or ">", before "<", before
// a blank (a blank next to a ">" goes with the line), and in quoted-printable
// text after the marker that follows each escape of a multi-byte character.
// Quoted-printable lines end in a soft line break ("="), which the decoder
// removes, so the encoded text decodes to exactly what was written; an escape
// is never cut in two. Other text is never cut inside a word, an entity or a
// tag: without a break point in reach a line runs on to the next one, up to
// the 998 characters a MIME line may hold.
#include <cstring>
#include <memory>
#include <new>

#include "corvel/xml_generation.h"
#include "output_internal.h"

namespace {

constexpr size_t kNone = static_cast<size_t>(-1);
// Past the line limit, the scan goes on at most this far for the start of a
// new line after line feeds in the text.
constexpr size_t kScanReach = 1000;
// The longest line a MIME part may carry (RFC 5322), line end excluded.
constexpr size_t kLongestLine = 998;

struct LineEnd {
  char bytes[8] = {};
  size_t length = 0;
};

// Line ends asked for as NUL are written as NUL only where the text is
// handed over with its length (a stream, the ActOnText callback). A text kept
// for the caller is NUL-terminated, and a NUL inside it would end it at the
// first line: there a line feed stands for each.
bool NulLineEnds(const XMLGenerationContext *context) {
  if ((context->generalOptions & corvel::kGeneralNewlinesNUL) == 0 ||
      (context->generalOptions & corvel::kGeneralNewlinesCRLF) != 0) {
    return false;
  }
  return context->outputStream != nullptr ||
         ((context->generalOptions & corvel::kGeneralOutputToEvent) != 0 && context->actOnText != nullptr);
}

// The line end in the form of the text: CR LF (LF alone towards a stream), a
// NUL (a line feed in a NUL-terminated result), or nothing; UTF-16 text gets
// its characters two bytes wide.
LineEnd LineEndFor(const XMLGenerationContext *context, corvel::TextForm form) {
  LineEnd end;
  const char *ascii = "";
  size_t count = 0;
  if ((context->generalOptions & corvel::kGeneralNewlinesCRLF) != 0) {
    ascii = context->outputStream != nullptr ? "\n" : "\r\n";
    count = context->outputStream != nullptr ? 1 : 2;
  } else if ((context->generalOptions & corvel::kGeneralNewlinesNUL) != 0) {
    ascii = NulLineEnds(context) ? "" : "\n";
    count = 1;  // the NUL itself, or its line feed
  }
  bool wide = form == corvel::TextForm::kTranslated && context->charset == corvel::kCharsetUnicode;
  for (size_t i = 0; i < count; ++i) {
    end.bytes[end.length++] = ascii[i];
    if (wide) end.bytes[end.length++] = '\0';
  }
  return end;
}

constexpr uint8_t kCutInText = 0;
constexpr uint8_t kCutInTag = 1;
constexpr uint8_t kCutInDocumentType = 2;

bool IsAsciiLetter(int a) { return (a >= 'a' && a <= 'z') || (a >= 'A' && a <= 'Z'); }

// The ASCII value of the character at `at` (-1 for any other), and its size.
int AsciiAt(const XMLGenerationContext *context, corvel::TextForm form, const char *text, size_t length, size_t at,
            size_t *size) {
  int a = -1;
  *size = at < length ? corvel::OutputCharacter(context, form, text + at, length - at, &a) : 0;
  if (*size == 0) *size = 1;
  return a;
}

// Whether the characters at `at` spell `word` (ASCII letters in any case).
// A text that ends before the word does counts as spelling it: the rest may
// follow in the next piece.
bool SpellsAt(const XMLGenerationContext *context, corvel::TextForm form, const char *text, size_t length,
              size_t at, const char *word) {
  for (const char *w = word; *w != '\0'; ++w) {
    if (at >= length) return true;
    size_t n = 0;
    int a = AsciiAt(context, form, text, length, at, &n);
    if (a < 0 || (a | 0x20) != (*w | 0x20)) return false;
    at += n;
  }
  return true;
}

// Marks the places a line may not be cut: inside a quoted attribute value of
// a tag and anywhere inside the document type, whose public identifier a
// reader takes as written. noBreak[k] set: no cut between bytes k-1 and k.
// The state at the text's end is kept in the context for the next piece.
void MarkProtectedPlaces(XMLGenerationContext *context, corvel::TextForm form, const char *text, size_t length,
                         uint8_t *noBreak) {
  std::memset(noBreak, 0, length + 1);
  uint8_t markup = context->cutMarkup;
  char quote = context->cutQuote;
  size_t regionStart = 0;  // a region continued from the last piece starts here
  auto protect = [&](size_t from, size_t to) {
    for (size_t k = from + 1; k < to && k <= length; ++k) noBreak[k] = 1;
  };
  for (size_t at = 0; at < length;) {
    size_t n = 0;
    int a = AsciiAt(context, form, text, length, at, &n);
    if (markup == kCutInText) {
      if (a == '<') {
        size_t m = 0;
        // The writers escape a "<" of the text: a bare one, the piece's
        // last character included, opens markup.
        int next = at + n < length ? AsciiAt(context, form, text, length, at + n, &m) : 'x';
        if (next == '!' && SpellsAt(context, form, text, length, at + n + m, "--")) {
          // A comment: its text may hold quotes of its own.
        } else if (next == '!' && SpellsAt(context, form, text, length, at + n + m, "DOCTYPE")) {
          markup = kCutInDocumentType;
          regionStart = at;
        } else if (IsAsciiLetter(next) || next == '/' || next == '!' || next == '?') {
          markup = kCutInTag;
        }
      }
    } else if (quote != 0) {
      if (a == quote) {
        protect(regionStart, at + n);
        quote = 0;
      }
    } else if (a == '"' || a == '\'') {
      quote = static_cast<char>(a);
      if (markup == kCutInTag) regionStart = at;
    } else if (a == '>') {
      if (markup == kCutInDocumentType) protect(regionStart, at + n);
      markup = kCutInText;
    }
    at += n;
  }
  // A region still open at the end runs on into the next piece.
  if (markup == kCutInDocumentType || quote != 0) protect(regionStart, length + 1);
  context->cutMarkup = markup;
  context->cutQuote = quote;
}

}  // namespace

namespace corvel {

bool CutLines(XMLGenerationContext *context, TextForm form, const char *text, size_t length, TrackedText *out) {
  size_t maxLine = context->maxLineLength;
  if (maxLine == 0) return out->Append(text, length);
  bool qp = form == TextForm::kEncoded;
  // Room for the soft line break of quoted-printable text.
  size_t limit = qp ? (maxLine > 4 ? maxLine - 1 : 3) : maxLine;
  bool nulLines = !qp && NulLineEnds(context);
  LineEnd lineEnd = LineEndFor(context, form);
  bool wide = form == TextForm::kTranslated && context->charset == kCharsetUnicode;

  std::unique_ptr<uint8_t[]> noBreak(new (std::nothrow) uint8_t[length + 1]);
  if (noBreak == nullptr) return false;
  if (qp) {
    // Soft line breaks vanish when the text is decoded: any place will do.
    std::memset(noBreak.get(), 0, length + 1);
  } else {
    MarkProtectedPlaces(context, form, text, length, noBreak.get());
  }

  size_t column = context->openLineLength;
  size_t pos = 0;
  bool ok = true;
  while (pos < length && ok) {
    size_t j = pos;
    size_t col = column;
    size_t fromStart = 0;
    size_t lastBreak = kNone;
    size_t lastBlankBreak = kNone;
    int previous = -1;
    bool reachedLimit = false;

    // Break points around the character at j (of n bytes, ASCII value a).
    auto noteBreaks = [&](size_t at, size_t n, int a, size_t colBefore) {
      if (a == ';' || a == '>') {
        if (!noBreak[at + n]) lastBreak = at + n;
      } else if (a == '<' && at != pos) {
        if (!noBreak[at]) lastBreak = at;
      } else if (a == ' ' && at != pos && colBefore + 1 < maxLine) {
        if (noBreak[at]) return;
        lastBreak = at;
        int next = -1;
        if (at + n < length) OutputCharacter(context, form, text + at + n, length - at - n, &next);
        if ((previous == '>' || next == '>') && !noBreak[at + n]) lastBlankBreak = at + n;
      }
    };

    while (j < length) {
      if (col >= limit || fromStart >= maxLine + kScanReach) {
        reachedLimit = true;
        break;
      }
      if (qp && text[j] == '\0') {
        lastBreak = j + 1;  // an escape marker: not a character of the line
        ++j;
        continue;
      }
      int a = -1;
      size_t n = OutputCharacter(context, form, text + j, length - j, &a);
      if (a == '\n') col = 0;
      noteBreaks(j, n, a, col);
      previous = a;
      j += n;
      ++col;
      ++fromStart;
    }

    size_t cut = length;
    bool closed = false;
    if (reachedLimit) {
      closed = true;
      if (lastBlankBreak != kNone && lastBlankBreak > pos) {
        cut = lastBlankBreak;
      } else if (lastBreak != kNone && lastBreak > pos) {
        cut = lastBreak;
      } else if (qp) {
        cut = j;
        // Never cut an escape "=XX" in two.
        if (cut - pos > 1 && text[cut - 1] == '=') {
          cut -= 1;
        } else if (cut - pos > 2 && text[cut - 2] == '=') {
          cut -= 2;
        }
      } else {
        // No break point within the limit: run on to the next one.
        while (j < length && col < kLongestLine && (lastBreak == kNone || lastBreak <= pos)) {
          int a = -1;
          size_t n = OutputCharacter(context, form, text + j, length - j, &a);
          if (a == '\n') col = 0;
          noteBreaks(j, n, a, 0);
          previous = a;
          j += n;
          ++col;
        }
        if (lastBreak != kNone && lastBreak > pos) {
          cut = lastBreak;
        } else if (j >= length) {
          cut = length;
          closed = false;
        } else {
          cut = j;
        }
      }
    }

    // Copy the line, dropping escape markers and writing line feeds as NUL
    // where the options ask for it; count the characters of the open line.
    size_t lineColumn = column;
    for (size_t i = pos; i < cut && ok;) {
      if (qp && text[i] == '\0') {
        ++i;
        continue;
      }
      int a = -1;
      size_t n = OutputCharacter(context, form, text + i, cut - i, &a);
      if (nulLines && a == '\n') {
        ok = out->Append('\0') && (!wide || out->Append('\0'));
        lineColumn = 0;
      } else {
        ok = out->Append(text + i, n);
        lineColumn = a == '\n' ? 0 : lineColumn + 1;
      }
      i += n;
    }
    if (!ok) break;

    if (closed) {
      if (qp) ok = out->Append('=');
      if (ok) ok = out->Append(lineEnd.bytes, lineEnd.length);
      column = 0;
    } else {
      // The piece ends here, not the line. White space that ends encoded
      // text is escaped: a decoder may strip it when nothing follows.
      if (qp && !out->empty() && (out->back() == ' ' || out->back() == '\t')) {
        char last = out->back();
        out->Resize(out->size() - 1);
        ok = out->Append(last == ' ' ? "=20" : "=09", 3);
        lineColumn += 2;
      }
      column = lineColumn;
    }
    pos = cut;
  }
  context->openLineLength = column;
  return ok;
}

}  // namespace corvel
