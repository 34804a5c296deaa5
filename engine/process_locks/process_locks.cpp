/*
 * Each accessor returns one function-local static mutex, made at its first call and shared by
 * every caller.
 */
#include "process_locks/process_locks.h"

namespace corvel {

std::mutex &ParserLibraryLock() {
  static std::mutex lock;
  return lock;
}

std::mutex &PictureLibraryLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace corvel
