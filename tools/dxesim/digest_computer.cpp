/*
 * Computes an image's digest by calling the image-security driver's own functions on its global
 * state. The constructor points the support library and gImageSecurity at this object's boot and
 * crypto service, and the destructor clears both. Because that state is global, only one
 * DigestComputer may exist at a time.
 */
#include "tools/dxesim/digest_computer.h"

#include "image_security/image_security_state.h"
#include "image_security/verify/image_digest.h"
#include "sim/services/status_name.h"
#include "support/services/service_globals.h"

namespace dxesim {
namespace {

// The context's error code is tried first because it says more than the status, which serves only
// when no code matched and the image is not terse.
std::string HeaderProblem(EFI_STATUS status, const PeImageContext& context) {
  switch (context.ErrorCode) {
    case PeErrorReadFailed:
      return "a part its headers name lies beyond the end of the file";
    case PeErrorUnknownFormat:
      return "not a PE/COFF image (no known signature or optional-header magic)";
    case PeErrorInconsistentHeaders:
      return "inconsistent PE/COFF headers";
    default:
      break;
  }
  if (context.IsTerse) return "a terse image has no Authenticode digest";
  if (status == EFI_UNSUPPORTED) return "not a PE/COFF image this firmware runs (" + sim::StatusName(status) + ")";
  return "the headers cannot be read (" + sim::StatusName(status) + ")";
}

}  // namespace

// crypto_ takes its pool from boot_, so boot_ must stay declared before it.
DigestComputer::DigestComputer() : crypto_(nullptr, &boot_.GetPool()) {
  SupportLibInit(nullptr, boot_.SystemTable());
  gImageSecurity = {};
  gImageSecurity.CryptoService = crypto_.Interface();
}

DigestComputer::~DigestComputer() {
  gImageSecurity = {};
  SupportLibInit(nullptr, nullptr);
}

std::variant<std::vector<uint8_t>, std::string> DigestComputer::Digest(std::span<const uint8_t> image, uint32_t index) {
  // Hashed in place: the firmware code reads only within the span it is given.
  PeImageContext context{};
  // Starts each image from cleared state, so nothing of the previous one remains.
  gImageSecurity.VerifyState = {};
  gImageSecurity.VerifyState.DigestAlgorithm = DigestNone;
  const EFI_STATUS begun = BeginImageVerification(image.data(), image.size(), &context);
  if (EFI_ERROR(begun)) return HeaderProblem(begun, context);
  if (ComputeImageDigest(index) == FALSE) return std::string("the digest's regions do not fit the file");
  const ImageVerifyState& state = gImageSecurity.VerifyState;
  // Copied out because the next call clears the state.
  return std::vector<uint8_t>(state.Digest, state.Digest + state.DigestSize);
}

}  // namespace dxesim
