// Class of the design notes that a design-flag pattern selects.
#pragma once

#include <cstdint>
#include <cstring>

#include "notes_standin.h"

namespace corvel {

// The pattern "*" alone selects shared fields (class 0x400); every other
// pattern selects notes of the form family (class 4).
inline uint16_t DesignNoteClassForPattern(const char *designFlags) {
  return (designFlags != nullptr && std::strcmp(designFlags, "*") == 0) ? NOTES_CLASS_SHARED_FIELD
                                                                         : NOTES_CLASS_FORM;
}

}  // namespace corvel
