// Pictures checked by decoding them, and PNG and BMP pictures re-encoded as
// GIF or JPEG, with MagickCore.
//
// MagickCore is set up once per process and never torn down (the platform
// stand-in, loaded in the same process, may use it too), under a security
// policy that allows only the coders the engine uses: once, however many
// copies of the engine load and unload (the host libraries are loaded again
// at each start of their task), each copy asking the library whether it is
// set up and its policy still in force (another part of the process may
// have set one of its own since). Its calls are serialised: the engine may
// run on several threads of a server task, and in several copies in one
// process (PictureLibraryLock).
#include "generate/magick_setup.h"

#include "generate/magick_calls.h"
#include "generate/picture_times.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <mutex>
#include <string>
#include <unordered_set>

#include "corvel/pictures.h"
#include "notes_standin.h"
#include "process_locks/process_locks.h"

namespace corvel {
namespace {

// Every coder and delegate is refused except the picture kinds the engine
// reads and writes, so that no picture data can make MagickCore run a
// delegate program or read another file. Width and height repeat the
// picture bounds of pictures.h (the engine checks them from the header before
// decoding; these hold when a header lies); the area counts every picture
// open at once and leaves room for the copies a conversion makes. With no
// disk for the pixel cache a picture past the memory limit fails instead of
// filling the temporary folder. The library's own time limit is not used: it counts from the
// process's first picture and ends the process when passed; a deadline per
// picture is kept through the progress monitor instead.
constexpr char kPolicy[] =
    "<policymap>"
    "<policy domain=\"delegate\" rights=\"none\" pattern=\"*\"/>"
    "<policy domain=\"coder\" rights=\"none\" pattern=\"*\"/>"
    "<policy domain=\"coder\" rights=\"read|write\" pattern=\"{GIF,JPEG,JPG,PNG,BMP}\"/>"
    "<policy domain=\"path\" rights=\"none\" pattern=\"@*\"/>"
    "<policy domain=\"resource\" name=\"memory\" value=\"256MiB\"/>"
    "<policy domain=\"resource\" name=\"map\" value=\"256MiB\"/>"
    "<policy domain=\"resource\" name=\"disk\" value=\"0\"/>"
    "<policy domain=\"resource\" name=\"width\" value=\"16000\"/>"
    "<policy domain=\"resource\" name=\"height\" value=\"16000\"/>"
    "<policy domain=\"resource\" name=\"area\" value=\"33554432\"/>"
    "<policy domain=\"system\" name=\"vortan-policy\" value=\"in force\"/>"
    "</policymap>";
// The last policy above has no effect of its own: it tells whether the
// policy was set. The library adds every policy it is given to those in
// force, the same ones again too, and so one set is added for each copy of
// the engine that sets the policy; each copy asks first.
constexpr char kPolicyMark[] = "system:vortan-policy";
static_assert(kMaxPictureSide == 16000 && kMaxPictureArea * 4 == 33554432, "the policy repeats the picture bounds");

// Where several policies match, the library follows the last one set: a
// policy another part of the process sets after the engine's overrides it,
// though the mark stays. These show whether the engine's still takes
// effect: the coders it allows, some it refuses (those that run programs or
// read other files among them), delegates refused, and the size bounds.
constexpr const char *kAllowedCoders[] = {"GIF", "JPEG", "JPG", "PNG", "BMP"};
constexpr const char *kRefusedCoders[] = {"MSL", "MVG", "SVG", "TIFF", "TEXT", "URL", "EPHEMERAL", "PS"};
constexpr const char *kRefusedDelegates[] = {"ps", "https", "svg"};

bool EnginePolicyTakesEffect() {
  constexpr auto kReadWrite = static_cast<PolicyRights>(ReadPolicyRights | WritePolicyRights);
  for (const char *coder : kAllowedCoders) {
    if (IsRightsAuthorized(CoderPolicyDomain, kReadWrite, coder) == MagickFalse) return false;
  }
  for (const char *coder : kRefusedCoders) {
    if (IsRightsAuthorized(CoderPolicyDomain, ReadPolicyRights, coder) != MagickFalse) return false;
    if (IsRightsAuthorized(CoderPolicyDomain, WritePolicyRights, coder) != MagickFalse) return false;
  }
  for (const char *delegate : kRefusedDelegates) {
    if (IsRightsAuthorized(DelegatePolicyDomain, ExecutePolicyRights, delegate) != MagickFalse) return false;
  }
  return GetMagickResourceLimit(WidthResource) <= kMaxPictureSide &&
         GetMagickResourceLimit(HeightResource) <= kMaxPictureSide;
}

// Whether this copy of the engine has found MagickCore set up (by itself or
// an earlier copy); under the process's picture lock.
bool g_magickReady = false;
// Set once MagickCore was found missing; it is not tried again.
std::atomic<bool> g_magickMissing{false};

// The time bounds in force, in ticks of the steady clock.
using Ticks = std::chrono::steady_clock::duration;
std::atomic<Ticks::rep> g_pictureTicks{Ticks(std::chrono::seconds(kMaxPictureSeconds)).count()};
std::atomic<Ticks::rep> g_saveTicks{Ticks(std::chrono::seconds(kMaxSavePictureSeconds)).count()};

// A bound as the log gives it: whole seconds.
uint64_t Seconds(Ticks bound) {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(bound).count());
}

constexpr size_t kGifColours = 256;

// The deadline of one picture, checked whenever a coder reports progress;
// passing it makes the coder give up.
struct Deadline {
  std::chrono::steady_clock::time_point end;
  bool passed = false;
};

MagickBooleanType BeforeDeadline(const char *, const MagickOffsetType, const MagickSizeType, void *data) {
  auto *deadline = static_cast<Deadline *>(data);
  if (std::chrono::steady_clock::now() >= deadline->end) deadline->passed = true;
  return deadline->passed ? MagickFalse : MagickTrue;
}

// Whether the picture has at most 256 colours; stops counting at the 257th,
// so that a photograph costs no more than its first rows.
bool FewColours(const Image *image, ExceptionInfo *exception) {
  std::unordered_set<uint64_t> colours;
  for (size_t y = 0; y < image->rows; ++y) {
    const PixelPacket *row = GetVirtualPixels(image, 0, static_cast<ssize_t>(y), image->columns, 1, exception);
    if (row == nullptr) return false;
    for (size_t x = 0; x < image->columns; ++x) {
      colours.insert(uint64_t{row[x].red} << 32 | uint64_t{row[x].green} << 16 | row[x].blue);
      if (colours.size() > kGifColours) return false;
    }
  }
  return true;
}

// The pixels a picture's decoder may set up: for a GIF its screen or, when
// its images pass the screen, the area that holds them.
uint64_t PixelsOf(const PictureHeader &header) {
  return uint64_t{std::max(header.width, header.frameWidth)} * std::max(header.height, header.frameHeight);
}

const char *CoderOf(PictureKind kind) {
  switch (kind) {
    case PictureKind::kGif: return "GIF";
    case PictureKind::kJpeg: return "JPEG";
    case PictureKind::kPng: return "PNG";
    default: return "BMP";
  }
}

}  // namespace

