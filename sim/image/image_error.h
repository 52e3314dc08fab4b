// An image that cannot be loaded: the status LoadImage returns and a message that says what is
// wrong with the file.
#pragma once
#include <stdexcept>
#include <string>

#include "uefi/status.h"

namespace sim {

class ImageError : public std::runtime_error {
 public:
  ImageError(EFI_STATUS status, const std::string& message) : std::runtime_error(message), status_(status) {}
  EFI_STATUS Status() const { return status_; }

 private:
  EFI_STATUS status_;
};

}  // namespace sim
