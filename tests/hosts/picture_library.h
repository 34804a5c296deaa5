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
// engine does not use (the system's own policy allows TIFF), those that run
// programs or read other files among them, and every delegate, and allows
// the coders of the pictures it converts.
inline bool EnginePicturePolicyInForce() {
  if (IsMagickCoreInstantiated() == MagickFalse) return false;
  for (const char *coder : {"TIFF", "MSL", "SVG"}) {
    if (IsRightsAuthorized(CoderPolicyDomain, ReadPolicyRights, coder) != MagickFalse) return false;
  }
  for (const char *coder : {"PNG", "GIF"}) {
    if (IsRightsAuthorized(CoderPolicyDomain, ReadPolicyRights, coder) == MagickFalse) return false;
  }
  return IsRightsAuthorized(DelegatePolicyDomain, ExecutePolicyRights, "ps") == MagickFalse;
}

// Sets a policy of another part of the process, as a program that uses the
// picture library itself may: every coder allowed, pictures up to 100,000
// pixels wide. Whether the library took it.
inline bool SetOtherPicturePolicy() {
  constexpr char kOther[] =
      "<policymap><policy domain=\"coder\" rights=\"read|write\" pattern=\"*\"/>"
      "<policy domain=\"delegate\" rights=\"execute\" pattern=\"*\"/>"
      "<policy domain=\"resource\" name=\"width\" value=\"100000\"/></policymap>";
  ExceptionInfo *exception = AcquireExceptionInfo();
  const bool set = SetMagickSecurityPolicy(kOther, exception) == MagickTrue;
  DestroyExceptionInfo(exception);
  return set;
}

}  // namespace hosts_test
