/*
 * Routes calls made through an EFI_PCI_IO_PROTOCOL pointer to the PciDevice that owns it. The
 * constructor checks the PCI path, fills the configuration array from the spec, parses the option
 * ROM, fills the protocol table with thunks and registers its address last; the destructor takes
 * that registration out again. Each thunk passes This to WithDevice, which gives the callback its
 * device. Configuration reads and writes share one byte array and one range check, while the
 * attribute calls work on a separate 64-bit word.
 */
#include "sim/devices/pci_device.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "platform/unaligned.h"

namespace sim {
namespace {

// Pointer to member used as a template argument: it tells WithDevice which registry of
// DeviceInterfaces to use for This, the same one the constructor adds to.
constexpr auto kPciIo = &DeviceInterfaces::pciIo;

// Read-only registers of a configuration header: IDs, revision, class, header type.
bool IsReadOnlyConfigByte(size_t offset) {
  // Works on single bytes, so a wider write can be partly accepted. The command and status
  // registers at 0x04 to 0x07 lie between the two protected ranges and stay writable.
  return offset <= 0x03 || (offset >= 0x08 && offset <= 0x0B) || offset == 0x0E;
}

// PollMem and PollIo both point here and share one call name. The fixed answer still goes through
// WithDevice, so This is handled the same way as in the members that do work.
EFI_STATUS EFIAPI PollThunk(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH, UINT8, UINT64, UINT64, UINT64, UINT64,
                            UINT64*) {
  return WithDevice<kPciIo>("PciIo.Poll", This, [](PciDevice&) { return EFI_UNSUPPORTED; });
}

// Fills four slots of the table, read and write for both Mem and Io, which is possible because the
// four have the same signature.
EFI_STATUS EFIAPI IoMemThunk(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH, UINT8, UINT64, UINTN, void*) {
  return WithDevice<kPciIo>("PciIo.Mem/Io", This, [](PciDevice&) { return EFI_UNSUPPORTED; });
}

EFI_STATUS EFIAPI ConfigReadThunk(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset,
                                  UINTN Count, void* Buffer) {
  return WithDevice<kPciIo>("PciIo.Pci.Read", This,
                            [&](PciDevice& d) { return d.ConfigRead(Width, Offset, Count, Buffer); });
}

EFI_STATUS EFIAPI ConfigWriteThunk(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH Width, UINT32 Offset,
                                   UINTN Count, void* Buffer) {
  return WithDevice<kPciIo>("PciIo.Pci.Write", This,
                            [&](PciDevice& d) { return d.ConfigWrite(Width, Offset, Count, Buffer); });
}

EFI_STATUS EFIAPI CopyMemThunk(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_WIDTH, UINT8, UINT64, UINT8, UINT64,
                               UINTN) {
  return WithDevice<kPciIo>("PciIo.CopyMem", This, [](PciDevice&) { return EFI_UNSUPPORTED; });
}

EFI_STATUS EFIAPI MapThunk(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_OPERATION, void*, UINTN*,
                           EFI_PHYSICAL_ADDRESS*, void**) {
  return WithDevice<kPciIo>("PciIo.Map", This, [](PciDevice&) { return EFI_UNSUPPORTED; });
}

EFI_STATUS EFIAPI UnmapThunk(EFI_PCI_IO_PROTOCOL* This, void*) {
  return WithDevice<kPciIo>("PciIo.Unmap", This, [](PciDevice&) { return EFI_UNSUPPORTED; });
}

EFI_STATUS EFIAPI AllocateBufferThunk(EFI_PCI_IO_PROTOCOL* This, EFI_ALLOCATE_TYPE, EFI_MEMORY_TYPE, UINTN, void**,
                                      UINT64) {
  return WithDevice<kPciIo>("PciIo.AllocateBuffer", This, [](PciDevice&) { return EFI_UNSUPPORTED; });
}

EFI_STATUS EFIAPI FreeBufferThunk(EFI_PCI_IO_PROTOCOL* This, UINTN, void*) {
  return WithDevice<kPciIo>("PciIo.FreeBuffer", This, [](PciDevice&) { return EFI_UNSUPPORTED; });
}

// Succeeds where its neighbours refuse: with no memory or I/O writes accepted, there is nothing
// left to flush.
EFI_STATUS EFIAPI FlushThunk(EFI_PCI_IO_PROTOCOL* This) {
  return WithDevice<kPciIo>("PciIo.Flush", This, [](PciDevice&) { return EFI_SUCCESS; });
}

EFI_STATUS EFIAPI GetLocationThunk(EFI_PCI_IO_PROTOCOL* This, UINTN* SegmentNumber, UINTN* BusNumber,
                                   UINTN* DeviceNumber, UINTN* FunctionNumber) {
  return WithDevice<kPciIo>("PciIo.GetLocation", This, [&](PciDevice& d) {
    return d.GetLocation(SegmentNumber, BusNumber, DeviceNumber, FunctionNumber);
  });
}

EFI_STATUS EFIAPI AttributesThunk(EFI_PCI_IO_PROTOCOL* This, EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION Operation,
                                  UINT64 Attributes, UINT64* Result) {
  return WithDevice<kPciIo>("PciIo.Attributes", This,
                            [&](PciDevice& d) { return d.Attributes(Operation, Attributes, Result); });
}

EFI_STATUS EFIAPI GetBarAttributesThunk(EFI_PCI_IO_PROTOCOL* This, UINT8, UINT64*, void**) {
  return WithDevice<kPciIo>("PciIo.GetBarAttributes", This, [](PciDevice&) { return EFI_UNSUPPORTED; });
}

EFI_STATUS EFIAPI SetBarAttributesThunk(EFI_PCI_IO_PROTOCOL* This, UINT64, UINT8, UINT64*, UINT64*) {
  return WithDevice<kPciIo>("PciIo.SetBarAttributes", This, [](PciDevice&) { return EFI_UNSUPPORTED; });
}

}  // namespace

// The order of the nodes is the route from the root to the function. Root 0 with one bridge at
// device 1, function 0 and a node at device 0, function 0 gives PciRoot(0)/Pci(1,0)/Pci(0,0);
// without bridges the function's node follows the root directly.
DevicePathBuilder PciDevicePath(const PciPathSpec& path) {
  DevicePathBuilder builder;
  builder.PciRoot(path.rootUid);
  for (const PciNodeSpec& bridge : path.bridges) builder.Pci(bridge.device, bridge.function);
  builder.Pci(path.node.device, path.node.function);
  return builder;
}

PciDevice::PciDevice(DeviceInterfaces& interfaces, const PciDeviceSpec& spec)
    : interfaces_(interfaces),
      spec_(spec),
      path_(PciDevicePath(spec.path)),
      attributes_(spec.attributes),
      rom_(spec.optionRom) {
  // Builds the exception without throwing it, so each caller writes the throw itself and the
  // message carries the device's name.
  const auto fail = [&](const std::string& why) {
    return std::invalid_argument("PCI device \"" + spec.name + "\": " + why);
  };
  const auto check = [&](const PciNodeSpec& node) {
    // A PCI address has five bits for the device and three for the function, hence the limits 31
    // and 7. Bridges are held to the same limits as the function itself.
    if (node.device > 31 || node.function > 7)
      throw fail("Pci(" + std::to_string(node.device) + "," + std::to_string(node.function) +
                 ") is no PCI device and function");
  };
  for (const PciNodeSpec& bridge : spec.path.bridges) check(bridge);
  check(spec.path.node);
  WriteUnaligned16(&config_[0x00], spec.vendorId);
  WriteUnaligned16(&config_[0x02], spec.deviceId);
  // Class code and revision share one 32-bit register, the revision in the lowest byte. Class
  // 0x010802 with revision 0x01 is written as 0x01080201.
  WriteUnaligned32(&config_[0x08], spec.classCode << 8 | spec.revisionId);
  config_[0x0E] = spec.headerType;
  // These bytes go in after the identity fields and bypass IsReadOnlyConfigByte, so a spec can
  // replace the IDs set above. Where two entries overlap, the later one wins.
  for (const PciConfigBytes& bytes : spec.config) {
    // The end may touch the end of the array: 4 bytes at offset 4092 fit, 5 bytes throw.
    if (size_t{bytes.offset} + bytes.bytes.size() > config_.size()) throw fail("configuration bytes run past 4 KiB");
    std::copy(bytes.bytes.begin(), bytes.bytes.end(), config_.begin() + bytes.offset);
  }
  // The images hold spans into rom_, so rom_ must be filled before this and never resized
  // afterwards. The protocol's RomImage pointer below depends on the same rule.
  romImages_ = FindOptionRomImages(rom_);

  protocol_.PollMem = PollThunk;
  protocol_.PollIo = PollThunk;
  protocol_.Mem = {IoMemThunk, IoMemThunk};
  protocol_.Io = {IoMemThunk, IoMemThunk};
  protocol_.Pci = {ConfigReadThunk, ConfigWriteThunk};
  protocol_.CopyMem = CopyMemThunk;
  protocol_.Map = MapThunk;
  protocol_.Unmap = UnmapThunk;
  protocol_.AllocateBuffer = AllocateBufferThunk;
  protocol_.FreeBuffer = FreeBufferThunk;
  protocol_.Flush = FlushThunk;
  protocol_.GetLocation = GetLocationThunk;
  protocol_.Attributes = AttributesThunk;
  protocol_.GetBarAttributes = GetBarAttributesThunk;
  protocol_.SetBarAttributes = SetBarAttributesThunk;
  protocol_.RomSize = rom_.size();
  // An empty vector may still return a non-null data(), so a device without a ROM gets an explicit
  // null to go with RomSize 0.
  protocol_.RomImage = rom_.empty() ? nullptr : rom_.data();
  // Registration is the last step because a constructor that throws never runs its destructor: a
  // failed check above therefore leaves no registry entry pointing at a dead object.
  interfaces_.pciIo.Add(&protocol_, *this);
}

// Removes the entry while protocol_ still exists, as the registry is keyed by its address.
PciDevice::~PciDevice() { interfaces_.pciIo.Remove(&protocol_); }

std::string PciDevice::RomName() const {
  return spec_.optionRomName.empty() ? spec_.name + " option ROM" : spec_.optionRomName;
}

EFI_STATUS PciDevice::GetLocation(UINTN* segment, UINTN* bus, UINTN* device, UINTN* function) const {
  // All four pointers are checked before the first store, so a refused call leaves every output
  // untouched.
  if (segment == nullptr || bus == nullptr || device == nullptr || function == nullptr) return EFI_INVALID_PARAMETER;
  *segment = spec_.segment;
  *bus = spec_.bus;
  *device = spec_.path.node.device;
  *function = spec_.path.node.function;
  return EFI_SUCCESS;
}

EFI_STATUS PciDevice::Attributes(EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION operation, UINT64 attributes, UINT64* result) {
  // The two masks never overlap: fact bits are taken out of the changeable set even if the spec
  // lists them as supported, and are reported from the spec's attributes instead.
  const UINT64 changeable = spec_.supportedAttributes & ~kPciFactAttributes;
  const UINT64 facts = spec_.attributes & kPciFactAttributes;
  switch (operation) {
    case EfiPciIoAttributeOperationGet:
      if (result == nullptr) return EFI_INVALID_PARAMETER;
      *result = attributes_;
      return EFI_SUCCESS;
    case EfiPciIoAttributeOperationSupported:
      if (result == nullptr) return EFI_INVALID_PARAMETER;
      *result = changeable | facts;
      return EFI_SUCCESS;
    case EfiPciIoAttributeOperationSet:
    case EfiPciIoAttributeOperationEnable:
    case EfiPciIoAttributeOperationDisable:
      break;
    default:
      return EFI_INVALID_PARAMETER;
  }
  const UINT64 asked = attributes & ~kPciFactAttributes;  // the facts are not the caller's to change
  // One unsupported bit refuses the whole request before attributes_ is touched, so a change is
  // never applied in part.
  if ((asked & ~changeable) != 0) return EFI_UNSUPPORTED;
  // Set replaces all changeable bits, Enable adds and Disable removes. With 0x2100 current, 0x2000
  // being a fact bit, Set 0x0600 gives 0x2600, Enable 0x0600 gives 0x2700 and Disable 0x0100 gives
  // 0x2000.
  if (operation == EfiPciIoAttributeOperationSet) attributes_ = (attributes_ & kPciFactAttributes) | asked;
  if (operation == EfiPciIoAttributeOperationEnable) attributes_ |= asked;
  if (operation == EfiPciIoAttributeOperationDisable) attributes_ &= ~asked;
  return EFI_SUCCESS;
}

// Shared check of ConfigRead and ConfigWrite. It turns width and count into a byte length and sets
// `bytes` only on success; the FIFO and fill widths fall to the default case and are refused.
EFI_STATUS PciDevice::ConfigRange(EFI_PCI_IO_PROTOCOL_WIDTH width, UINT32 offset, UINTN count, const void* buffer,
                                  size_t& bytes) const {
  if (buffer == nullptr) return EFI_INVALID_PARAMETER;
  size_t unit = 0;
  switch (width) {
    case EfiPciIoWidthUint8:
      unit = 1;
      break;
    case EfiPciIoWidthUint16:
      unit = 2;
      break;
    case EfiPciIoWidthUint32:
      unit = 4;
      break;
    default:
      return EFI_INVALID_PARAMETER;
  }
  // Dividing the room left avoids multiplying an unchecked count, which could overflow. At offset
  // 4092 with 32-bit units there is room for 4 / 4 = 1; at 4094 it is 2 / 4 = 0, so one unit is
  // refused.
  if (offset > config_.size() || count > (config_.size() - offset) / unit) return EFI_UNSUPPORTED;
  bytes = count * unit;
  return EFI_SUCCESS;
}

EFI_STATUS PciDevice::ConfigRead(EFI_PCI_IO_PROTOCOL_WIDTH width, UINT32 offset, UINTN count, void* buffer) const {
  size_t bytes = 0;
  if (EFI_STATUS s = ConfigRange(width, offset, count, buffer, bytes); EFI_ERROR(s)) return s;
  std::memcpy(buffer, config_.data() + offset, bytes);
  return EFI_SUCCESS;
}

EFI_STATUS PciDevice::ConfigWrite(EFI_PCI_IO_PROTOCOL_WIDTH width, UINT32 offset, UINTN count, const void* buffer) {
  size_t bytes = 0;
  if (EFI_STATUS s = ConfigRange(width, offset, count, buffer, bytes); EFI_ERROR(s)) return s;
  const auto* in = static_cast<const UINT8*>(buffer);
  // Protected bytes are skipped silently and the call still succeeds. A 32-bit write at 0x0C
  // changes 0x0C, 0x0D and 0x0F but leaves the header type at 0x0E.
  for (size_t i = 0; i < bytes; ++i)
    if (!IsReadOnlyConfigByte(offset + i)) config_[offset + i] = in[i];
  return EFI_SUCCESS;
}

}  // namespace sim
