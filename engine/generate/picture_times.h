// The time bounds on decoding pictures, which tests may set.
#pragma once

#include <chrono>

#include "corvel/pictures.h"

namespace corvel {

// The time bounds in force: kMaxPictureSeconds for one picture and
// kMaxSavePictureSeconds for the pictures of one save, unless a test has set
// others.
struct PictureTimeBounds {
  std::chrono::steady_clock::duration picture = std::chrono::seconds(kMaxPictureSeconds);
  std::chrono::steady_clock::duration save = std::chrono::seconds(kMaxSavePictureSeconds);
};
PictureTimeBounds CurrentPictureTimeBounds();

// For tests only: puts `bounds` in force in the whole process until the next
// call, and returns the bounds it replaces. A test of something else lifts
// the bounds, so that a busy machine gives the verdict an idle one gives; a
// test of the bounds sets ones its pictures pass whatever the machine.
PictureTimeBounds SetPictureTimeBoundsForTests(const PictureTimeBounds &bounds);

}  // namespace corvel
