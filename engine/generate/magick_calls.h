// MagickCore's functions, from the library opened when the first picture is
// converted or drawn (see foundation/lazy_library.h). Include this header
// instead of MagickCore's own; LockMagick() opens the library, and its calls
// come after it.
#pragma once

#include <magick/MagickCore.h>

// Each MagickCore call the engine uses is named once here. The list expands into a slot of
// MagickCalls and into LoadMagickCore's lookup table. Each name also needs its #define below, or
// calls to it go straight to MagickCore's own symbol instead of the slot.
#define CORVEL_MAGICK_CALLS(X)                                                                                \
  X(AcquireExceptionInfo) X(AcquireImageInfo) X(AnnotateImage) X(BlobToImage) X(CloneDrawInfo)                \
  X(CloneImageInfo) X(CloneString) X(CopyMagickString) X(DestroyDrawInfo) X(DestroyExceptionInfo)             \
  X(DestroyImage) X(DestroyImageInfo) X(DestroyImageList) X(GetMagickResourceLimit) X(GetPolicyValue)        \
  X(GetTypeMetrics) X(GetVirtualPixels) X(ImageToBlob) X(IsMagickCoreInstantiated) X(IsRightsAuthorized)        \
  X(MagickCoreGenesis) X(QueryColorDatabase)                                                                    \
  X(RelinquishMagickMemory) X(SetImageAlphaChannel) X(SetImageInfoProgressMonitor) X(SetMagickSecurityPolicy) \
  X(SpliceImage) X(StripImage)

namespace corvel {

struct MagickCalls {
// decltype gives each slot the exact pointer type of MagickCore's own declaration. The trailing
// underscore keeps the slot names out of reach of the same-named macros below, which would
// otherwise rewrite them.
#define CORVEL_MAGICK_SLOT(name) decltype(&::name) name##_;
  CORVEL_MAGICK_CALLS(CORVEL_MAGICK_SLOT)
#undef CORVEL_MAGICK_SLOT
};
// A global, so every slot starts null and stays null until LoadMagickCore succeeds. Calling
// through a slot is only valid after LockMagick returns a lock that owns its mutex.
extern MagickCalls g_magickCalls;

// Opens MagickCore on the first call; false (logged once) when it cannot be,
// and then on every call.
bool LoadMagickCore();

}  // namespace corvel

// From here on, each MagickCore name in an including file calls through its slot, with the
// library's own signature. MagickCore's header, included above, keeps its own declarations
// unchanged.
#define AcquireExceptionInfo corvel::g_magickCalls.AcquireExceptionInfo_
#define AcquireImageInfo corvel::g_magickCalls.AcquireImageInfo_
#define AnnotateImage corvel::g_magickCalls.AnnotateImage_
#define BlobToImage corvel::g_magickCalls.BlobToImage_
#define CloneDrawInfo corvel::g_magickCalls.CloneDrawInfo_
#define CloneImageInfo corvel::g_magickCalls.CloneImageInfo_
#define CloneString corvel::g_magickCalls.CloneString_
#define CopyMagickString corvel::g_magickCalls.CopyMagickString_
#define DestroyDrawInfo corvel::g_magickCalls.DestroyDrawInfo_
#define DestroyExceptionInfo corvel::g_magickCalls.DestroyExceptionInfo_
#define DestroyImage corvel::g_magickCalls.DestroyImage_
#define DestroyImageInfo corvel::g_magickCalls.DestroyImageInfo_
#define DestroyImageList corvel::g_magickCalls.DestroyImageList_
#define GetMagickResourceLimit corvel::g_magickCalls.GetMagickResourceLimit_
#define GetPolicyValue corvel::g_magickCalls.GetPolicyValue_
#define GetTypeMetrics corvel::g_magickCalls.GetTypeMetrics_
#define GetVirtualPixels corvel::g_magickCalls.GetVirtualPixels_
#define ImageToBlob corvel::g_magickCalls.ImageToBlob_
#define IsMagickCoreInstantiated corvel::g_magickCalls.IsMagickCoreInstantiated_
#define IsRightsAuthorized corvel::g_magickCalls.IsRightsAuthorized_
#define MagickCoreGenesis corvel::g_magickCalls.MagickCoreGenesis_
#define QueryColorDatabase corvel::g_magickCalls.QueryColorDatabase_
#define RelinquishMagickMemory corvel::g_magickCalls.RelinquishMagickMemory_
#define SetImageAlphaChannel corvel::g_magickCalls.SetImageAlphaChannel_
#define SetImageInfoProgressMonitor corvel::g_magickCalls.SetImageInfoProgressMonitor_
#define SetMagickSecurityPolicy corvel::g_magickCalls.SetMagickSecurityPolicy_
#define SpliceImage corvel::g_magickCalls.SpliceImage_
#define StripImage corvel::g_magickCalls.StripImage_
