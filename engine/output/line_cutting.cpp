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

// The line end in the form of the text: CR LF (LF alone towards a stream), a
// NUL, or nothing; UTF-16 text gets its characters two bytes wide.
LineEnd LineEndFor(const XMLGenerationContext *context, corvel::TextForm form) {
  LineEnd end;
  const char *ascii = "";
  size_t count = 0;
  if ((context->generalOptions & corvel::kGeneralNewlinesCRLF) != 0) {
    ascii = context->outputStream != nullptr ? "\n" : "\r\n";
    count = context->outputStream != nullptr ? 1 : 2;
  } else if ((context->generalOptions & corvel::kGeneralNewlinesNUL) != 0) {
    ascii = "";
    count = 1;  // the NUL itself
  }
  bool wide = form == corvel::TextForm::kTranslated && context->charset == corvel::kCharsetUnicode;
  for (size_t i = 0; i < count; ++i) {
    end.bytes[end.length++] = ascii[i];
    if (wide) end.bytes[end.length++] = '\0';
  }
  return end;
}

}  // namespace

namespace corvel {

bool CutLines(XMLGenerationContext *context, TextForm form, const char *text, size_t length, TrackedText *out) {
  size_t maxLine = context->maxLineLength;
  if (maxLine == 0) return out->Append(text, length);
  bool qp = form == TextForm::kEncoded;
  // Room for the soft line break of quoted-printable text.
  size_t limit = qp ? (maxLine > 4 ? maxLine - 1 : 3) : maxLine;
  bool nulLines = !qp && (context->generalOptions & kGeneralNewlinesNUL) != 0 &&
                  (context->generalOptions & kGeneralNewlinesCRLF) == 0;
  LineEnd lineEnd = LineEndFor(context, form);
  bool wide = form == TextForm::kTranslated && context->charset == kCharsetUnicode;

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
        lastBreak = at + n;
      } else if (a == '<' && at != pos) {
        lastBreak = at;
      } else if (a == ' ' && at != pos && colBefore + 1 < maxLine) {
        lastBreak = at;
        int next = -1;
        if (at + n < length) OutputCharacter(context, form, text + at + n, length - at - n, &next);
        if (previous == '>' || next == '>') lastBlankBreak = at + n;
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
