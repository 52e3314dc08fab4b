// What one question about a signature came to: the status Pkcs7Query returns, why, in a few
// words, and the signing time a time-stamp gave.
#pragma once
#include <optional>
#include <string>

#include "uefi/status.h"

namespace sim::crypto {

struct QueryAnswer {
  QueryAnswer() = default;
  QueryAnswer(EFI_STATUS s, std::string why, std::optional<INT64> time = std::nullopt)
      : status(s), reason(std::move(why)), signingTime(time) {}

  EFI_STATUS status = EFI_SUCCESS;
  std::string reason;
  std::optional<INT64> signingTime;  // seconds since 1970-01-01 00:00:00 UTC
};

}  // namespace sim::crypto