PictureTimeBounds CurrentPictureTimeBounds() {
  PictureTimeBounds bounds;
  bounds.picture = Ticks(g_pictureTicks.load());
  bounds.save = Ticks(g_saveTicks.load());
  return bounds;
}

PictureTimeBounds SetPictureTimeBoundsForTests(const PictureTimeBounds &bounds) {
  PictureTimeBounds previous;
  previous.picture = Ticks(g_pictureTicks.exchange(bounds.picture.count()));
  previous.save = Ticks(g_saveTicks.exchange(bounds.save.count()));
  return previous;
}

std::unique_lock<std::mutex> LockMagick() {
  std::unique_lock<std::mutex> lock(PictureLibraryLock());
  if (!g_magickReady) {
    // The library and its set-up are the process's; a copy of the engine
    // loaded after another was unloaded finds them as that one left them.
    if (!LoadMagickCore()) return {};
    if (IsMagickCoreInstantiated() == MagickFalse) MagickCoreGenesis(nullptr, MagickFalse);
    // Set again only when it is missing or no longer takes effect, so that
    // the policies in force stay as many over restarts unless another part
    // of the process overrides them.
    char *mark = GetPolicyValue(kPolicyMark);
    const bool set = mark != nullptr;
    if (mark != nullptr) RelinquishMagickMemory(mark);
    if (!set || !EnginePolicyTakesEffect()) {
      ExceptionInfo *exception = AcquireExceptionInfo();
      SetMagickSecurityPolicy(kPolicy, exception);
      DestroyExceptionInfo(exception);
    }
    g_magickReady = true;
  }
  return lock;
}

