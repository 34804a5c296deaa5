// Tokens of the formula language.
#include "formula_ast.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace standin::formula {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// Names start with an ASCII letter, '_' or '$', and continue with those or digits, so "a1" is one
// name but "1a" lexes as the number 1 followed by the name "a".
bool IsNameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$'; }
bool IsNameChar(char c) { return IsNameStart(c) || IsDigit(c); }

// Records a syntax error covering length bytes from offset and always returns false, so callers
// can write "return Fail(...)".
bool Fail(CompileError *error, size_t offset, size_t length) {
  error->status = NOTES_ERR_FORMULA_SYNTAX;
  error->offset = static_cast<uint32_t>(offset);
  error->length = static_cast<uint32_t>(length);
  return false;
}

}  // namespace

// Returns how many bytes the character beginning with this lead byte occupies: 2 or 3 for the lead
// bytes listed, 1 for every other byte, including all printable ASCII.
size_t CharLength(unsigned char lead) {
  if ((lead >= 0x01 && lead <= 0x06) || lead == 0x08 || lead == 0x0B || lead == 0x0F) return 2;
  if (lead >= 0x10 && lead <= 0x14) return 3;
  return 1;
}

// Collects the byte offset at which each character begins, stepping by CharLength. A multibyte
// character cut short at the end of text still gets its start listed.
std::vector<size_t> CharStarts(std::string_view text) {
  std::vector<size_t> starts;
  for (size_t i = 0; i < text.size(); i += CharLength(static_cast<unsigned char>(text[i]))) starts.push_back(i);
  return starts;
}

// Lowers only 'A' to 'Z'. All other bytes, including those of multibyte characters, are copied
// unchanged.
std::string AsciiLower(std::string_view text) {
  std::string lower(text);
  for (char &c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

// Appends tokens with byte offsets into source. On success the last token is always End, placed
// after any trailing whitespace; the parser's Peek relies on that. On failure it returns false
// with error set, and tokens may hold a partial list.
bool Tokenize(std::string_view source, std::vector<Token> *tokens, CompileError *error) {
  size_t i = 0;
  const size_t n = source.size();
  while (true) {
    // This whitespace set is the same one IsBlank accepts.
    while (i < n && (source[i] == ' ' || source[i] == '\t' || source[i] == '\r' || source[i] == '\n' ||
                     source[i] == '\f' || source[i] == '\v'))
      ++i;
    Token token;
    token.offset = static_cast<uint32_t>(i);
    if (i == n) {
      token.kind = Tok::End;
      tokens->push_back(std::move(token));
      return true;
    }
    const char c = source[i];
    size_t end = i + 1;
    if (c == '"') {
      // Backslash takes the next byte literally (\" and \\ in practice).
      std::string text;
      size_t j = i + 1;
      while (j < n && source[j] != '"') {
        if (source[j] == '\\') {
          if (j + 1 >= n) break;
          ++j;
        }
        text.push_back(source[j]);
        ++j;
      }
      // Running off the end without a closing quote reports the span from the opening quote to the
      // end of the source.
      if (j >= n) return Fail(error, i, n - i);
      token.kind = Tok::Text;
      token.text = std::move(text);
      end = j + 1;
    } else if (c == '{' || c == '[') {
      const char close = c == '{' ? '}' : ']';
      size_t j = source.find(close, i + 1);
      if (j == std::string_view::npos) return Fail(error, i, n - i);
      token.kind = c == '{' ? Tok::Text : Tok::Keyword;
      token.text = std::string(source.substr(i + 1, j - i - 1));
      end = j + 1;
    } else if (IsDigit(c) || (c == '.' && i + 1 < n && IsDigit(source[i + 1]))) {
      size_t j = i;
      while (j < n && IsDigit(source[j])) ++j;
      if (j < n && source[j] == '.') {
        ++j;
        while (j < n && IsDigit(source[j])) ++j;
      }
      // The exponent is taken only when digits follow it, optionally after a sign. For "2e" the
      // number is 2 and "e" is lexed as a name.
      if (j < n && (source[j] == 'e' || source[j] == 'E')) {
        size_t k = j + 1;
        if (k < n && (source[k] == '+' || source[k] == '-')) ++k;
        if (k < n && IsDigit(source[k])) {
          while (k < n && IsDigit(source[k])) ++k;
          j = k;
        }
      }
      double number = 0;
      auto [ptr, ec] = std::from_chars(source.data() + i, source.data() + j, number);
      // The whole scanned span must convert to a finite double, so "1e999" fails over the full
      // literal.
      if (ec != std::errc() || ptr != source.data() + j || !std::isfinite(number)) return Fail(error, i, j - i);
      token.kind = Tok::Number;
      token.number = number;
      end = j;
    } else if (IsNameStart(c)) {
      size_t j = i + 1;
      while (j < n && IsNameChar(source[j])) ++j;
      token.kind = Tok::Name;
      token.text = std::string(source.substr(i, j - i));
      end = j;
    } else if (c == '@') {
      size_t j = i + 1;
      while (j < n && IsNameChar(source[j])) ++j;
      // A bare '@' with no name characters after it is a one-byte error. The function token's text
      // excludes the '@'.
      if (j == i + 1) return Fail(error, i, 1);
      token.kind = Tok::Function;
      token.text = std::string(source.substr(i + 1, j - i - 1));
      end = j;
    } else {
      // Past the end, next is '\0', so no two-character operator can match there.
      const char next = i + 1 < n ? source[i + 1] : '\0';
      switch (c) {
        case '(': token.kind = Tok::LParen; break;
        case ')': token.kind = Tok::RParen; break;
        case ';': token.kind = Tok::Semicolon; break;
        case ':':
          if (next == '=') {
            token.kind = Tok::Assign;
            end = i + 2;
          } else {
            token.kind = Tok::Colon;
          }
          break;
        case '+': token.kind = Tok::Plus; break;
        case '-': token.kind = Tok::Minus; break;
        case '*': token.kind = Tok::Star; break;
        case '/': token.kind = Tok::Slash; break;
        case '=': token.kind = Tok::Eq; break;
        case '!':
          if (next == '=') {
            token.kind = Tok::Ne;
            end = i + 2;
          } else {
            token.kind = Tok::Not;
          }
          break;
        case '<':
          if (next == '=') {
            token.kind = Tok::Le;
            end = i + 2;
          } else if (next == '>') {
            token.kind = Tok::Ne;
            end = i + 2;
          } else {
            token.kind = Tok::Lt;
          }
          break;
        case '>':
          if (next == '=') {
            token.kind = Tok::Ge;
            end = i + 2;
          } else {
            token.kind = Tok::Gt;
          }
          break;
        case '&': token.kind = Tok::And; break;
        case '|': token.kind = Tok::Or; break;
        default: {
          size_t length = CharLength(static_cast<unsigned char>(c));
          // An unknown character is reported over its full CharLength, clamped to the bytes that
          // remain.
          return Fail(error, i, length < n - i ? length : n - i);
        }
      }
    }
    // length spans every source byte of the token, including quotes, braces and the '@'.
    token.length = static_cast<uint32_t>(end - i);
    tokens->push_back(std::move(token));
    i = end;
  }
}

}  // namespace standin::formula
