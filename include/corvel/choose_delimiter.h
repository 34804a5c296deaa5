// The quote character for a value written back into a property string.
#pragma once

#include <cstddef>

// The first of ' " | ~ that does not occur among the first `length` bytes of
// the text; NUL when all four do (no delimiter fits: the writer must drop
// the offending character or leave the value out). A NULL text gives '\''.
char ChooseDelimiter(const char *text, size_t length);
