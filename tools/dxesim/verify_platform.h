// The platform `dxesim verify` runs on: the verify machine (verify_machine.h) booted through
// the boot manager up to the point where images from outside the firmware are judged (the
// driver dispatched, its Secure Boot set-up done, the devices connected, the end of DXE and the
// SMM lock passed), then each image handed to the driver's FileAuthentication with its device
// path and its bytes, exactly as the file holds them: the code path every image load takes.
#pragma once
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/crypto/crypto_query_record.h"
#include "sim/services/image_execution_table.h"
#include "tools/dxesim/verify_machine.h"
#include "uefi/status.h"

namespace dxesim {

// What one verification found.
struct ImageVerdict {
  EFI_STATUS status = EFI_SUCCESS;           // FileAuthentication's answer
  std::string pathText;                      // where the image was presented
  std::vector<sim::ImageExecutionRecord> records;  // appended to the execution table by this verification
  std::vector<sim::CryptoQueryRecord> queries;  // the crypto service's, for this verification
  // What AuthorizingEntryTable holds after it, when it exists: the offset of the db entry that
  // last trusted a signature, within db's data, and that entry's size.
  std::optional<UINT32> authorizingOffset;
  std::optional<UINT32> authorizingSize;
};

// The driver did not come up, or the machine could not be built; the message says which.
class VerifyPlatformError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class VerifyPlatform {
 public:
  // Boots the machine of `settings` with `driverImage` holding `images` (their bytes are taken).
  // Throws VerifyPlatformError.
  VerifyPlatform(const VerifySettings& settings, std::span<const UINT8> driverImage, std::vector<VerifyImage> images);
  ~VerifyPlatform();
  VerifyPlatform(const VerifyPlatform&) = delete;
  VerifyPlatform& operator=(const VerifyPlatform&) = delete;

  size_t ImageCount() const;
  // Presents image `index` (in the order given) to FileAuthentication.
  ImageVerdict Verify(size_t index);
  // The bytes image `index` is presented with.
  std::span<const UINT8> ImageBytes(size_t index) const;

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace dxesim
