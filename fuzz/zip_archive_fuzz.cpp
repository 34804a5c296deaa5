// Archive bytes read in memory: listed, every entry unpacked into its item,
// copied into a new archive, and the whole unpacked below a private folder.
// Whatever the bytes, nothing may be written beside that folder.
#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "corvel/session.h"
#include "corvel/zip_archive.h"
#include "notes_standin.h"

namespace {

// A folder of this run with one folder inside that the unpacks write into;
// the outer one must never hold anything else.
const std::string &Outer() {
  // Never destroyed: the exit handler that removes the folder needs its name.
  static const std::string *outer = [] {
    // Each refused archive is logged; a run meets millions.
    NotesStandInSetLogSink([](void *, const char *) {}, nullptr);
    const char *base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/zip-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    std::atexit([] { std::filesystem::remove_all(Outer()); });
    return new std::string(pattern);
  }();
  return *outer;
}

// Small limits keep each input fast while every bound is still met.
void SmallLimits(ZipContext *context) {
  context->limits.totalSize = 8u << 20;
  context->limits.entrySize = 2u << 20;
  context->limits.ratioGrace = 64u << 10;
  context->limits.entries = 500;
}

bool HoldsOnly(const std::string &folder, const char *name) {
  DIR *dir = opendir(folder.c_str());
  if (dir == nullptr) return false;
  bool only = true;
  while (const dirent *entry = readdir(dir)) {
    const std::string found = entry->d_name;
    if (found != "." && found != ".." && found != name) only = false;
  }
  closedir(dir);
  return only;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0 || size > UINT32_MAX - 2) return 0;
  const std::string &outer = Outer();
  const std::string inner = outer + "/html/";
  std::filesystem::create_directory(inner);
  LSXLsiSession session;
  {
    ZipContext context(&session);
    SmallLimits(&context);
    if (ReadZipFileFromBuffer(&context, data, static_cast<uint32_t>(size)) == 0 && ZarnoStartUnzip(&context) == 0) {
      context.firstItem = ZarnoCreateZipItemStorage(&context, 0);
      for (ZipItem *item = context.firstItem; item != nullptr; item = item->next) {
        ZarnoUnzipFile(&context, item, 0, 1);
        item->ResetData();
      }
      if (ZarnoStartZip(&context, 0) == 0) {
        ZarnoUnzipandRezip(&context, 1);
        ZarnoUnzipandRezip(&context, 0);
        ZarnoStopZip(&context);
      }
      ZarnoUnzipAllFiles(&context, 0, 1, 0, inner.c_str());
      ZarnoStopUnzip(&context);
    }
  }
  if (!HoldsOnly(outer, "html")) std::abort();
  std::filesystem::remove_all(inner);
  return 0;
}
