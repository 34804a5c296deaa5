#include "import/html_input_filter.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "foundation/format_text.h"
#include "import/ascii_text.h"

namespace corvel {

namespace {

enum ElementFlags : uint8_t {
  kFlagInline = 1,     // phrasing element: passed over when a sibling start closes its block
  kFlagPre = 2,        // line ends inside stay line ends
  kFlagBoundary = 4,   // table or cell: the parser forgets inline elements opened inside it
  kFlagFont = 8,
  kFlagVoid = 16,      // never has content
  kFlagRawText = 32,   // script and style: content is text up to the end tag
  kFlagCloser = 64,    // a start tag that can end an open element (see StartCloses)
};

bool NameIn(const char *name, const char *const *list) {
  for (; *list != nullptr; ++list) {
    if (std::strcmp(name, *list) == 0) return true;
  }
  return false;
}

// One past the last code point: a reference to it or beyond is no character.
constexpr uint32_t kCodeSpaceEnd = 0x110000;

// The flags of one element name, from the lists below.
uint8_t FlagsOfName(const char *name) {
  static const char *const kVoid[] = {"area",  "base",    "basefont", "bgsound", "br",    "col",
                                      "command", "embed", "frame",    "hr",      "image", "img",
                                      "input", "isindex", "keygen",   "link",    "meta",  "nextid",
                                      "param", "source",  "spacer",   "track",   "wbr",   nullptr};
  static const char *const kInline[] = {"a",   "abbr", "acronym", "b",      "bdi",    "bdo",  "big",  "blink",
                                        "cite", "code", "data",   "del",    "dfn",    "em",   "font", "i",
                                        "ins", "kbd",  "label",   "mark",   "nobr",   "q",    "rb",   "rp",
                                        "rt",  "rtc",  "ruby",    "s",      "samp",   "small", "span", "strike",
                                        "strong", "sub", "sup",   "time",   "tt",     "u",    "var",  nullptr};
  static const char *const kPre[] = {"pre", "listing", "xmp", "plaintext", "textarea", nullptr};
  static const char *const kBoundary[] = {"td", "th", "table", "caption", nullptr};
  static const char *const kCloser[] = {"p",  "li", "option", "a",     "dt",    "dd",    "optgroup",
                                        "td", "th", "tr",     "thead", "tbody", "tfoot", nullptr};
  uint8_t flags = 0;
  if (NameIn(name, kVoid)) flags |= kFlagVoid;
  if (std::strcmp(name, "script") == 0 || std::strcmp(name, "style") == 0) flags |= kFlagRawText;
  if (NameIn(name, kInline)) flags |= kFlagInline;
  if (NameIn(name, kPre)) flags |= kFlagPre;
  if (NameIn(name, kBoundary)) flags |= kFlagBoundary;
  if (std::strcmp(name, "font") == 0) flags |= kFlagFont;
  if (NameIn(name, kCloser)) flags |= kFlagCloser;
  return flags;
}

// A name of up to 15 bytes as two words, zero past its end: names compare
// by their words (ClassifyElement runs for every start tag).
struct NameKey {
  uint64_t words[2];
  bool operator<(const NameKey &other) const {
    return words[0] != other.words[0] ? words[0] < other.words[0] : words[1] < other.words[1];
  }
  bool operator==(const NameKey &other) const = default;
};

// False when the name is too long for a key.
bool KeyOfName(const char *name, NameKey *key) {
  const size_t length = std::strlen(name);
  if (length >= sizeof key->words) return false;
  char bytes[sizeof key->words] = {};
  std::memcpy(bytes, name, length);
  std::memcpy(key->words, bytes, sizeof bytes);
  return true;
}

// The names that have flags, each with its flags, in key order; built once.
struct NamedFlags {
  NameKey key;
  uint8_t flags;
};

const std::vector<NamedFlags> &FlaggedNames() {
  static const std::vector<NamedFlags> table = [] {
    static const char *const kNames[] = {
        "area", "base", "basefont", "bgsound", "br", "col", "command", "embed", "frame", "hr", "image", "img",
        "input", "isindex", "keygen", "link", "meta", "nextid", "param", "source", "spacer", "track", "wbr",
        "a", "abbr", "acronym", "b", "bdi", "bdo", "big", "blink", "cite", "code", "data", "del", "dfn", "em",
        "font", "i", "ins", "kbd", "label", "mark", "nobr", "q", "rb", "rp", "rt", "rtc", "ruby", "s", "samp",
        "small", "span", "strike", "strong", "sub", "sup", "time", "tt", "u", "var", "pre", "listing", "xmp",
        "plaintext", "textarea", "td", "th", "table", "caption", "script", "style", "p", "li", "option", "dt",
        "dd", "optgroup", "tr", "thead", "tbody", "tfoot"};
    std::vector<NamedFlags> built;
    for (const char *name : kNames) {
      NamedFlags entry{};
      KeyOfName(name, &entry.key);
      entry.flags = FlagsOfName(name);
      built.push_back(entry);
    }
    std::sort(built.begin(), built.end(), [](const NamedFlags &a, const NamedFlags &b) { return a.key < b.key; });
    built.erase(std::unique(built.begin(), built.end(),
                            [](const NamedFlags &a, const NamedFlags &b) { return a.key == b.key; }),
                built.end());
    return built;
  }();
  return table;
}

// Void and raw-text elements exist only in HTML.
uint8_t ClassifyElement(const char *name, bool xmlInput) {
  const std::vector<NamedFlags> &table = FlaggedNames();
  NameKey key;
  if (!KeyOfName(name, &key)) return 0;
  auto found = std::lower_bound(table.begin(), table.end(), key,
                                [](const NamedFlags &entry, const NameKey &wanted) { return entry.key < wanted; });
  if (found == table.end() || !(found->key == key)) return 0;
  uint8_t flags = found->flags;
  if (xmlInput) flags = static_cast<uint8_t>(flags & ~(kFlagVoid | kFlagRawText));
  return flags;
}

// True when a start tag of newName ends an open element openName that
// stands above it with only phrasing elements in between (a new paragraph
// ends the paragraph, a new cell the cell, and so on).
bool StartCloses(const char *newName, const char *openName) {
  auto is = [](const char *a, const char *b) { return std::strcmp(a, b) == 0; };
  if (is(newName, "p") || is(newName, "li") || is(newName, "option") || is(newName, "a")) {
    return is(openName, newName);
  }
  if (is(newName, "dt") || is(newName, "dd")) return is(openName, "dt") || is(openName, "dd");
  if (is(newName, "optgroup")) return is(openName, "optgroup") || is(openName, "option");
  if (is(newName, "td") || is(newName, "th")) return is(openName, "td") || is(openName, "th");
  if (is(newName, "tr")) return is(openName, "tr") || is(openName, "td") || is(openName, "th");
  if (is(newName, "thead") || is(newName, "tbody") || is(newName, "tfoot")) {
    return is(openName, "thead") || is(openName, "tbody") || is(openName, "tfoot") || is(openName, "tr") ||
           is(openName, "td") || is(openName, "th");
  }
  return false;
}

struct EntityRow {
  const char *name;
  uint32_t code;
  const char *lmbcs;
  size_t lmbcsLength;
};

const EntityRow kEntities[] = {
#include "html_entities.inc"
};

bool LookUpEntity(const char *name, uint32_t *code) {
  for (const EntityRow *row = kEntities; row->name != nullptr; ++row) {
    if (std::strcmp(row->name, name) == 0) {
      *code = row->code;
      return true;
    }
  }
  return false;
}

bool IsNameStart(uint32_t code, bool xmlInput) {
  if (code < 0x80) return AsciiIsAlpha(static_cast<int>(code)) || (xmlInput && (code == '_' || code == ':'));
  return xmlInput && code != kFilterEndCode;
}

// The parser's blanks: they end names and unquoted values.
bool IsParserBlank(uint32_t code) {
  return code == ' ' || code == '\t' || code == '\f' || code == '\r' || code == '\n';
}

bool IsQuote(uint32_t code) { return code == '"' || code == '\''; }

bool IsNameChar(uint32_t code, bool xmlInput) {
  if (code < 0x80) {
    int c = static_cast<int>(code);
    return AsciiIsAlnum(c) || c == '-' || c == '.' || c == '_' || c == ':';
  }
  return xmlInput && code != kFilterEndCode;
}

// The name cut to 15 bytes, the rest of target zero, so that two short
// names compare as whole arrays (SameShortName).
void CopyShortName(char (&target)[16], const char *name) {
  size_t n = std::strlen(name);
  if (n > sizeof target - 1) n = sizeof target - 1;
  std::memset(target, 0, sizeof target);
  std::memcpy(target, name, n);
}

bool SameShortName(const char (&a)[16], const char (&b)[16]) { return std::memcmp(a, b, sizeof a) == 0; }

constexpr char kShortTable[16] = "table";

}  // namespace

HTMLInputFilter::HTMLInputFilter(const HTMLInputSource &source, HTMLCharEncoding encoding, bool xmlInput)
    : source_(source), encoding_(encoding), xmlInput_(xmlInput) {}

// ---- Input side -------------------------------------------------------------

int HTMLInputFilter::ReadSourceByte() {
  if (pendingSourceByte_ != -2) {
    int byte = pendingSourceByte_;
    pendingSourceByte_ = -2;
    return byte;
  }
  if (blockAt_ < blockLength_) return block_[blockAt_++];
  if (sourceEnded_) return -1;
  if (source_.nextBlock != nullptr) {
    blockAt_ = 0;
    blockLength_ = source_.nextBlock(source_.context, &block_);
    if (blockLength_ == 0 || block_ == nullptr) {
      blockLength_ = 0;
      sourceEnded_ = true;
      return -1;
    }
    return block_[blockAt_++];
  }
  if (source_.nextByte == nullptr) return -1;
  int byte = source_.nextByte(source_.context);
  if (byte < 0) {
    sourceEnded_ = true;
    return -1;
  }
  return byte & 0xFF;
}

bool HTMLInputFilter::DecodeNext(Unit *unit) {
  int byte = ReadSourceByte();
  if (byte < 0) return false;
  unit->bytes[0] = static_cast<uint8_t>(byte);
  unit->length = 1;
  if (encoding_ == HTMLCharEncoding::kUtf8) {
    if (byte < 0x80) {
      unit->code = static_cast<uint32_t>(byte);
      return true;
    }
    int need = 0;
    int low = 0x80;
    int high = 0xBF;
    uint32_t code = 0;
    if (byte >= 0xC2 && byte <= 0xDF) {
      need = 1;
      code = static_cast<uint32_t>(byte & 0x1F);
    } else if (byte >= 0xE0 && byte <= 0xEF) {
      need = 2;
      code = static_cast<uint32_t>(byte & 0x0F);
      if (byte == 0xE0) low = 0xA0;
      if (byte == 0xED) high = 0x9F;  // no surrogates
    } else if (byte >= 0xF0 && byte <= 0xF4) {
      need = 3;
      code = static_cast<uint32_t>(byte & 0x07);
      if (byte == 0xF0) low = 0x90;
      if (byte == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    }
    bool valid = need > 0;
    for (int i = 0; valid && i < need; ++i) {
      int next = ReadSourceByte();
      if (next < 0 || next < low || next > high) {
        // The byte that broke the sequence starts the next character.
        if (next >= 0) pendingSourceByte_ = next;
        valid = false;
        break;
      }
      unit->bytes[unit->length++] = static_cast<uint8_t>(next);
      code = (code << 6) | static_cast<uint32_t>(next & 0x3F);
      low = 0x80;
      high = 0xBF;
    }
    if (!valid) {
      unit->bytes[0] = 0xEF;
      unit->bytes[1] = 0xBF;
      unit->bytes[2] = 0xBD;
      unit->length = 3;
      code = 0xFFFD;
    }
    unit->code = code;
    return true;
  }
  if (encoding_ == HTMLCharEncoding::kIso2022) {
    // Escape sequences switch between ASCII and two-byte text; only ASCII
    // bytes can be markup. The parser decodes the same way.
    unit->code = kOther;
    if (byte == 27) {
      iso2022State_ = 1;
      return true;
    }
    switch (iso2022State_) {
      case 1:
        iso2022State_ = byte == '$' ? 2 : (byte == '(' ? 4 : 0);
        break;
      case 2:
        iso2022State_ = byte == '(' ? 3 : 5;
        break;
      case 3:
        iso2022State_ = 5;
        break;
      case 4:
        iso2022State_ = 0;
        break;
      case 5:
        break;
      default:
        if (byte < 0x80) unit->code = static_cast<uint32_t>(byte);
        break;
    }
    return true;
  }
  unit->code = byte < 0x80 ? static_cast<uint32_t>(byte) : kOther;
  return true;
}

const HTMLInputFilter::Unit *HTMLInputFilter::PeekDecoding(size_t offset) {
  if (offset >= kLookahead) return nullptr;
  // An ASCII byte is a character of its own in every encoding but ISO-2022,
  // which keeps a shift state.
  const bool asciiStandsAlone = encoding_ != HTMLCharEncoding::kIso2022;
  while (lookCount_ <= offset) {
    Unit &unit = lookahead_[(lookStart_ + lookCount_) % kLookahead];
    if (asciiStandsAlone && pendingSourceByte_ == -2 && blockAt_ < blockLength_ && block_[blockAt_] < 0x80) {
      const uint8_t byte = block_[blockAt_++];
      unit.code = byte;
      unit.bytes[0] = byte;
      unit.length = 1;
    } else if (!DecodeNext(&unit)) {
      return nullptr;
    }
    ++lookCount_;
  }
  return &lookahead_[(lookStart_ + offset) % kLookahead];
}

void HTMLInputFilter::Consume(size_t count) {
  if (count > lookCount_) count = lookCount_;
  lookStart_ = (lookStart_ + count) % kLookahead;
  lookCount_ -= count;
}

// ---- Output side ------------------------------------------------------------

void HTMLInputFilter::EmitLonger(const Unit &unit) {
  if (unit.code == kInlineLeadingBlank) {
    EmitText("&#xFFFD;");
    return;
  }
  for (uint8_t i = 0; i < unit.length; ++i) EmitByte(unit.bytes[i]);
}

void HTMLInputFilter::EmitText(const char *text) {
  for (; *text != '\0'; ++text) EmitByte(static_cast<uint8_t>(*text));
}

int HTMLInputFilter::GetByteRefilling() {
  if (pushbackCount_ > 0) return pushback_[--pushbackCount_];
  while (outHead_ == outTail_) {
    outHead_ = 0;
    outTail_ = 0;
    if (!Step()) return -1;
  }
  return out_[outHead_++];
}

void HTMLInputFilter::UngetByte(uint8_t byte) {
  if (pushbackCount_ < sizeof pushback_) pushback_[pushbackCount_++] = byte;
}

bool HTMLInputFilter::AtEndRefilling() {
  if (pushbackCount_ > 0 || outHead_ < outTail_) return false;
  while (outHead_ == outTail_) {
    outHead_ = 0;
    outTail_ = 0;
    if (!Step()) return true;
  }
  return false;
}

// ---- Lexer ------------------------------------------------------------------

bool HTMLInputFilter::CopyPlainText() {
  // Only where a byte is a character of its own that the lexer passes on
  // unchanged: ASCII in UTF-8 input, every byte in the single-byte
  // encodings; ISO-2022 input keeps a shift state and takes the long way.
  if (encoding_ == HTMLCharEncoding::kIso2022) return false;
  const bool singleByte = encoding_ != HTMLCharEncoding::kUtf8;
  const uint8_t *from = block_ + blockAt_;
  size_t available = blockLength_ - blockAt_;
  size_t room = sizeof out_ - outTail_;
  size_t limit = available < room ? available : room;
  size_t n = 0;
  switch (state_) {
    case State::kContent:
      // Up to a line end, a reference or a tag.
      for (; n < limit; ++n) {
        uint8_t byte = from[n];
        if (byte == '\r' || byte == '\n' || byte == '&' || byte == '<' || (byte >= 0x80 && !singleByte)) break;
      }
      break;
    case State::kTag:
      // Names and unquoted values, and the blanks between them, up to
      // anything StepTag treats apart and up to a name that StepTag leaves
      // out.
      if (tagNameGoesOn_) return false;
      for (; n < limit; ++n) {
        uint8_t byte = from[n];
        if (byte == '>' || byte == '/' || byte == '<' || byte == '\r' || byte == '\n' || byte == '=' ||
            byte == '"' || byte == '\'' || byte == '&' || (byte >= 0x80 && !singleByte)) {
          break;
        }
        if (tagIsEnd_) continue;
        if (attributes_ >= kMaxAttributes && BeginsName(byte)) break;
        TakeAttributeCharacter(byte);
      }
      break;
    case State::kQuotedValue:
      // Up to the closing quote, markup characters, a carriage return or a
      // reference.
      for (; n < limit; ++n) {
        uint8_t byte = from[n];
        if (byte == static_cast<uint8_t>(quote_) || byte == '<' || byte == '>' || byte == '\r' || byte == '&' ||
            (byte >= 0x80 && !singleByte)) {
          break;
        }
      }
      break;
    default:
      return false;
  }
  if (n == 0) return false;
  std::memcpy(out_ + outTail_, from, n);
  outTail_ += n;
  blockAt_ += n;
  return true;
}

bool HTMLInputFilter::Step() {
  if (lookCount_ == 0 && pendingSourceByte_ == -2 && !muted_ && blockAt_ < blockLength_ && CopyPlainText()) {
    return true;
  }
  if (Peek(0) == nullptr) return false;
  switch (state_) {
    case State::kContent:
      StepContent();
      break;
    case State::kTag:
      StepTag();
      break;
    case State::kQuotedValue:
      StepQuotedValue();
      break;
    case State::kComment:
      StepComment();
      break;
    case State::kDeclaration:
      StepDeclaration();
      break;
    case State::kRawText:
      StepRawText();
      break;
  }
  return true;
}

void HTMLInputFilter::EmitLineEnd() { EmitByte(preDepth_ > 0 ? '\n' : ' '); }

void HTMLInputFilter::ConsumeLineEnd(uint32_t code) { Consume((code == '\r' && PeekCode(1) == '\n') ? 2 : 1); }

void HTMLInputFilter::StepContent() {
  const Unit *unit = Peek(0);
  uint32_t code = unit->code;
  if (code == '\r' || code == '\n') {
    ConsumeLineEnd(code);
    EmitLineEnd();
  } else if (code == '&') {
    HandleEntity(true);
  } else if (code == '<') {
    HandleLessThan();
  } else {
    // Plain text up to the next line end, reference or tag goes out in one
    // step, as far as the output has room for a whole character.
    do {
      Emit(*unit);
      Consume(1);
      if (outTail_ + sizeof unit->bytes > sizeof out_ || (unit = Peek(0)) == nullptr) break;
      code = unit->code;
    } while (code != '\r' && code != '\n' && code != '&' && code != '<');
  }
}

void HTMLInputFilter::HandleEntity(bool inContent) {
  uint32_t first = PeekCode(1);
  if (first < 0x80 && AsciiIsAlpha(static_cast<int>(first))) {
    // A named reference resolves through the entity table of this system
    // (HTML 4.01, "nbsp" standing for the blank 32) and reaches the parser as
    // a numeric reference; a name the table lacks stays text.
    char name[kMaxEntityName + 1];
    size_t length = 0;
    for (uint32_t c = first; c < 0x80 && AsciiIsAlnum(static_cast<int>(c)) && length < kMaxEntityName;
         c = PeekCode(1 + length)) {
      name[length++] = static_cast<char>(c);
    }
    name[length] = '\0';
    uint32_t code = 0;
    uint32_t after = PeekCode(1 + length);
    // In a value, "&copy=1" is a query parameter of a URL, not a reference
    // without its semicolon (browsers read it the same way).
    bool queryParameter = !inContent && after == '=';
    if (!queryParameter && LookUpEntity(name, &code)) {
      Consume(1 + length + (after == ';' ? 1 : 0));
      if (inContent && code == ' ' && preDepth_ == 0 && emitted_ == inlineOpenedAt_ && BlankFollows())
        code = kInlineLeadingBlank;
      char reference[16];
      std::snprintf(reference, sizeof reference, "&#%" PRIu32 ";", code);
      EmitText(reference);
    } else {
      Consume(1);
      EmitText("&amp;");
    }
    return;
  }
  if (first == '#') {
    const bool hex = PeekCode(2) == 'x' || PeekCode(2) == 'X';
    size_t i = hex ? 3 : 2;
    uint32_t value = 0;
    size_t digits = 0;
    for (int digit; (digit = DigitValue(PeekCode(i), hex)) >= 0; ++i, ++digits) {
      if (value < kCodeSpaceEnd) value = value * (hex ? 16 : 10) + static_cast<uint32_t>(digit);
    }
    if (digits > 0 && i >= kLookahead) {
      // Digits past the look-ahead: no page writes such a reference, and
      // the parser would read its value modulo 2^32. It goes whole, as
      // U+FFFD.
      Consume(i);
      while (DigitValue(PeekCode(0), hex) >= 0) Consume(1);
      if (PeekCode(0) == ';') Consume(1);
      EmitText("&#xFFFD;");
      return;
    }
    bool blankHere = inContent && (encoding_ == HTMLCharEncoding::kRaw || encoding_ == HTMLCharEncoding::kAscii ||
                                   encoding_ == HTMLCharEncoding::kLatin1 || preDepth_ > 0);
    if (digits > 0 && value == 160 && blankHere) {
      Consume(PeekCode(i) == ';' ? i + 1 : i);
      EmitByte(' ');
      return;
    }
    if (digits > 0 && (value == 0 || value >= kCodeSpaceEnd || (inContent && value == kInlineLeadingBlank))) {
      // The parser would put a NUL into the text, or end an attribute value
      // there (its value wraps at 2^32, so 2^32 is a NUL too); like every
      // invalid character it becomes U+FFFD, as HTML parsers read it. So
      // does, in content, the noncharacter the filter gives leading blanks
      // of phrasing elements.
      Consume(PeekCode(i) == ';' ? i + 1 : i);
      EmitText("&#xFFFD;");
      return;
    }
  }
  EmitByte('&');
  Consume(1);
}

void HTMLInputFilter::MarkRowWithoutCell(const char *name, bool end) {
  // Every name that matters here starts with "t".
  if (xmlInput_ || name[0] != 't') return;
  const bool cell = !end && (std::strcmp(name, "td") == 0 || std::strcmp(name, "th") == 0);
  const bool row = std::strcmp(name, "tr") == 0;
  const bool closesRow = row || std::strcmp(name, "tbody") == 0 || std::strcmp(name, "thead") == 0 ||
                         std::strcmp(name, "tfoot") == 0 || (end && std::strcmp(name, "table") == 0);
  if (cell) {
    rowWithoutCell_ = false;
  } else if (closesRow && rowWithoutCell_) {
    EmitText("<td ");
    EmitText(kRowWithoutCellAttribute);
    EmitText("></td>");
    rowWithoutCell_ = false;
  }
  if (row && !end) rowWithoutCell_ = true;
}

bool HTMLInputFilter::MarksHelperRow() {
  static const char kStart[] = "<![if !supportMisalignedColumns]>";
  static const char kEnd[] = "<![endif]>";
  const char *wanted = helperSections_ > 0 ? kEnd : kStart;
  for (size_t i = 0; wanted[i] != '\0'; ++i) {
    if (PeekCode(i) != static_cast<uint32_t>(wanted[i])) return false;
  }
  helperSections_ = helperSections_ > 0 ? 0 : 1;
  return true;
}

bool HTMLInputFilter::BlankFollows() {
  uint32_t next = PeekCode(0);
  if (next == ' ' || next == '\t' || next == '\r' || next == '\n') return true;
  static const char kNbsp[] = "&nbsp";
  for (size_t i = 0; kNbsp[i] != '\0'; ++i) {
    if (PeekCode(i) != static_cast<uint32_t>(kNbsp[i])) return false;
  }
  return true;
}

size_t HTMLInputFilter::ReadName(size_t offset, char *lowerName, size_t *nameUnits) {
  size_t units = 0;
  while (units < kMaxName) {
    uint32_t code = PeekCode(offset + units);
    if (!IsNameChar(code, xmlInput_)) break;
    lowerName[units] = code < 0x80 ? AsciiLower(static_cast<char>(code)) : '?';
    ++units;
  }
  lowerName[units] = '\0';
  *nameUnits = units;
  return units;
}

void HTMLInputFilter::EmitName(size_t offset, size_t units) {
  for (size_t i = 0; i < units; ++i) {
    const Unit *unit = Peek(offset + i);
    if (unit != nullptr) Emit(*unit);
  }
}

void HTMLInputFilter::HandleLessThan() {
  uint32_t next = PeekCode(1);
  char name[kMaxName + 1];
  size_t units = 0;
  if (IsNameStart(next, xmlInput_)) {
    ReadName(1, name, &units);
    // In XML the parser ends a name at characters outside ASCII that this
    // filter cannot tell from those it keeps: such a tag is left out whole.
    bool drop = DecideStartTag(name) || (xmlInput_ && std::strchr(name, '?') != nullptr);
    tagIsEnd_ = false;
    tagDropped_ = drop;
    tagNameGoesOn_ = units == kMaxName;
    StartAttributes();
    std::memcpy(tagName_, name, units + 1);
    if (drop) {
      ++droppedTags_;
    } else {
      MarkRowWithoutCell(name, false);
      EmitByte('<');
      EmitName(1, units);
    }
    Consume(1 + units);
    muted_ = drop;
    state_ = State::kTag;
    return;
  }
  if (next == '/' && IsNameStart(PeekCode(2), xmlInput_)) {
    ReadName(2, name, &units);
    bool drop = HandleEndTag(name);
    tagIsEnd_ = true;
    tagDropped_ = drop;
    tagNameGoesOn_ = false;
    std::memcpy(tagName_, name, units + 1);
    if (!drop) {
      MarkRowWithoutCell(name, true);
      EmitText("</");
      EmitName(2, units);
    }
    Consume(2 + units);
    muted_ = drop;
    state_ = State::kTag;
    return;
  }
  if (next == '!') {
    if (PeekCode(2) == '-' && PeekCode(3) == '-') {
      EmitText("<!--");
      Consume(4);
      state_ = State::kComment;
    } else {
      declaration_ = Declaration::kBang;
      if ((PeekCode(2) == 'd' || PeekCode(2) == 'D') && DoctypeOutOfPlace()) {
        // The parser reads "<!d..." as a document type declaration; one
        // inside a button inside a block and followed by a block start sends
        // it into endless recursion. A document type has no place in the
        // content, so it is left out there.
        Consume(2);
        muted_ = true;
        declarationQuote_ = '\0';
        declarationLast_[0] = '\0';
        declarationLast_[1] = '\0';
        state_ = State::kDeclaration;
        return;
      }
      if (PeekCode(2) == '[' && MarksHelperRow()) {
        // A word processor's row of empty cells that fixes its columns'
        // widths, in a marked section the parser's clean-up of such
        // documents drops with its content. Browsers show the row: the
        // section's start and end are left out and the row stays.
        Consume(2);
        muted_ = true;
        declaration_ = Declaration::kSection;
        declarationQuote_ = '\0';
        declarationLast_[0] = '\0';
        declarationLast_[1] = ']';
        state_ = State::kDeclaration;
        return;
      }
      if (PeekCode(2) == '[') {
        declaration_ = Declaration::kCData;
        static const char kCData[] = "[CDATA[";
        for (size_t i = 0; i < 7; ++i) {
          if (PeekCode(2 + i) != static_cast<uint32_t>(kCData[i])) declaration_ = Declaration::kSection;
        }
      }
      if (PeekCode(2) == 'd' || PeekCode(2) == 'D') {
        declaration_ = Declaration::kDoctype;
        doctypePart_ = DoctypePart::kKeyword;
        StartAttributes();
      }
      StartDeclaration("<!");
    }
    return;
  }
  if (next == '?') {
    if (PeekCode(2) == 'x' && PeekCode(3) == 'm' && PeekCode(4) == 'l' && IsParserBlank(PeekCode(5))) {
      // The parser reads the XML declaration's pseudo-attributes as those
      // of a tag.
      declaration_ = Declaration::kXml;
      StartDeclaration("<?");
      EmitText("xml");
      Consume(3);
      StartAttributes();
      return;
    }
    declaration_ = Declaration::kInstruction;
    StartDeclaration("<?");
    return;
  }
  if (next == '%' || next == '#') {
    // A server section (ASP, JSTE): the parser reads it to its end, "%>" or
    // "#>", whatever is in it.
    declaration_ = Declaration::kServer;
    serverEnd_ = static_cast<char>(next);
    StartDeclaration(next == '%' ? "<%" : "<#");
    return;
  }
  EmitByte('<');
  Consume(1);
}

void HTMLInputFilter::StepTag() {
  const Unit *unit = Peek(0);
  uint32_t code = unit->code;
  if (code == '>') {
    Consume(1);
    FinishTag(false);
    return;
  }
  if (code == '/' && PeekCode(1) == '>') {
    Consume(2);
    FinishTag(true);
    return;
  }
  if (code == '<') {
    // A tag interrupted by another: the parser is told it ended here.
    FinishTag(false);
    return;
  }
  if (tagNameGoesOn_) {
    // A name longer than this filter keeps: the parser reads the rest of it
    // as the name too.
    if (code < 0x80 && IsNameChar(code, false)) {
      Emit(*unit);
      Consume(1);
      return;
    }
    tagNameGoesOn_ = false;
    if (xmlInput_ && code >= 0x80 && !tagIsEnd_ && !attributesCut_) {
      // Where the parser ends such a name is not known here: the rest of
      // the tag is left out.
      attributesCut_ = true;
      muted_ = true;
    }
  }
  const AttributeEvent event = tagIsEnd_ ? AttributeEvent::kNone : TakeAttributeCharacter(code);
  if (event == AttributeEvent::kEndsTag) {
    // The parser ends the tag before this character and reads on from it as
    // content.
    FinishTag(false);
    return;
  }
  if (code == '\r' || code == '\n') {
    ConsumeLineEnd(code);
    EmitByte(' ');
  } else if (event == AttributeEvent::kOpensValue) {
    quote_ = static_cast<char>(code);
    EmitByte(static_cast<uint8_t>(code));
    Consume(1);
    state_ = State::kQuotedValue;
  } else if (code == '&' && !tagIsEnd_) {
    HandleEntity(false);
  } else {
    Emit(*unit);
    Consume(1);
  }
}

void HTMLInputFilter::StepQuotedValue() {
  const Unit *unit = Peek(0);
  uint32_t code = unit->code;
  if (code == static_cast<uint32_t>(static_cast<unsigned char>(quote_))) {
    Emit(*unit);
    Consume(1);
    state_ = State::kTag;
  } else if (code == '<') {
    // Escaped so that the parser finds no tag inside a value, whatever it
    // makes of the quotes; it decodes the reference back into the value.
    Consume(1);
    EmitText("&lt;");
  } else if (code == '>') {
    Consume(1);
    EmitText("&gt;");
  } else if (code == '\r') {
    Consume(PeekCode(1) == '\n' ? 2 : 1);
    EmitByte('\n');
  } else if (code == '&') {
    HandleEntity(false);
  } else {
    Emit(*unit);
    Consume(1);
  }
}

void HTMLInputFilter::StepComment() {
  const Unit *unit = Peek(0);
  uint32_t code = unit->code;
  if (code == '-' && PeekCode(1) == '-' && PeekCode(2) == '>') {
    EmitText("-->");
    Consume(3);
    state_ = State::kContent;
  } else if (code == '\r' || code == '\n') {
    ConsumeLineEnd(code);
    EmitByte(' ');
  } else {
    Emit(*unit);
    Consume(1);
  }
}

void HTMLInputFilter::StartDeclaration(const char *opening) {
  EmitText(opening);
  Consume(2);
  declarationQuote_ = '\0';
  declarationLast_[0] = '\0';
  declarationLast_[1] = '\0';
  state_ = State::kDeclaration;
}

void HTMLInputFilter::StepDeclaration() {
  const Unit *unit = Peek(0);
  uint32_t code = unit->code;
  if (declaration_ == Declaration::kServer) {
    if (code == static_cast<uint32_t>(serverEnd_) && PeekCode(1) == '>') {
      Emit(*unit);
      EmitByte('>');
      Consume(2);
      state_ = State::kContent;
      return;
    }
    Emit(*unit);
    Consume(1);
    return;
  }
  if (declaration_ == Declaration::kXml) {
    StepXmlDeclaration(*unit);
    return;
  }
  if (code == '>') {
    Consume(1);
    EndDeclaration();
    return;
  }
  if (declaration_ == Declaration::kDoctype) AdvanceDoctype(code);
  char passed = code < 0x80 ? static_cast<char>(code) : '?';
  if (code == '\r' || code == '\n') {
    ConsumeLineEnd(code);
    EmitByte(' ');
    passed = ' ';
  } else {
    Emit(*unit);
    Consume(1);
  }
  if ((passed == '"' || passed == '\'') && declaration_ != Declaration::kDoctype) {
    if (declarationQuote_ == '\0') {
      declarationQuote_ = passed;
    } else if (declarationQuote_ == passed) {
      declarationQuote_ = '\0';
    }
  }
  declarationLast_[0] = declarationLast_[1];
  declarationLast_[1] = passed;
}

void HTMLInputFilter::EndDeclaration() {
  // A declaration cut short was passed on up to the cut, and its end goes
  // too; one left out whole stays left out.
  if (attributesCut_) muted_ = false;
  CloseDeclaration();
  EmitByte('>');
  muted_ = false;
  attributesCut_ = false;
  state_ = State::kContent;
}

void HTMLInputFilter::CloseDeclaration() {
  // The parser reads a marked section up to "]>" ("]]>" for CDATA), a
  // quoted part of a declaration and a document type's internal subset past
  // any ">", and a processing instruction of an XHTML document up to "?>":
  // all are closed here. Nothing is open to the parser in a declaration
  // whose rest was left out.
  switch (declaration_) {
    case Declaration::kSection:
      if (declarationLast_[1] != ']') EmitByte(']');
      break;
    case Declaration::kCData:
      if (declarationLast_[0] != ']' || declarationLast_[1] != ']') EmitByte(']');
      if (declarationLast_[1] != ']') EmitByte(']');
      break;
    case Declaration::kDoctype:
      if (attributesCut_) break;
      if (doctypePart_ == DoctypePart::kQuoted) EmitByte(static_cast<uint8_t>(declarationQuote_));
      if (doctypePart_ == DoctypePart::kSubset) EmitByte(']');
      break;
    case Declaration::kXml:
      if (!attributesCut_ && declarationQuote_ != '\0') EmitByte(static_cast<uint8_t>(declarationQuote_));
      break;
    case Declaration::kInstruction:
      if (declarationQuote_ != '\0') EmitByte(static_cast<uint8_t>(declarationQuote_));
      if (declarationQuote_ != '\0' || declarationLast_[1] != '?') EmitByte('?');
      break;
    case Declaration::kBang:
    case Declaration::kServer:
      if (declarationQuote_ != '\0') EmitByte(static_cast<uint8_t>(declarationQuote_));
      break;
  }
}

void HTMLInputFilter::StepXmlDeclaration(const Unit &unit) {
  const uint32_t code = unit.code;
  if (code == '>' || (code == '<' && declarationQuote_ == '\0')) {
    // The parser ends the declaration at a "<" as well, and then reads a
    // server section there as one of its attributes: it is ended here first.
    if (code == '>') Consume(1);
    EndDeclaration();
    return;
  }
  if (declarationQuote_ != '\0') {
    if (code == static_cast<uint32_t>(static_cast<unsigned char>(declarationQuote_))) declarationQuote_ = '\0';
  } else {
    const AttributeEvent event = TakeAttributeCharacter(code);
    if (event == AttributeEvent::kEndsTag) {
      EndDeclaration();
      return;
    }
    if (event == AttributeEvent::kOpensValue) declarationQuote_ = static_cast<char>(code);
  }
  if (code == '\r' || code == '\n') {
    ConsumeLineEnd(code);
    EmitByte(' ');
  } else {
    Emit(unit);
    Consume(1);
  }
}

void HTMLInputFilter::AdvanceDoctype(uint32_t code) {
  const bool blank = IsParserBlank(code);
  switch (doctypePart_) {
    case DoctypePart::kKeyword:
      if (blank) doctypePart_ = DoctypePart::kKeywordBlank;
      return;
    case DoctypePart::kKeywordBlank:
      if (blank) return;
      doctypePart_ = DoctypePart::kName;
      [[fallthrough]];
    case DoctypePart::kName:
      if (blank) doctypePart_ = DoctypePart::kBetween;
      if (code == '[') doctypePart_ = DoctypePart::kSubset;
      return;
    case DoctypePart::kBetween:
      if (code == 'P' || code == 'p' || code == 'S' || code == 's') {
        doctypePart_ = DoctypePart::kWord;
      } else if (code == '[') {
        doctypePart_ = DoctypePart::kSubset;
      } else if (IsQuote(code)) {
        // Each quoted string becomes an attribute of the declaration.
        CountName();
        doctypePart_ = DoctypePart::kQuoted;
        declarationQuote_ = static_cast<char>(code);
      }
      return;
    case DoctypePart::kWord:
      if (blank) doctypePart_ = DoctypePart::kBetween;
      return;
    case DoctypePart::kQuoted:
      if (code == static_cast<uint32_t>(static_cast<unsigned char>(declarationQuote_))) {
        doctypePart_ = DoctypePart::kBetween;
        declarationQuote_ = '\0';
      }
      return;
    case DoctypePart::kSubset:
      if (code == ']') doctypePart_ = DoctypePart::kBetween;
      return;
  }
}

void HTMLInputFilter::StartAttributes() {
  attributePart_ = AttributePart::kBeforeName;
  tagNameEnded_ = true;
  nameLength_ = 0;
  nameEndsInDash_ = false;
  attributes_ = 0;
  attributesCut_ = false;
}

bool HTMLInputFilter::BeginsName(uint32_t code) const {
  if (tagNameEnded_ && code != '/') return false;
  if (IsParserBlank(code) || IsQuote(code) || code == '=') return false;
  if (code == '?' && state_ == State::kDeclaration) return false;
  return attributePart_ == AttributePart::kBeforeName || attributePart_ == AttributePart::kAfterName;
}

HTMLInputFilter::AttributeEvent HTMLInputFilter::AdvanceAttributes(uint32_t code) {
  if (tagNameEnded_) {
    // The parser takes the character that ends the tag's name with the
    // name, unless it is a "/".
    tagNameEnded_ = false;
    if (code != '/') return AttributeEvent::kNone;
  }
  const bool blank = IsParserBlank(code);
  const bool quote = IsQuote(code);
  // In an XML declaration a "?" outside a name or value is passed over.
  const bool declarationMark = code == '?' && state_ == State::kDeclaration;
  switch (attributePart_) {
    case AttributePart::kBeforeName:
      if (blank || quote || code == '=' || declarationMark) return AttributeEvent::kNone;
      break;
    case AttributePart::kName:
      if (blank) {
        attributePart_ = AttributePart::kAfterName;
      } else if (code == '=') {
        attributePart_ = AttributePart::kAfterEquals;
      } else if (quote && nameEndsInDash_) {
        // The parser drops the dash and takes the quote for an "="; a name
        // that was only the dash is none, and ends the tag.
        if (nameLength_ == 1) return AttributeEvent::kEndsTag;
        attributePart_ = AttributePart::kAfterEquals;
      } else {
        nameEndsInDash_ = code == '-';
        if (nameLength_ < 2) ++nameLength_;
      }
      return AttributeEvent::kNone;
    case AttributePart::kAfterName:
      if (blank) return AttributeEvent::kNone;
      if (code == '=' || quote) {
        attributePart_ = AttributePart::kAfterEquals;
        return AttributeEvent::kNone;
      }
      if (declarationMark) {
        attributePart_ = AttributePart::kBeforeName;
        return AttributeEvent::kNone;
      }
      break;
    case AttributePart::kAfterEquals:
      if (blank) return AttributeEvent::kNone;
      if (quote) {
        attributePart_ = AttributePart::kBeforeName;
        return AttributeEvent::kOpensValue;
      }
      attributePart_ = AttributePart::kValue;
      return AttributeEvent::kNone;
    case AttributePart::kValue:
      if (blank) attributePart_ = AttributePart::kBeforeName;
      return AttributeEvent::kNone;
  }
  attributePart_ = AttributePart::kName;
  nameLength_ = 1;
  nameEndsInDash_ = code == '-';
  return AttributeEvent::kNewName;
}

HTMLInputFilter::AttributeEvent HTMLInputFilter::TakeAttributeCharacter(uint32_t code) {
  const AttributeEvent event = AdvanceAttributes(code);
  if (event == AttributeEvent::kNewName) CountName();
  return event;
}

void HTMLInputFilter::CountName() {
  // A tag left out whole has nothing to count.
  if (state_ == State::kTag && tagDropped_) return;
  if (attributesCut_) {
    ++droppedAttributes_;
    return;
  }
  if (attributes_ < kMaxAttributes) {
    ++attributes_;
    return;
  }
  // The rest of the tag or declaration is left out; the parser is told it
  // ended where it ends for this filter.
  attributesCut_ = true;
  muted_ = true;
  ++droppedAttributes_;
}

bool HTMLInputFilter::RawTextEndsAt(size_t offset) {
  size_t length = std::strlen(rawName_);
  for (size_t i = 0; i < length; ++i) {
    uint32_t code = PeekCode(offset + i);
    if (code >= 0x80 || AsciiLower(static_cast<char>(code)) != rawName_[i]) return false;
  }
  return true;
}

void HTMLInputFilter::SanitiseAfterLessThan() {
  uint32_t next = PeekCode(0);
  if (next < 0x80 && (AsciiIsAlpha(static_cast<int>(next)) || next == '/' || next == '!' || next == '?')) {
    EmitByte(' ');
  }
}

void HTMLInputFilter::StepRawText() {
  const Unit *unit = Peek(0);
  uint32_t code = unit->code;
  if (code == '<') {
    if (PeekCode(1) == '/' && RawTextEndsAt(2)) {
      state_ = State::kContent;
      rawComment_ = false;
      return;
    }
    if (PeekCode(1) == '!') {
      if (PeekCode(2) == '-' && PeekCode(3) == '-') {
        Consume(4);
        rawComment_ = true;
      } else {
        Consume(2);
        if (PeekCode(0) == '-') Consume(1);
      }
    } else {
      Consume(1);
    }
    EmitByte('<');
    SanitiseAfterLessThan();
    return;
  }
  if (rawComment_ && code == '-' && PeekCode(1) == '-' && PeekCode(2) == '>') {
    Consume(3);
    EmitByte('>');
    rawComment_ = false;
    return;
  }
  if (code == '\r') {
    Consume(PeekCode(1) == '\n' ? 2 : 1);
    EmitByte('\n');
    return;
  }
  Emit(*unit);
  Consume(1);
}

void HTMLInputFilter::FinishTag(bool selfClosing) {
  muted_ = false;
  attributesCut_ = false;
  tagNameGoesOn_ = false;
  state_ = State::kContent;
  if (tagIsEnd_) {
    if (!tagDropped_) EmitByte('>');
    return;
  }
  if (tagDropped_) {
    uint8_t flags = tagFlags_;
    if (!selfClosing && (flags & kFlagVoid) == 0) AddSuppressed(tagName_);
    // A block left out still parts the words before it from those after.
    if ((flags & (kFlagInline | kFlagVoid)) == 0) EmitText("<br>");
    return;
  }
  uint8_t flags = tagFlags_;
  if (selfClosing) {
    // "<div/>" means an empty div to the parser only when it says so
    // explicitly; void elements and XML keep their form.
    if (xmlInput_ || (flags & kFlagVoid) != 0 || std::strlen(tagName_) >= kMaxName) {
      EmitText("/>");
    } else {
      EmitText("></");
      EmitText(tagName_);
      EmitByte('>');
    }
    return;
  }
  EmitByte('>');
  if ((flags & kFlagVoid) != 0) return;
  if ((flags & kFlagInline) != 0) inlineOpenedAt_ = emitted_;
  if ((flags & kFlagRawText) != 0) {
    CopyShortName(rawName_, tagName_);
    rawComment_ = false;
    state_ = State::kRawText;
    return;
  }
  PushElement(tagName_, flags);
}

// ---- Nesting model ----------------------------------------------------------

bool HTMLInputFilter::ParserTooDeep() const {
  if (stackBase_ == 0) return false;
  auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  return stackBase_ > here && stackBase_ - here > kParserStackBudget;
}

bool HTMLInputFilter::DoctypeOutOfPlace() const {
  if (xmlInput_) return false;
  for (int i = 0; i < openCount_; ++i) {
    const char *name = open_[i].name;
    if (std::strcmp(name, "html") != 0 && std::strcmp(name, "head") != 0 && std::strcmp(name, "body") != 0) {
      return true;
    }
  }
  return false;
}

int HTMLInputFilter::CountOpenFonts() const {
  int fonts = 0;
  for (int i = 0; i < openCount_; ++i) {
    if ((open_[i].flags & kFlagFont) != 0) ++fonts;
  }
  return fonts;
}

bool HTMLInputFilter::DecideStartTag(const char *name) {
  uint8_t flags = ClassifyElement(name, xmlInput_);
  tagFlags_ = flags;
  if ((flags & (kFlagVoid | kFlagRawText)) != 0) return false;
  if (openCount_ >= kMaxOpenElements || ParserTooDeep()) return true;
  if ((flags & kFlagFont) != 0 && CountOpenFonts() + pendingFonts_ >= kMaxOpenFonts) return true;
  if (!xmlInput_) CloseSiblings(name, flags);
  return false;
}

void HTMLInputFilter::CloseSiblings(const char *name, uint8_t flags) {
  // Only some start tags close an open element (see StartCloses).
  if ((flags & kFlagCloser) == 0) return;
  int index = openCount_ - 1;
  while (index >= 0) {
    const OpenElement &element = open_[index];
    if (StartCloses(name, element.name)) {
      PopTo(index, false);
      index = openCount_ - 1;
      continue;
    }
    if ((element.flags & kFlagInline) == 0) break;
    --index;
  }
}

void HTMLInputFilter::PushElement(const char *name, uint8_t flags) {
  if (openCount_ >= kMaxOpenElements) return;
  OpenElement &element = open_[openCount_++];
  CopyShortName(element.name, name);
  element.flags = flags;
  element.savedPendingFonts = 0;
  if ((element.flags & kFlagPre) != 0) ++preDepth_;
  // A cell or caption outside any table is an ordinary element to the
  // parser, which then keeps reopening fonts inside it.
  if ((element.flags & kFlagBoundary) != 0 && !SameShortName(element.name, kShortTable)) {
    bool inTable = false;
    for (int i = 0; i + 1 < openCount_ && !inTable; ++i) inTable = SameShortName(open_[i].name, kShortTable);
    if (!inTable) element.flags = static_cast<uint8_t>(element.flags & ~kFlagBoundary);
  }
  if ((element.flags & kFlagBoundary) != 0) {
    element.savedPendingFonts = static_cast<uint16_t>(pendingFonts_);
    pendingFonts_ = 0;
  }
}

void HTMLInputFilter::PopTo(int index, bool explicitEnd) {
  while (openCount_ > index) {
    const OpenElement &element = open_[--openCount_];
    bool endedByOwnTag = explicitEnd && openCount_ == index;
    if ((element.flags & kFlagPre) != 0 && preDepth_ > 0) --preDepth_;
    // The parser keeps a font closed by anything but its own end tag and
    // opens it again in the next block.
    if ((element.flags & kFlagFont) != 0 && !endedByOwnTag) ++pendingFonts_;
    if ((element.flags & kFlagBoundary) != 0) pendingFonts_ = element.savedPendingFonts;
  }
}

bool HTMLInputFilter::HandleEndTag(const char *name) {
  if (TakeSuppressed(name)) return true;
  char shortName[16];
  CopyShortName(shortName, name);
  for (int i = openCount_ - 1; i >= 0; --i) {
    if (SameShortName(open_[i].name, shortName)) {
      PopTo(i, true);
      return false;
    }
  }
  if (std::strcmp(name, "font") == 0 && pendingFonts_ > 0) --pendingFonts_;
  return false;
}

void HTMLInputFilter::AddSuppressed(const char *name) {
  char shortName[16];
  CopyShortName(shortName, name);
  for (int i = 0; i < suppressedCount_; ++i) {
    if (SameShortName(suppressed_[i].name, shortName)) {
      ++suppressed_[i].count;
      return;
    }
  }
  // When the table is full the end tags of such elements pass; the parser
  // drops end tags it has no element for.
  if (suppressedCount_ >= static_cast<int>(sizeof suppressed_ / sizeof suppressed_[0])) return;
  CopyShortName(suppressed_[suppressedCount_].name, shortName);
  suppressed_[suppressedCount_].count = 1;
  ++suppressedCount_;
}

bool HTMLInputFilter::TakeSuppressed(const char *name) {
  char shortName[16];
  CopyShortName(shortName, name);
  for (int i = 0; i < suppressedCount_; ++i) {
    if (suppressed_[i].count > 0 && SameShortName(suppressed_[i].name, shortName)) {
      --suppressed_[i].count;
      return true;
    }
  }
  return false;
}

}  // namespace corvel
