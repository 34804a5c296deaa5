// The picture library as the process holds it, for the tests and the
// benchmark of restarts: the security policies in force, and a picture that
// a browser save re-encodes through it.
#pragma once

#include <magick/MagickCore.h>

#include <cstddef>
#include <string>

namespace hosts_test {

// A 32 x 32 PNG of 32 colours: a save re-encodes it as a GIF.
inline constexpr char kPngBase64[] =
    "iVBORw0KGgoAAAANSUhEUgAAACAAAAAgCAMAAABEpIrGAAAAYFBMVEX/AAD2AAjuABDmABjeACDVACnNADHFADm9AEG0AEqsAFKkAFqcAG"
    "KUAGqLAHODAHt7AINzAItqAJRiAJxaAKRSAKxKALRBAL05AMUxAM0pANUgAN4YAOYQAO4IAPYAAP/J6wwTAAAAS0lEQVQ4y4XBBQHAAACA"
    "MO7u7v1bPgIbmEAQCiJBLEgEqSAT5IJCUAoqQS1oBK2gE/SCQTAKJsEsWASrYBPsgkNwCi7BLXgEr+ATP/P9PgHopLSfAAAAAElFTkSuQm"
    "CC";

// A page whose picture is that PNG, in a `data:` address.
inline std::string PageWithPicture(const std::string &text) {
  return "<p>" + text + " <img src=\"data:image/png;base64," + kPngBase64 + "\"> picture</p>";
}

// The security policies the picture library holds, by its own listing; 0
// while it is not set up.
inline size_t PicturePolicyCount() {
  if (IsMagickCoreInstantiated() == MagickFalse) return 0;
  ExceptionInfo *exception = AcquireExceptionInfo();
  size_t count = 0;
  const PolicyInfo **policies = GetPolicyInfoList("*", &count, exception);
  if (policies != nullptr) RelinquishMagickMemory(policies);
  DestroyExceptionInfo(exception);
  return count;
}

// Whether the engine's policy is in force: it refuses every coder the
// engine does not use (the system's own policy allows TIFF).
inline bool EnginePicturePolicyInForce() {
  return IsMagickCoreInstantiated() != MagickFalse &&
         IsRightsAuthorized(CoderPolicyDomain, ReadPolicyRights, "TIFF") == MagickFalse;
}

}  // namespace hosts_test
