// PNG and BMP pictures re-encoded as GIF or JPEG with MagickCore.
//
// MagickCore is set up once per process and never torn down (the platform
// stand-in, loaded in the same process, may use it too), under a security
// policy that allows only the coders the engine uses. Its calls are
// serialised: the engine may run on several threads of a server task.
#include "generate/magick_setup.h"

#include <magick/MagickCore.h>

#include <mutex>
#include <string>

#include "corvel/pictures.h"

namespace corvel {
namespace {

// Every coder and delegate is refused except the picture kinds the engine
// reads and writes, so that no picture data can make MagickCore run a
// delegate program or read another file.
constexpr char kPolicy[] =
    "<policymap>"
    "<policy domain=\"delegate\" rights=\"none\" pattern=\"*\"/>"
    "<policy domain=\"coder\" rights=\"none\" pattern=\"*\"/>"
    "<policy domain=\"coder\" rights=\"read|write\" pattern=\"{GIF,JPEG,JPG,PNG,BMP}\"/>"
    "<policy domain=\"path\" rights=\"none\" pattern=\"@*\"/>"
    "<policy domain=\"resource\" name=\"memory\" value=\"256MiB\"/>"
    "<policy domain=\"resource\" name=\"width\" value=\"16KP\"/>"
    "<policy domain=\"resource\" name=\"height\" value=\"16KP\"/>"
    "<policy domain=\"resource\" name=\"area\" value=\"64MP\"/>"
    "</policymap>";

std::mutex g_magickMutex;
bool g_magickReady = false;

constexpr size_t kGifColours = 256;

}  // namespace

std::unique_lock<std::mutex> LockMagick() {
  std::unique_lock<std::mutex> lock(g_magickMutex);
  if (!g_magickReady) {
    MagickCoreGenesis(nullptr, MagickFalse);
    ExceptionInfo *exception = AcquireExceptionInfo();
    SetMagickSecurityPolicy(kPolicy, exception);
    DestroyExceptionInfo(exception);
    g_magickReady = true;
  }
  return lock;
}

bool WebPictureData(const uint8_t *data, size_t size, std::string *out, uint16_t *imageType) {
  if (out == nullptr || imageType == nullptr) return false;
  out->clear();
  const PictureKind kind = PictureKindOf(data, size);
  if (kind == PictureKind::kGif || kind == PictureKind::kJpeg) {
    *imageType = kind == PictureKind::kGif ? kImageTypeGif : kImageTypeJpeg;
    return true;
  }
  if (kind != PictureKind::kPng && kind != PictureKind::kBmp) return false;

  std::unique_lock<std::mutex> lock = LockMagick();
  ExceptionInfo *exception = AcquireExceptionInfo();
  ImageInfo *info = AcquireImageInfo();
  CopyMagickString(info->magick, kind == PictureKind::kPng ? "PNG" : "BMP", MaxTextExtent);
  Image *image = BlobToImage(info, data, size, exception);
  bool ok = false;
  if (image != nullptr) {
    const bool gif = image->matte != MagickFalse || GetNumberColors(image, nullptr, exception) <= kGifColours;
    ImageInfo *writeInfo = CloneImageInfo(info);
    CopyMagickString(writeInfo->magick, gif ? "GIF" : "JPEG", MaxTextExtent);
    CopyMagickString(image->magick, gif ? "GIF" : "JPEG", MaxTextExtent);
    size_t length = 0;
    void *blob = ImageToBlob(writeInfo, image, &length, exception);
    if (blob != nullptr && length > 0) {
      out->assign(static_cast<const char *>(blob), length);
      *imageType = gif ? kImageTypeGif : kImageTypeJpeg;
      ok = true;
    }
    if (blob != nullptr) RelinquishMagickMemory(blob);
    DestroyImageInfo(writeInfo);
    DestroyImageList(image);
  }
  DestroyImageInfo(info);
  DestroyExceptionInfo(exception);
  if (!ok) out->clear();
  return ok;
}

}  // namespace corvel
