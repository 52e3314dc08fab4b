// The exit statuses of every dxesim command (commands with a verdict of their own, such as
// devpath's 1 for an argument it could not convert, say so in their help).
#pragma once

namespace dxesim::exit_status {

inline constexpr int kOk = 0;         // the last boot completed, or the platform powered off
inline constexpr int kError = 1;      // state directory, I/O, an image or file that cannot be read
inline constexpr int kUsage = 2;      // unknown option, missing argument, bad or empty option value
inline constexpr int kHalted = 3;     // the platform halted
inline constexpr int kBootLimit = 4;  // every boot up to the limit reset
inline constexpr int kCrashed = 5;    // a driver crashed
inline constexpr int kHung = 6;       // a boot made no progress for the time limit

}  // namespace dxesim::exit_status
