/*
 * Decides whether an image may be used by matching its device-path text against the machine's
 * ordered rules. The entry function in the protocol table finds the active boot's check and hands
 * the call to Judge, which writes the verdict, logs it and returns the status. Verdict and status
 * are separate answers, and a rule sets both.
 */
#include "sim/outside/platform_image_check.h"

#include <string>

#include "sim/core/boot.h"
#include "sim/core/service_guard.h"
#include "sim/outside/device_path_text.h"
#include "sim/outside/outside_protocols.h"
#include "sim/services/log_record.h"
#include "sim/services/status_name.h"

namespace sim {
namespace {

// The rule names the path itself or a device above it.
bool Names(const std::string& rule, const std::string& text) {
  // Rule PciRoot(0x0)/Pci(0x1,0x0) names that path and PciRoot(0x0)/Pci(0x1,0x0)/Pci(0x0,0x0).
  // Rule PciRoot(0x0)/Pci(0x1 names neither, because the character after it is a comma, not a
  // slash.
  return text == rule || (text.size() > rule.size() && text.starts_with(rule) && text[rule.size()] == '/');
}

EFI_STATUS EFIAPI CheckImagePath(PlatformImageCheckProtocol* This, const EFI_DEVICE_PATH_PROTOCOL* File,
                                 UINT32* Verdict) {
  return GuardService("PlatformImageCheckProtocol.CheckImagePath", [&]() -> EFI_STATUS {
    if (!HasActiveBoot() || ActiveBoot().outside == nullptr) return EFI_INVALID_PARAMETER;
    PlatformImageCheck* check = ActiveBoot().outside->ImageCheck();
    // The caller must pass the interface of the active boot's own check; another object's pointer
    // is turned away.
    if (check == nullptr || This != check->Interface()) return EFI_INVALID_PARAMETER;
    return check->Judge(File, Verdict);
  });
}

}  // namespace

PlatformImageCheck::PlatformImageCheck(const PlatformImageCheckSpec& spec, BootLog* log) : spec_(spec), log_(log) {
  protocol_.CheckImagePath = CheckImagePath;
}

EFI_STATUS PlatformImageCheck::Judge(const EFI_DEVICE_PATH_PROTOCOL* file, UINT32* verdict) const {
  if (file == nullptr || verdict == nullptr) return EFI_INVALID_PARAMETER;
  const std::optional<std::string> text = DevicePathText(file);
  UINT32 answer = 0;
  EFI_STATUS status = EFI_SUCCESS;
  if (!text) {
    answer = PlatformImageCheckRefused;
  } else {
    for (const ImageCheckRuleSpec& rule : spec_.rules)
      if (Names(rule.path, *text)) {
        answer = rule.verdict;
        status = rule.status;
        // Rule order matters: a narrow rule must stand before a broader one that also names the
        // path, or it has no effect.
        break;
      }
  }
  *verdict = answer;
  AddRecord(log_, log_category::kPlatformCheck, [&] {
    const std::string shown = text ? *text : "a path without an end node";
    std::string line = "platform image check of " + shown + ": verdict " + std::to_string(answer) +
                       (answer == PlatformImageCheckRefused && status == EFI_SUCCESS ? " (refused)" : "") + ", " +
                       StatusName(status);
    return LogLine{std::move(line),
                   MakeFields(LogField{"path", text ? *text : std::string()}, LogField{"verdict", UINT64{answer}},
                              LogField{"status", std::string(StatusName(status))})};
  });
  return status;
}

}  // namespace sim
