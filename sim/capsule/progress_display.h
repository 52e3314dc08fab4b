// ProgressDisplayProtocol: the platform's update progress display. Its members take no
// interface pointer, so they reach the display through the active boot. Every call is one log
// record (category "progress"): a begin, each completion and an end with the title they carry,
// and a message with its reason ("Firmware Update failed: <reason>"). A printer that knows the
// terminal draws the bar from these records (ProgressBarPrinter); the display itself prints
// nothing. The context cells are left as the caller passes them.
#pragma once
#include <string>
#include <vector>

#include "uefi/protocols/progress_display.h"

namespace sim {

class BootLog;

// Longest title or message the display reads, in characters; a longer one is cut there.
constexpr size_t kMaxProgressTextChars = 1024;

class ProgressDisplay {
 public:
  explicit ProgressDisplay(BootLog* log);
  ProgressDisplay(const ProgressDisplay&) = delete;
  ProgressDisplay& operator=(const ProgressDisplay&) = delete;

  ProgressDisplayProtocol* Protocol() { return &protocol_; }

  EFI_STATUS ShowMessage(const CHAR16* message, const CHAR16* reason, BOOLEAN flag, UINT64* cell);
  EFI_STATUS ShowProgress(UINT8 phase, const CHAR16* title, UINTN argument, UINTN completion);

 private:
  BootLog* log_;
  ProgressDisplayProtocol protocol_{};
};

}  // namespace sim
