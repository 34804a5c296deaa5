// The one MagickCore set-up of the process, shared by the picture
// conversion and the drawn icons.
#pragma once

#include "generate/magick_calls.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

namespace corvel {

struct PictureBudget;

// Opens MagickCore on this engine copy's first call and sets it up unless
// it is set up already (once per process, by whichever copy comes first;
// never torn down) and returns the lock that serialises every MagickCore
// call; hold it while calling. The lock owns nothing when MagickCore cannot
// be loaded: then no picture can be converted or drawn.
std::unique_lock<std::mutex> LockMagick();

// What a caller does with a decoded picture, with the image info it was read
// with: false when that fails. It may replace the image (releasing the one it
// replaces); the image left in `*image` is released after it.
using DecodedPictureStep = std::function<bool(Image **image, ImageInfo *info, ExceptionInfo *exception)>;

// The one way picture data is decoded: data of more than
// kMaxPictureFileBytes is refused, the header is read and held against the
// bounds of every picture and what is left of the budget (pictures.h;
// refusals are logged) before anything decodes it, a PNG loses its ancillary
// chunks, only the first image of a GIF decodes, and decoding and `step`
// share one deadline: the time bound of one picture (picture_times.h) or
// what is left of the budget's time, whichever is less (passing it is
// logged). With a budget, the picture's charge and time are taken from it.
// False when the picture is refused, does not decode, `step` fails, the
// deadline passes or MagickCore cannot be loaded (logged:
// PictureLibraryLoaded(), pictures.h). Takes the lock of LockMagick(): the
// caller must not hold it.
bool DecodeWithinBounds(const uint8_t *data, size_t size, PictureBudget *budget, const DecodedPictureStep &step);

}  // namespace corvel
