/*
 * Turns a machine's description into device objects in one step and into handles in a later one.
 * The constructor builds and checks the devices, so a bad description throws before a handle
 * exists. Connect then sends each device through Publish, which keeps the path bytes, records what
 * the handle is and installs the protocols. PCI devices go first, then each disk followed by its
 * partitions, then the network and firmware load-file devices. The protocol database holds
 * pointers into these objects, so they have to stay in place while it uses them.
 */
#include "sim/devices/machine_devices.h"

#include <set>
#include <stdexcept>

#include "sim/core/boot.h"
#include "sim/devices/machine_device_paths.h"
#include "sim/services/event_system.h"
#include "sim/services/guid_names.h"
#include "sim/services/protocol_database.h"
#include "uefi/guids.h"
#include "uefi/protocols/device_path.h"

namespace sim {
namespace {

// Each element's name must be given and used once among its kind.
template <typename Spec>
void CheckNames(const std::vector<Spec>& specs, const char* kind) {
  std::set<std::string> seen;
  for (const Spec& spec : specs) {
    if (spec.name.empty()) throw std::invalid_argument(std::string("a ") + kind + " without a name");
    if (!seen.insert(spec.name).second)
      throw std::invalid_argument(std::string("two ") + kind + "s are named \"" + spec.name + "\"");
  }
}

// The interface's protocol, by the GUID's address.
ProtocolInterface Pair(const EFI_GUID* guid, void* interface) { return ProtocolInterface{guid, interface}; }

}  // namespace

// Null both when no boot is active and when the active boot has no devices yet, so a caller has to
// test the result before looking an interface up.
DeviceInterfaces* ActiveDeviceInterfaces() {
  if (!HasActiveBoot() || ActiveBoot().devices == nullptr) return nullptr;
  return &ActiveBoot().devices->Interfaces();
}

// Without an active boot or a log the message is dropped. The caller still returns the status
// itself: this function just records it.
void LogUnknownInterface(const char* service) {
  if (HasActiveBoot() && ActiveBoot().log != nullptr)
    ActiveBoot().log->Add(log_category::kMisuse, std::string(service) +
                                                     " was called with an interface that is no device's: "
                                                     "EFI_INVALID_PARAMETER");
}

// The devices register with `interfaces_` as they are built, and the specs are used by reference,
// so `machine` must not change afterwards. When a check throws, the devices built so far are
// destroyed with the members.
MachineDevices::MachineDevices(const Machine& machine, ProtocolDatabase& protocols, BootLog* log, int bootIndex,
                               const DeviceStateDirectory* state)
    : machine_(machine), protocols_(protocols), log_(log) {
  CheckNames(machine.pciDevices, "PCI device");
  CheckNames(machine.disks, "disk");
  CheckNames(machine.networkDevices, "network device");
  // Two devices at one path would be one device to every path lookup.
  std::set<std::vector<UINT8>> paths;
  // Compares the binary paths, not their text, and shares one set across PCI devices, disks and
  // network devices, so a clash between two kinds is caught too. The text is used for the message.
  const auto claim = [&paths](const DevicePathBuilder& path, const std::string& who) {
    if (!paths.insert(path.Path()).second)
      throw std::invalid_argument(who + " is at " + path.Text() + ", where another device is already");
  };

  for (const PciDeviceSpec& spec : machine.pciDevices) {
    // The device is built before its path is claimed because the path is read from the built
    // object.
    pciDevices_.push_back(std::make_unique<PciDevice>(interfaces_, spec));
    claim(pciDevices_.back()->Path(), "PCI device \"" + spec.name + "\"");
  }
  // Declared outside the disk loop so that a GUID repeated on a different disk is refused as well
  // as one repeated within a disk.
  std::set<std::vector<UINT8>> partitionGuids;
  for (const DiskSpec& spec : machine.disks) {
    disks_.push_back(std::make_unique<Disk>(interfaces_, machine, spec, bootIndex, state));
    const Disk& disk = *disks_.back();
    claim(disk.Path(), disk.Describe());
    for (const PartitionExtent& extent : disk.Image().Layout().partitions) {
      // The GUID is taken as its 16 raw bytes, which gives the set an ordering that EFI_GUID
      // itself does not have.
      const auto* g = reinterpret_cast<const UINT8*>(&extent.uniqueGuid);
      // A boot option's hard-drive node finds its partition by this GUID alone.
      if (!partitionGuids.insert({g, g + sizeof(EFI_GUID)}).second)
        throw std::invalid_argument(disk.Describe() + ": a partition GUID that another partition has too");
    }
  }
  for (const NetworkDeviceSpec& spec : machine.networkDevices) {
    std::optional<LoadFileDevice::File> boot;
    // Without image bytes `boot` stays empty, and the device is still made and published: its
    // LoadFile then answers EFI_NOT_FOUND. The File keeps a view of the spec's bytes, not a copy.
    if (!spec.bootImage.empty())
      boot = LoadFileDevice::File{
          std::nullopt, spec.bootImageName.empty() ? spec.name + " boot image" : spec.bootImageName, spec.bootImage};
    networkDevices_.push_back(std::make_unique<LoadFileDevice>(interfaces_, NetworkDevicePath(machine, spec),
                                                               std::move(boot), std::vector<LoadFileDevice::File>{}));
    claim(networkDevices_.back()->Path(), "network device \"" + spec.name + "\"");
  }
  if (machine.firmwareLoadFile) {
    std::vector<LoadFileDevice::File> files;
    std::set<std::vector<UINT8>> names;
    for (const LoadFileImageSpec& file : machine.firmwareLoadFile->files) {
      const auto* g = reinterpret_cast<const UINT8*>(&file.file);
      // Lookup by name returns the first match, so a second file under the same GUID could never
      // be loaded.
      if (!names.insert({g, g + sizeof(EFI_GUID)}).second)
        throw std::invalid_argument("the firmware load-file device has two files named " + GuidToString(file.file));
      files.push_back({file.file, file.displayName.empty() ? GuidToString(file.file) : file.displayName, file.bytes});
    }
    std::optional<LoadFileDevice::File> boot;
    // The first file listed doubles as the boot image. It has to be read here, before `files` is
    // moved into the device; with an empty list there is no boot image.
    if (!files.empty()) boot = LoadFileDevice::File{std::nullopt, files.front().displayName, files.front().bytes};
    firmwareLoadFile_ =
        std::make_unique<LoadFileDevice>(interfaces_, FirmwareLoadFileDevicePath(), std::move(boot), std::move(files));
  }
}

// Members go in reverse order of declaration, so the devices are destroyed before `interfaces_`,
// which their destructors still use to unregister. Keep `interfaces_` declared above them.
MachineDevices::~MachineDevices() = default;

void MachineDevices::Log(std::string text, std::vector<LogField> fields) {
  if (log_ != nullptr) log_->Add(log_category::kDevice, std::move(text), std::move(fields));
}

// The database is given a pointer to the path bytes, so they are copied into a heap vector owned
// by `paths_`; its address stays the same while `paths_` grows. The caller's builder may be gone
// once this returns.
EFI_HANDLE MachineDevices::Publish(const DevicePathBuilder& path, DeviceHandleInfo info,
                                   std::initializer_list<std::pair<const EFI_GUID*, void*>> protocols) {
  paths_.push_back(std::make_unique<std::vector<UINT8>>(path.Path()));
  std::vector<ProtocolInterface> pairs = {Pair(&EFI_DEVICE_PATH_PROTOCOL_GUID, paths_.back()->data())};
  for (const auto& [guid, interface] : protocols) pairs.push_back(Pair(guid, interface));
  EFI_HANDLE handle = protocols_.CreateHandle();
  // Copied before `info` is moved away, because the failure message below still needs it.
  const std::string what = info.what;
  handles_[handle] = std::move(info);
  if (protocols_.InstallMultipleProtocolInterfaces(&handle, pairs) != EFI_SUCCESS)
    throw std::logic_error("the boot could not publish " + what);
  return handle;
}

// Makes each NVMe model with ActiveBoot(), so Connect must have checked that a boot is active
// before calling this.
void MachineDevices::ConnectPciDevices() {
  for (auto& pci : pciDevices_) {
    const PciDeviceSpec& spec = pci->Spec();
    const std::string what = "PCI device \"" + spec.name + "\"";
    const DeviceHandleInfo info{what, "pci-device", pci->Path().Text(), spec.name};
    if (spec.nvme) {
      // Made before Publish because the pointer to its interface is one of the protocols installed
      // there. The PCI device owns it.
      pci->nvme = std::make_unique<NvmeController>(*spec.nvme, spec.name, ActiveBoot());
      // One call: a watch for the pass-thru protocol finds the PCI I/O and the path there too.
      pci->handle = Publish(pci->Path(), info,
                            {{&EFI_PCI_IO_PROTOCOL_GUID, pci->Protocol()},
                             {&EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL_GUID, pci->nvme->Interface()}});
    } else {
      pci->handle = Publish(pci->Path(), info, {{&EFI_PCI_IO_PROTOCOL_GUID, pci->Protocol()}});
    }
    Log("connected " + what + " at " + pci->Path().Text() + ": " + (spec.nvme ? "an NVMe controller, " : "") +
            std::to_string(pci->RomImages().size()) + " option ROM image(s)" +
            ((spec.attributes & EFI_PCI_IO_ATTRIBUTE_EMBEDDED_ROM) ? ", embedded ROM" : ""),
        {{"device", spec.name},
         {"path", pci->Path().Text()},
         {"romImages", UINT64{pci->RomImages().size()}},
         {"embeddedRom", (spec.attributes & EFI_PCI_IO_ATTRIBUTE_EMBEDDED_ROM) != 0},
         {"nvme", spec.nvme.has_value()}});
  }
}

void MachineDevices::Connect() {
  if (connected_) return;
  // Checked before anything is published, so that nothing is left half connected.
  for (const auto& pci : pciDevices_)
    if (pci->Spec().nvme && !HasActiveBoot())
      throw std::logic_error("PCI device \"" + pci->Spec().name + "\" is an NVMe controller, and no boot is active");
  // Set before the first handle is published, so a notification that calls Connect again finds it
  // done and returns. It also means that a Publish that throws midway is not retried by a later
  // call.
  connected_ = true;
  EventSystem* events = HasActiveBoot() ? ActiveBoot().events : nullptr;
  if (events != nullptr) {
    EventSystem::RaisedLevel raised(*events, TPL_NOTIFY);
    ConnectPciDevices();
    raised.Restore();  // the notifications queued by the devices' protocols run here
  } else {
    ConnectPciDevices();
  }
  // The level was put back above, so the disks and everything after them are published at the
  // caller's own level, after the PCI devices are in place.
  for (auto& disk : disks_) {
    const std::string source = disk->Spec().removable ? "removable-disk" : "fixed-disk";
    const DiskLayout& layout = disk->Image().Layout();
    disk->handle = Publish(disk->Path(), {disk->Describe(), source, disk->Path().Text(), disk->Spec().name},
                           {{&EFI_BLOCK_IO_PROTOCOL_GUID, disk->Block().BlockIo()},
                            {&EFI_BLOCK_IO2_PROTOCOL_GUID, disk->Block().BlockIo2()}});
    Log("connected " + disk->Describe() + " at " + disk->Path().Text() + ": " + std::to_string(layout.blockCount) +
            " blocks of " + std::to_string(layout.blockSize) + " bytes, " + std::to_string(disk->Partitions().size()) +
            " partition(s)",
        {{"disk", disk->Spec().name},
         {"removable", disk->Spec().removable},
         {"path", disk->Path().Text()},
         {"blocks", UINT64{layout.blockCount}},
         {"blockSize", UINT64{layout.blockSize}}});
    for (auto& partition : disk->Partitions()) {
      const std::string what = "partition " + std::to_string(partition->number) + " of " + disk->Describe();
      // A partition without a file system still gets its handle and both block protocols, so its
      // raw blocks can be read. The file system, where there is one, is installed in the same
      // call, so whoever is notified of it finds block I/O on the handle too.
      if (partition->fileSystem) {
        partition->handle = Publish(partition->path, {what, source, partition->path.Text(), disk->Spec().name},
                                    {{&EFI_BLOCK_IO_PROTOCOL_GUID, partition->block->BlockIo()},
                                     {&EFI_BLOCK_IO2_PROTOCOL_GUID, partition->block->BlockIo2()},
                                     {&EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, partition->fileSystem->Protocol()}});
      } else {
        partition->handle = Publish(partition->path, {what, source, partition->path.Text(), disk->Spec().name},
                                    {{&EFI_BLOCK_IO_PROTOCOL_GUID, partition->block->BlockIo()},
                                     {&EFI_BLOCK_IO2_PROTOCOL_GUID, partition->block->BlockIo2()}});
      }
      // What was left out was collected when the disk was built; it is logged here, once the
      // partition has its handle.
      for (const std::string& skipped : partition->skipped)
        Log("left out of " + what + ": " + skipped, {{"disk", disk->Spec().name}, {"skipped", skipped}});
      // Removed nodes keep their place in the volume, so NodeCount() is not the number of files.
      // Ten nodes with three directories and one removed file are logged as six files.
      size_t files = 0;
      if (partition->volume)
        for (size_t n = 0; n < partition->volume->NodeCount(); ++n) {
          const FileVolume::Node& node = partition->volume->At(n);
          files += node.directory || node.removed ? 0 : 1;
        }
      Log("connected " + what + " at " + partition->path.Text() +
              (partition->fileSystem ? ": a" + std::string(partition->volume->Writable() ? " writable" : "") +
                                           " file system of " + std::to_string(files) + " file(s)"
                                     : ": no file system"),
          {{"disk", disk->Spec().name},
           {"partition", UINT64{partition->number}},
           {"path", partition->path.Text()},
           {"fileSystem", partition->fileSystem != nullptr}});
    }
  }
  // Device i belongs to spec i: the constructor adds one device for each spec, in order. Skipping
  // or reordering specs there would give these handles the wrong names.
  for (size_t i = 0; i < networkDevices_.size(); ++i) {
    LoadFileDevice& device = *networkDevices_[i];
    const NetworkDeviceSpec& spec = machine_.networkDevices[i];
    const std::string what = "network device \"" + spec.name + "\"";
    device.handle = Publish(device.Path(), {what, "network", device.Path().Text(), spec.name},
                            {{&EFI_LOAD_FILE_PROTOCOL_GUID, device.Protocol()}});
    Log("connected " + what + " at " + device.Path().Text() + ": " +
            (spec.bootImage.empty() ? "nothing to boot"
                                    : "a boot image of " + std::to_string(spec.bootImage.size()) + " bytes"),
        {{"device", spec.name}, {"path", device.Path().Text()}, {"bootImageBytes", UINT64{spec.bootImage.size()}}});
  }
  // Null unless the description has this device, which is also what makes reading
  // `machine_.firmwareLoadFile` below valid.
  if (firmwareLoadFile_) {
    const std::string what = "the firmware load-file device";
    firmwareLoadFile_->handle =
        Publish(firmwareLoadFile_->Path(), {what, "firmware-load-file", firmwareLoadFile_->Path().Text(), ""},
                {{&EFI_LOAD_FILE_PROTOCOL_GUID, firmwareLoadFile_->Protocol()}});
    Log("connected " + what + " at " + firmwareLoadFile_->Path().Text() + ": " +
            std::to_string(machine_.firmwareLoadFile->files.size()) + " file(s)",
        {{"path", firmwareLoadFile_->Path().Text()}, {"files", UINT64{machine_.firmwareLoadFile->files.size()}}});
  }
}

NvmeController* MachineDevices::FindNvmeController(std::string_view name) const {
  // Inside the class this is the member function, which searches the built devices; the free
  // function of the same name searches the description.
  const PciDevice* device = FindPciDevice(name);
  return device != nullptr ? device->nvme.get() : nullptr;
}

PciDevice* MachineDevices::FindPciDevice(std::string_view name) const {
  // The constructor refused repeated names, so the first match is the only one.
  for (const auto& device : pciDevices_)
    if (device->Spec().name == name) return device.get();
  return nullptr;
}

const DeviceHandleInfo* MachineDevices::Describe(EFI_HANDLE handle) const {
  // Uses find so that asking about an unknown handle adds no entry. The returned pointer stays
  // good while later devices are published, since a map does not move its entries.
  auto it = handles_.find(handle);
  return it == handles_.end() ? nullptr : &it->second;
}

// Reads what the constructor laid out, so it does not depend on Connect having run. Each load
// points at its PCI device, and so must not outlive this object.
std::vector<OptionRomLoad> MachineDevices::OptionRomImages() const {
  std::vector<OptionRomLoad> loads;
  for (const auto& pci : pciDevices_) {
    const auto& images = pci->RomImages();
    for (size_t i = 0; i < images.size(); ++i) {
      // A copy, so the offset node added next does not end up in the device's own path. Each image
      // starts again from the plain device path.
      DevicePathBuilder path = pci->Path();
      path.RelativeOffsetRange(images[i].start, images[i].end);
      OptionRomLoad load;
      load.device = pci.get();
      load.image = &images[i];
      load.path = path.Path();
      load.pathText = path.Text();
      // A lone image carries the ROM's name as it is; with two, they are told apart as "rom image
      // 0" and "rom image 1", counted from 0 in the order of the ROM's images.
      load.name = images.size() == 1 ? pci->RomName() : pci->RomName() + " image " + std::to_string(i);
      loads.push_back(std::move(load));
    }
  }
  return loads;
}

}  // namespace sim
