#include "corvel/choose_delimiter.h"

#include <cstring>
#include <initializer_list>

char ChooseDelimiter(const char *text, size_t length) {
  if (text == nullptr) return '\'';
  for (char candidate : {'\'', '"', '|', '~'}) {
    if (std::memchr(text, candidate, length) == nullptr) return candidate;
  }
  // A value holding every quote character cannot be quoted: read back, it
  // would end early and its rest would be taken for further keys.
  return '\0';
}