bool PictureLibraryLoaded() {
  if (LoadMagickCore()) return true;
  g_magickMissing.store(true, std::memory_order_relaxed);
  NotesLogMessage("CORVEL: the picture library %s could not be loaded; the picture is left out", 0,
                  CORVEL_MAGICKCORE_LIBRARY);
  return false;
}

bool PictureLibraryMissing() { return g_magickMissing.load(std::memory_order_relaxed); }

uint64_t PictureCharge(const PictureHeader &header, uint64_t storedBytes) {
  return std::max(PixelsOf(header), storedBytes);
}

bool MayDecodePicture(const PictureHeader &header, const PictureBudget *budget, uint64_t storedBytes,
                      bool logRefusal) {
  const uint32_t width = std::max(header.width, header.frameWidth);
  const uint32_t height = std::max(header.height, header.frameHeight);
  if (!PictureWithinLimits(header)) {
    if (logRefusal)
      NotesLogMessage("CORVEL: a picture of %" PRIu32 " x %" PRIu32
                      " pixels passes the limits of %" PRIu32 " pixels a side and %" PRIu64 " in all; not read",
                      0, width, height, kMaxPictureSide, kMaxPictureArea);
    return false;
  }
  if (budget == nullptr) return true;
  const Ticks save = CurrentPictureTimeBounds().save;
  if (budget->time >= save ||
      PictureCharge(header, storedBytes) > kMaxSavePicturePixels - std::min(budget->pixels, kMaxSavePicturePixels)) {
    if (logRefusal)
      NotesLogMessage("CORVEL: a picture of %" PRIu32 " x %" PRIu32 " pixels passes what is left of the %" PRIu64
                      " pixels and %" PRIu64 " seconds the pictures of one save may take; not read",
                      0, width, height, kMaxSavePicturePixels, Seconds(save));
    return false;
  }
  return true;
}

