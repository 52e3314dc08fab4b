// Input the crypto service cannot read (a signature or a signature-list entry that is not what
// it should be): the status the query answers and what is wrong, for the service's record.
#pragma once
#include <stdexcept>
#include <string>

#include "uefi/status.h"

namespace sim::crypto {

class CryptoError : public std::runtime_error {
 public:
  CryptoError(EFI_STATUS status, const std::string& message) : std::runtime_error(message), status_(status) {}
  EFI_STATUS Status() const { return status_; }

 private:
  EFI_STATUS status_;
};

// OpenSSL's first queued error as text ("" when none), the queue emptied; for reasons in records.
std::string TakeOpenSslError();

}  // namespace sim::crypto
