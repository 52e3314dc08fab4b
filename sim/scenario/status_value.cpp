#include "sim/scenario/status_value.h"

#include <string>
#include <vector>

#include "sim/scenario/nearest_name.h"
#include "sim/scenario/scenario_error.h"
#include "uefi/status_names.h"

namespace sim::scenario {

EFI_STATUS ParseStatusName(std::string_view name) {
  std::vector<std::string_view> names;
  for (const auto& entry : kEfiStatusNames) {
    if (name == entry.Name) return entry.Status;
    names.emplace_back(entry.Name);
  }
  throw ValueError("expected a status name such as EFI_DEVICE_ERROR, found \"" + std::string(name) +
                   "\"; did you mean " + std::string(NearestName(name, names)) + "?");
}

}  // namespace sim::scenario