bool DecodeWithinBounds(const uint8_t *data, size_t size, PictureBudget *budget, const DecodedPictureStep &step) {
  if (!PictureLibraryLoaded()) return false;
  if (size > kMaxPictureFileBytes) {
    NotesLogMessage("CORVEL: a picture of more than %zu bytes is not read", 0, kMaxPictureFileBytes);
    return false;
  }
  PictureHeader header;
  if (!ReadPictureHeader(data, size, &header)) return false;
  // GIF and JPEG data is stored as it comes; PNG and BMP are stored
  // re-encoded, in bytes their pixels bound.
  const bool storedAsItComes = header.kind == PictureKind::kGif || header.kind == PictureKind::kJpeg;
  const uint64_t storedBytes = storedAsItComes ? size : 0;
  if (!MayDecodePicture(header, budget, storedBytes)) return false;
  std::string png;
  if (header.kind == PictureKind::kPng) {
    if (!PngChunksForDecoding(data, size, &png)) return false;
    data = reinterpret_cast<const uint8_t *>(png.data());
    size = png.size();
  }
  if (budget != nullptr) budget->pixels += PictureCharge(header, storedBytes);

  std::unique_lock<std::mutex> lock = LockMagick();
  if (!lock.owns_lock()) return false;
  // A picture may take no more than what is left of its save's time.
  const PictureTimeBounds bounds = CurrentPictureTimeBounds();
  const auto start = std::chrono::steady_clock::now();
  Ticks allowed = bounds.picture;
  if (budget != nullptr) allowed = std::min(allowed, bounds.save - budget->time);
  Deadline deadline{start + allowed};
  ExceptionInfo *exception = AcquireExceptionInfo();
  ImageInfo *info = AcquireImageInfo();
  CopyMagickString(info->magick, CoderOf(header.kind), MaxTextExtent);
  // Only the first image of a GIF is decoded: it shows that the data decodes.
  info->scene = 0;
  info->number_scenes = 1;
  SetImageInfoProgressMonitor(info, BeforeDeadline, &deadline);
  Image *image = BlobToImage(info, data, size, exception);
  bool ok = image != nullptr && exception->severity < ErrorException && !deadline.passed;
  if (ok) ok = step(&image, info, exception) && !deadline.passed;
  if (image != nullptr) DestroyImageList(image);
  DestroyImageInfo(info);
  DestroyExceptionInfo(exception);
  if (budget != nullptr) budget->time += std::chrono::steady_clock::now() - start;
  lock.unlock();
  if (deadline.passed && allowed < bounds.picture) {
    NotesLogMessage("CORVEL: a picture took more than was left of the %" PRIu64
                    " seconds the pictures of one save may take; not read",
                    0, Seconds(bounds.save));
  } else if (deadline.passed) {
    NotesLogMessage("CORVEL: a picture took more than %" PRIu64 " seconds to decode; not read", 0,
                    Seconds(bounds.picture));
  }
  return ok;
}

bool WebPictureData(const uint8_t *data, size_t size, std::string *out, uint16_t *imageType, PictureBudget *budget) {
  if (out == nullptr || imageType == nullptr) return false;
  out->clear();
  const PictureKind kind = PictureKindOf(data, size);
  const bool ok = DecodeWithinBounds(data, size, budget, [&](Image **image, ImageInfo *info, ExceptionInfo *exception) {
    if (kind == PictureKind::kGif || kind == PictureKind::kJpeg) {
      *imageType = kind == PictureKind::kGif ? kImageTypeGif : kImageTypeJpeg;
      return true;
    }
    // Profiles and comments (a BMP's embedded colour profile) would go into
    // the re-encoded picture whole, megabytes for a few pixels; like a PNG's
    // ancillary chunks, it does without them.
    StripImage(*image);
    const bool few = FewColours(*image, exception);
    const bool gif = (*image)->matte != MagickFalse || few;
    ImageInfo *writeInfo = CloneImageInfo(info);
    // Dithering sets up a cache of 128 MB and costs seconds; a picture of
    // at most 256 colours needs none to become a GIF.
    if (few) (*image)->dither = MagickFalse;
    CopyMagickString(writeInfo->magick, gif ? "GIF" : "JPEG", MaxTextExtent);
    CopyMagickString((*image)->magick, gif ? "GIF" : "JPEG", MaxTextExtent);
    size_t length = 0;
    void *blob = ImageToBlob(writeInfo, *image, &length, exception);
    const bool written = blob != nullptr && length > 0;
    if (written) {
      out->assign(static_cast<const char *>(blob), length);
      *imageType = gif ? kImageTypeGif : kImageTypeJpeg;
    }
    if (blob != nullptr) RelinquishMagickMemory(blob);
    DestroyImageInfo(writeInfo);
    return written;
  });
  if (!ok) out->clear();
  return ok;
}

}  // namespace corvel
