// The quote character for a value written back into a property string.
#pragma once

#include <cstddef>

// The first of ' " | that does not occur among the first `length` bytes of
// the text; '~' when all three do. A NULL text gives '\''.
char ChooseDelimiter(const char *text, size_t length);
