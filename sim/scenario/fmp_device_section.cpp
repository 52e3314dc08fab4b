// [[fmp-device]]: the machine's firmware management devices, each with its image type, its
// flash's first content and version, and the failures it can be told to have.
#include <limits>

#include "sim/scenario/scenario_error.h"
#include "sim/scenario/scenario_sections.h"
#include "sim/scenario/status_value.h"

namespace sim::scenario {

void ReadFmpDevices(const TableReader& top, CapsulePlatformSpec& platform) {
  for (const TableReader& table : top.Elements("fmp-device", kFmpDeviceTable)) {
    FmpDeviceSpec device;
    device.name = table.RequiredString("name");
    device.imageTypeId = table.RequiredGuid("image-type");
    device.hardwareInstance = table.Unsigned("hardware-instance", std::numeric_limits<UINT64>::max()).value_or(0);
    // The last argument is the lowest value accepted: versions 1 to 4, and 3 when the key is
    // absent.
    device.descriptorVersion = static_cast<UINT32>(table.Unsigned("descriptor-version", 4, 1).value_or(3));
    device.imageIndex = static_cast<UINT8>(table.Unsigned("image-index", 0xFF, 1).value_or(1));
    device.version = static_cast<UINT32>(table.Unsigned("version", 0xFFFFFFFF).value_or(0));
    device.image = table.Data("image").value_or(std::vector<UINT8>{});
    device.progressSteps = static_cast<UINT32>(table.Unsigned("progress-steps", 100, 1).value_or(4));
    // ParseStatusName knows nothing of the table, so its ValueError is caught here and reported
    // against the key. Without the key, failStatus keeps its initial state.
    if (auto status = table.String("fail-status")) {
      try {
        device.failStatus = ParseStatusName(*status);
      } catch (const ValueError& e) {
        table.Fail("fail-status", e.what());
      }
    }
    device.abortReason = table.String("abort-reason").value_or("");
    // Needs failStatus to be read already. An empty reason counts as none and is accepted without
    // a status.
    if (!device.abortReason.empty() && !device.failStatus)
      table.Fail("abort-reason", "a reason is given with \"fail-status\"");
    // The step is bounded by this device's own progressSteps, which must therefore be read first:
    // with the default of 4, steps 1 to 4 are accepted and 5 is refused.
    if (auto step = table.Unsigned("power-loss-step", device.progressSteps, 1))
      device.powerLossStep = static_cast<UINT32>(*step);
    // The bound is the largest int, so the cast cannot change the value.
    device.powerLossBoot =
        static_cast<int>(table.Unsigned("power-loss-boot", std::numeric_limits<int>::max()).value_or(0));
    platform.fmpDevices.push_back(std::move(device));
  }
}

}  // namespace sim::scenario
