/*
 * Encodes boot options into UEFI's variable layouts and stores them among the machine's
 * non-volatile variables. AddBootOption turns the target into device-path bytes through
 * BootTargetPath, wraps them with MakeLoadOption and hands the result to SetGlobal, which also
 * stores the boot order and the next-boot number. The Machine is the only state: the path code
 * looks up devices in it, so they must be there before an option naming them is added.
 */
#include "sim/devices/boot_option_builder.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "platform/unaligned.h"
#include "sim/devices/machine_device_paths.h"
#include "sim/runtime/utf16.h"
#include "sim/services/device_path_walk.h"
#include "uefi/guids.h"

namespace sim {
namespace {

// A variable is replaced only if both name and GUID match, and then just its data changes; its
// other fields stay. The reference returned is to an element of nonVolatile, so don't keep it
// across later additions to that container.
NvVariableSpec& SetGlobal(Machine& machine, std::u16string name, std::vector<UINT8> data) {
  for (NvVariableSpec& variable : machine.variables.nonVolatile) {
    if (variable.name != name || !GuidEquals(variable.guid, EFI_GLOBAL_VARIABLE)) continue;
    variable.data = std::move(data);
    return variable;
  }
  NvVariableSpec variable;
  variable.name = std::move(name);
  variable.guid = EFI_GLOBAL_VARIABLE;
  variable.data = std::move(data);
  machine.variables.nonVolatile.push_back(std::move(variable));
  return machine.variables.nonVolatile.back();
}

// std::visit needs an overload for every alternative of BootTarget, so a new kind of target does
// not compile until it is handled here.
struct TargetPath {
  const Machine& machine;

  std::vector<UINT8> operator()(const DiskFileBootTarget& t) const {
    return DiskFilePath(machine, t.disk, t.partition, t.file, t.shortForm).Path();
  }
  std::vector<UINT8> operator()(const NetworkBootTarget& t) const {
    const NetworkDeviceSpec* device = FindNetworkDevice(machine, t.device);
    if (device == nullptr) throw std::invalid_argument("the machine has no network device \"" + t.device + "\"");
    return NetworkDevicePath(machine, *device).Path();
  }
  std::vector<UINT8> operator()(const FirmwareLoadFileBootTarget& t) const {
    if (!machine.firmwareLoadFile) throw std::invalid_argument("the machine has no firmware load-file device");
    DevicePathBuilder path = FirmwareLoadFileDevicePath();
    if (t.file) path.FvFile(*t.file);
    return path.Path();
  }
  std::vector<UINT8> operator()(const DevicePathBootTarget& t) const {
    const auto* path = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(t.path.data());
    const DevicePathWalk walk = WalkDevicePath(t.path.empty() ? nullptr : path, t.path.size());
    // The end node must be the last four bytes and give its own length as 4: in a 34-byte path
    // endOffset has to be 30. The length is read last, because the size comparison is what shows
    // that those bytes exist.
    if (!walk.complete || walk.endOffset + END_DEVICE_PATH_LENGTH != t.path.size() ||
        ReadUnaligned16(t.path.data() + walk.endOffset + 2) != END_DEVICE_PATH_LENGTH)
      throw std::invalid_argument("a boot option's device path of " + std::to_string(t.path.size()) +
                                  " bytes does not end with its end-of-path node");
    return t.path;
  }
};

}  // namespace

std::u16string BootOptionName(UINT16 number) {
  // Four letters, four hex digits and the terminator; a UINT16 never needs more digits, so 10
  // gives Boot000A.
  char name[9];
  std::snprintf(name, sizeof name, "Boot%04X", static_cast<unsigned>(number));
  return std::u16string(name, name + 8);
}

std::vector<UINT8> MakeLoadOption(UINT32 attributes, std::u16string_view description,
                                  std::span<const UINT8> filePathList, std::span<const UINT8> optionalData) {
  // FilePathListLength is 16 bits wide, so the cast below would cut a longer size short.
  if (filePathList.size() > 0xFFFF)
    throw std::invalid_argument("a boot option's path of " + std::to_string(filePathList.size()) +
                                " bytes is longer than FilePathListLength can say");
  // The vector starts zeroed, which already supplies the description's terminator. "Disk" needs (4
  // + 1) * 2 = 10 bytes behind the fixed fields.
  std::vector<UINT8> option(EFI_LOAD_OPTION_DESCRIPTION_OFFSET + (description.size() + 1) * sizeof(CHAR16));
  WriteUnaligned32(option.data(), attributes);
  WriteUnaligned16(option.data() + 4, static_cast<UINT16>(filePathList.size()));
  for (size_t i = 0; i < description.size(); ++i)
    WriteUnaligned16(option.data() + EFI_LOAD_OPTION_DESCRIPTION_OFFSET + 2 * i, description[i]);
  // The path list follows the terminator without padding. No field holds the optional data's
  // length: it is whatever remains after the path list, so it must come last.
  option.insert(option.end(), filePathList.begin(), filePathList.end());
  option.insert(option.end(), optionalData.begin(), optionalData.end());
  return option;
}

std::vector<UINT8> BootTargetPath(const Machine& machine, const BootTarget& target) {
  return std::visit(TargetPath{machine}, target);
}

// The description and the path are both worked out before SetGlobal runs, so if either throws, the
// machine's variables are unchanged.
NvVariableSpec& AddBootOption(Machine& machine, const BootOptionSpec& option) {
  const auto description = Utf8ToUtf16(option.description);
  if (!description)
    throw std::invalid_argument("the description of Boot" + Utf16ToDisplay(BootOptionName(option.number)).substr(4) +
                                " is not valid UTF-8");
  const std::vector<UINT8> path = BootTargetPath(machine, option.target);
  return SetGlobal(machine, BootOptionName(option.number),
                   MakeLoadOption(option.attributes, *description, path, option.optionalData));
}

// The numbers are stored as given, two bytes each, without checking for duplicates or for a
// matching Boot#### variable. An empty order stores a variable with no data.
NvVariableSpec& SetBootOrder(Machine& machine, std::span<const UINT16> order) {
  std::vector<UINT8> data(order.size() * sizeof(UINT16));
  for (size_t i = 0; i < order.size(); ++i) WriteUnaligned16(data.data() + 2 * i, order[i]);
  return SetGlobal(machine, u"BootOrder", std::move(data));
}

NvVariableSpec& SetBootNext(Machine& machine, UINT16 number) {
  std::vector<UINT8> data(sizeof(UINT16));
  WriteUnaligned16(data.data(), number);
  return SetGlobal(machine, u"BootNext", std::move(data));
}

}  // namespace sim
