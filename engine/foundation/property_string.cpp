#include "corvel/property_string.h"

#include <cstring>

#include "corvel/bounded.h"
#include "corvel/text_match.h"
#include "format_text.h"

namespace {

bool IsAsciiAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsQuote(char c) { return c == '\'' || c == '"' || c == '|' || c == '~'; }

bool EqualsIgnoringCase(const char *text, size_t length, const char *word) {
  size_t wordLength = std::strlen(word);
  if (wordLength != length) return false;
  for (size_t i = 0; i < length; ++i) {
    if (corvel::LowerByte(text[i]) != corvel::LowerByte(word[i])) return false;
  }
  return true;
}

bool StartsIgnoringCase(const char *text, size_t length, const char *prefix) {
  size_t prefixLength = std::strlen(prefix);
  if (prefixLength > length) return false;
  for (size_t i = 0; i < prefixLength; ++i) {
    if (corvel::LowerByte(text[i]) != corvel::LowerByte(prefix[i])) return false;
  }
  return true;
}

// What ends an unquoted value and separates one pair from the next.
bool IsSeparator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The value that follows a key.
struct Value {
  const char *start = nullptr;   // first character of the value
  size_t length = 0;
  char quote = '\0';             // opening character of a quoted value
  char *closing = nullptr;       // its closing character, when there is one
  const char *after = nullptr;   // first character after the value (and its closing character)
};

// The value rule: a value that opens with a quote character runs to the next
// occurrence of that character (or to the end of the text); any other value
// runs to the next separator (or to the end).
Value ReadValue(const char *at) {
  Value value;
  if (IsQuote(*at)) {
    value.quote = *at;
    value.start = at + 1;
    const char *close = std::strchr(value.start, value.quote);
    if (close != nullptr) {
      value.length = static_cast<size_t>(close - value.start);
      value.closing = const_cast<char *>(close);
      value.after = close + 1;
    } else {
      value.length = std::strlen(value.start);
      value.after = value.start + value.length;
    }
  } else {
    value.start = at;
    const char *end = at;
    while (*end != '\0' && !IsSeparator(*end)) ++end;
    value.length = static_cast<size_t>(end - at);
    value.after = end;
  }
  return value;
}

// The walk over a property string from one key position to the next: the
// start, right after a blank, tab or line break, or right after a value. A
// separator is stepped over alone; any other text up to the next separator
// or '=', and after an '=' the value by the value rule. Keys and flag words
// are both looked for on this walk, so text inside another pair's quoted
// value is never taken for either.
class PairWalk {
 public:
  explicit PairWalk(const char *text) : at_(text) {}

  const char *at() const { return at_; }
  bool AtEnd() const { return *at_ == '\0'; }

  // Steps over the separator, bare word or pair at the current position.
  void Next() {
    inQuoted_ = false;
    if (IsSeparator(*at_)) {
      ++at_;
      return;
    }
    while (*at_ != '\0' && !IsSeparator(*at_) && *at_ != '=') ++at_;
    if (*at_ != '=') return;
    Value value = ReadValue(at_ + 1);
    // A quote that is never closed makes no quoted value: its text reads as
    // it would without the walk.
    if (value.closing != nullptr) {
      inQuoted_ = true;
      quotedStart_ = value.start;
      quotedEnd_ = value.closing;
    }
    at_ = value.after;
  }

  // Whether `p` lies inside a quoted value (between its quote characters).
  // Successive calls must not go back in the text.
  bool InsideQuotedValue(const char *p) {
    while (!AtEnd() && at_ <= p) Next();
    return inQuoted_ && p >= quotedStart_ && p < quotedEnd_;
  }

 private:
  const char *at_;
  bool inQuoted_ = false;         // the last step went over a closed quoted value
  const char *quotedStart_ = nullptr;
  const char *quotedEnd_ = nullptr;   // its closing character
};

// The first occurrence of the key at a key position of the text from `start`
// (which counts as a key position): a key written inside another pair's
// value, quoted or not, or as the tail of a longer key is never taken.
const char *FindKey(const char *start, const char *key) {
  for (PairWalk walk(start);; walk.Next()) {
    if (corvel::TextStartsNoCase(walk.at(), key)) return walk.at();
    if (walk.AtEnd()) return nullptr;
  }
}

bool FindValue(const char *properties, const char *key, Value *value) {
  if (properties == nullptr || key == nullptr) return false;
  const char *at = FindKey(properties, key);
  if (at == nullptr) return false;
  *value = ReadValue(at + std::strlen(key));
  return true;
}

void CopyValue(const Value &value, char *buffer, size_t capacity) {
  if (buffer != nullptr) corvel::BoundedCopyN(buffer, capacity, value.start, value.length);
}

}  // namespace

int ExtractProperty(const char *properties, const char *key, char *buffer, size_t capacity) {
  Value value;
  if (!FindValue(properties, key, &value)) return 0;
  CopyValue(value, buffer, capacity);
  return 1;
}

int ExtractPropertyBOOL(const char *properties, const char *key, char *buffer, size_t capacity, int defaultValue) {
  Value value;
  if (!FindValue(properties, key, &value)) return defaultValue;
  CopyValue(value, buffer, capacity);
  if (value.length == 0) return defaultValue;
  if (defaultValue != 0) return EqualsIgnoringCase(value.start, value.length, "No") ? 0 : defaultValue;
  return EqualsIgnoringCase(value.start, value.length, "Yes") ? 1 : 0;
}

