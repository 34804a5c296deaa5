// The one MagickCore set-up of the process, shared by the picture
// conversion and the drawn icons.
#pragma once

#include <mutex>

namespace corvel {

// Opens and sets MagickCore up on the first call (never torn down) and
// returns the lock that serialises every MagickCore call; hold it while
// calling. The lock owns nothing when MagickCore cannot be loaded: then no
// picture can be converted or drawn.
std::unique_lock<std::mutex> LockMagick();

}  // namespace corvel