uint32_t ExtractPropertyDWFlags(const char *properties, const char *key, char *buffer, size_t capacity,
                                uint32_t bits, uint32_t flags, const char *onWord, const char *offWord) {
  Value value;
  if (!FindValue(properties, key, &value)) return flags;
  CopyValue(value, buffer, capacity);
  if (value.length == 0) return flags;
  if (EqualsIgnoringCase(value.start, value.length, onWord != nullptr ? onWord : "Yes")) return flags | bits;
  if (offWord == nullptr || EqualsIgnoringCase(value.start, value.length, offWord)) return flags & ~bits;
  return flags;
}

uint16_t ExtractPropertyWFlags(const char *properties, const char *key, char *buffer, size_t capacity,
                               uint16_t bits, uint16_t flags, const char *onWord, const char *offWord) {
  return static_cast<uint16_t>(
      ExtractPropertyDWFlags(properties, key, buffer, capacity, bits, flags, onWord, offWord));
}

uint32_t ExtractPropertyDWFlagsBOOL(const char *properties, const char *key, char *buffer, size_t capacity,
                                    uint32_t bits, uint32_t flags) {
  Value value;
  if (!FindValue(properties, key, &value)) return flags;
  CopyValue(value, buffer, capacity);
  if (EqualsIgnoringCase(value.start, value.length, "Yes")) return flags | bits;
  if (EqualsIgnoringCase(value.start, value.length, "No")) return flags & ~bits;
  return flags;
}

uint16_t ExtractPropertyWFlagsBOOL(const char *properties, const char *key, char *buffer, size_t capacity,
                                   uint16_t bits, uint16_t flags) {
  return static_cast<uint16_t>(ExtractPropertyDWFlagsBOOL(properties, key, buffer, capacity, bits, flags));
}

char *SemiExtractProperty(char *properties, const char *key, char *restore) {
  char ignored;
  if (restore == nullptr) restore = &ignored;
  *restore = '\0';
  if (properties == nullptr || key == nullptr) return nullptr;
  const char *at = FindKey(properties, key);
  if (at == nullptr) return nullptr;
  Value value = ReadValue(at + std::strlen(key));
  char *start = const_cast<char *>(value.start);
  if (value.quote != '\0') {
    if (value.closing != nullptr) {
      *restore = value.quote;
      *value.closing = '\0';
    }
    return start;
  }
  // An unquoted value ends at a separator, which is overwritten, or at the end
  // of the string, where nothing needs terminating.
  if (start[value.length] != '\0') {
    *restore = start[value.length];
    start[value.length] = '\0';
  }
  return start;
}

const char *ExtractFlag(const char *properties, const char *word) {
  if (properties == nullptr || word == nullptr) return nullptr;
  size_t wordLength = std::strlen(word);
  PairWalk walk(properties);
  for (const char *from = properties;;) {
    const char *at = stristr(from, word);
    if (at == nullptr) return nullptr;
    bool whole = at == properties;
    if (!whole) {
      char before = at[-1];
      char following = at[wordLength];
      whole = !IsAsciiAlnum(before) && before != '_' && !IsAsciiAlnum(following);
    }
    if (whole && !walk.InsideQuotedValue(at)) return at;
    if (*at == '\0') return nullptr;
    from = at + 1;
  }
}

int ExtractIterativeProperty(const char *properties, const char *key, const char *prefix,
                             const char *secondPrefix, char *buffer, size_t capacity) {
  if (properties == nullptr || key == nullptr) return 0;
  size_t keyLength = std::strlen(key);
  const char *from = properties;
  for (;;) {
    const char *at = FindKey(from, key);
    if (at == nullptr) return 0;
    Value value = ReadValue(at + keyLength);
    CopyValue(value, buffer, capacity);
    if (prefix == nullptr || prefix[0] == '\0') return 1;
    if (StartsIgnoringCase(value.start, value.length, prefix)) {
      size_t prefixLength = std::strlen(prefix);
      if (secondPrefix == nullptr ||
          StartsIgnoringCase(value.start + prefixLength, value.length - prefixLength, secondPrefix)) {
        return 1;
      }
    }
    // Go on after the value; an empty key must still make progress.
    from = value.after > at ? value.after : at + 1;
    if (*from == '\0') return 0;
  }
}

int EliminateProperty(char *properties, const char *key) {
  if (properties == nullptr || key == nullptr) return 0;
  char *at = const_cast<char *>(FindKey(properties, key));
  if (at == nullptr) return 0;
  size_t keyLength = std::strlen(key);
  Value value = ReadValue(at + keyLength);
  if (value.quote != '\0') {
    char *last = value.closing != nullptr ? value.closing : at + keyLength - 1;
    std::memset(at, ' ', static_cast<size_t>(last - at) + 1);
  } else if (value.length == 0) {
    std::memset(at, ' ', keyLength);
  } else {
    // The pair goes with the separator that ends it.
    char *separator = const_cast<char *>(value.start) + value.length;
    if (*separator == '\0') {
      *at = '\0';
    } else {
      size_t total = std::strlen(properties);
      char *rest = separator + 1;
      size_t restLength = std::strlen(rest);
      std::memmove(at, rest, restLength + 1);
      size_t newTotal = static_cast<size_t>(at - properties) + restLength;
      std::memset(properties + newTotal, '\0', total - newTotal);
    }
  }
  size_t length = std::strlen(properties);
  while (length > 0 && (properties[length - 1] == ' ' || properties[length - 1] == '\n')) {
    properties[--length] = '\0';
  }
  return 1;
}

int ValidateProperties(const char *, const char *, const char *) { return 0; }
