/*
 * Carries each firmware access from a table of plain function pointers to the device model that
 * claims the address, and keeps a run-length record of port and MMIO traffic. The constructor
 * first builds the bus-0 configuration spaces, then maps the PM timer, the PCI window and the PCH
 * models, in that order, since the latest mapping wins. Accesses look up their claimant by first
 * address, cut values to the access width and go through Record, apart from a shortcut for polling
 * the bridge's status word. PM timer reads and pauses move the shared virtual clock, which is what
 * lets firmware wait loops end.
 */
#include "sim/hw/machine_hardware.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "sim/core/boot.h"
#include "sim/core/boot_ended.h"
#include "sim/core/boot_log.h"
#include "sim/hw/pch_series.h"
#include "sim/hw/virtual_clock.h"
#include "platform/unaligned.h"

namespace sim {
namespace {

constexpr UINT8 kPchDevice = 31;
constexpr UINT8 kPchFunction = 0;
constexpr UINT64 kFlagsReservedOne = 1u << 1;  // bit 1 of the flags register always reads 1
constexpr UINT64 kFlagsIf = 1u << 9;

// Width 4 is handled apart because shifting a 32-bit value by 32 is undefined. Width 1 gives 0xFF
// and width 2 gives 0xFFFF.
UINT32 AllOnes(UINT8 width) { return width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1; }

void CheckWidth(UINT8 width) {
  if (width != 1 && width != 2 && width != 4)
    throw std::invalid_argument("hardware access of width " + std::to_string(width) + " (only 1, 2, 4)");
}

// The context is the `this` pointer that the constructor puts into the table, so the cast back
// must name exactly this class.
MachineHardware& Self(void* context) { return *static_cast<MachineHardware*>(context); }

UINT32 OpIoRead(void* c, UINT16 port, UINT8 width) { return Self(c).IoRead(port, width); }
void OpIoWrite(void* c, UINT16 port, UINT8 width, UINT32 value) { Self(c).IoWrite(port, width, value); }
UINT32 OpMmioRead(void* c, UINTN address, UINT8 width) { return Self(c).MmioRead(address, width); }
void OpMmioWrite(void* c, UINTN address, UINT8 width, UINT32 value) { Self(c).MmioWrite(address, width, value); }
void OpCpuid(void* c, UINT32 leaf, UINT32 regs[4]) { Self(c).Cpuid(leaf, regs); }
UINT64 OpReadFlags(void* c) { return Self(c).ReadFlags(); }
void OpSetInterrupts(void* c, BOOLEAN enabled) { Self(c).SetInterrupts(enabled != FALSE); }
void OpPause(void* c) { Self(c).Pause(); }
void OpHalt(void* c) { Self(c).Halt(); }

// Read-only registers of a type-0/1 configuration header: IDs, revision, class, header type.
bool IsReadOnlyConfigByte(UINT16 offset) {
  return offset <= 0x03 || (offset >= 0x08 && offset <= 0x0B) || offset == 0x0E;
}

std::string DevFn(UINT8 device, UINT8 function) {
  char text[16];
  std::snprintf(text, sizeof text, "%02u:%u", device, function);
  return text;
}

}  // namespace

MachineHardware::MachineHardware(const HardwareSpec& spec, VirtualClock& clock, BootLog* log)
    : spec_(spec), clock_(clock), interruptsEnabled_(spec.interruptsEnabled), sideband_(log) {
  // The table holds this object's address, so the object must stay where it was built for as long
  // as firmware can call through the table.
  ops_ = PLATFORM_HW_OPS{PLATFORM_HW_OPS_VERSION, this,      &OpIoRead,        &OpIoWrite, &OpMmioRead, &OpMmioWrite,
                         &OpCpuid,                &OpReadFlags, &OpSetInterrupts, &OpPause,   &OpHalt};
  // Zero would make the step zero: timer reads would no longer move the clock, and a loop polling
  // the timer could spin forever.
  if (spec.pmTimerTicksPerRead == 0) throw std::invalid_argument("pmTimerTicksPerRead must be at least 1");
  // Rounded up, so that every read passes at least the whole number of ticks.
  pmTimerStepNs_ = (UINT64{spec.pmTimerTicksPerRead} * 1'000'000'000 + VirtualClock::kPmTimerHz - 1) /
                   VirtualClock::kPmTimerHz;

  std::vector<PciFunctionSpec> functions = spec.pciFunctions;
  auto isPch = [](const PciFunctionSpec& f) { return f.device == kPchDevice && f.function == kPchFunction; };
  // The default PCH function is added only when the description lists none at 31:0. MapPchModels
  // uses the result of FindPci for it without a null check and relies on this step.
  if (std::none_of(functions.begin(), functions.end(), isPch)) {
    PciFunctionSpec pch;
    pch.device = kPchDevice;
    pch.function = kPchFunction;
    pch.vendorId = spec.pchVendorId;
    pch.deviceId = spec.pchDeviceId;
    pch.revisionId = spec.pchRevisionId;
    pch.classCode = 0x060100;  // bridge, ISA (LPC/eSPI)
    pch.headerType = 0x80;     // multi-function
    functions.push_back(pch);
  }
  for (const PciFunctionSpec& f : functions) {
    if (f.device > 31 || f.function > 7)
      throw std::invalid_argument("PCI function " + DevFn(f.device, f.function) + " is not on bus 0");
    // pci_ holds only the functions handled so far, so the second of two equal entries is the one
    // that throws.
    if (FindPci(f.device, f.function) != nullptr)
      throw std::invalid_argument("PCI function " + DevFn(f.device, f.function) + " is described twice");
    PciFunction fn{f.device, f.function, std::vector<UINT8>(kPciConfigSize, 0)};
    WriteUnaligned16(&fn.config[0x00], f.vendorId);
    WriteUnaligned16(&fn.config[0x02], f.deviceId);
    // Revision ID at 0x08, the 24-bit class code above it.
    WriteUnaligned32(&fn.config[0x08], f.classCode << 8 | f.revisionId);
    fn.config[0x0E] = f.headerType;
    // These bytes are copied last, so they override the IDs, class code and header type written
    // above. Ranges are copied in order, and a later one wins where two overlap.
    for (const PciConfigBytes& bytes : f.config) {
      if (size_t{bytes.offset} + bytes.bytes.size() > kPciConfigSize)
        throw std::invalid_argument("PCI function " + DevFn(f.device, f.function) +
                                    ": configuration bytes run past 4 KiB");
      std::copy(bytes.bytes.begin(), bytes.bytes.end(), fn.config.begin() + bytes.offset);
    }
    pci_.push_back(std::move(fn));
  }

  // This must be the first port mapping: MapPorts takes an empty list as the sign that the timer
  // itself is being mapped and does not mark it shadowed. The empty write callback makes writes to
  // the timer vanish.
  MapPorts(kPmTimerPort, 4, PortDevice{[this](UINT16 port, UINT8 width) { return PmTimerRead(port, width); }, {}});
  MapMmio(kPciConfigBase, kPciBus0Size,
          MmioDevice{[this](UINTN address, UINT8 width) { return PciRead(address, width); },
                     [this](UINTN address, UINT8 width, UINT32 value) { PciWrite(address, width, value); }});
  MapPchModels(log);
}

// The window first, the bridge's registers inside the PCI window after it, so that the bridge
// takes precedence there.
void MachineHardware::MapPchModels(BootLog* log) {
  // The series comes from the device ID in configuration space, not from the description's PCH
  // field, so a listed 31:0 function and its explicit bytes decide which GPIO groups exist.
  const UINT8 series = PchSeriesOf(ReadUnaligned16(&FindPci(kPchDevice, kPchFunction)->config[0x02]));
  sideband_.AddGpioCommunities(series, spec_.gpioPads);
  MapMmio(
      SidebandFabric::kWindowBase, SidebandFabric::kWindowSize,
      MmioDevice{[this](UINTN address, UINT8 width) { return sideband_.WindowRead(address, width); },
                 [this](UINTN address, UINT8 width, UINT32 value) { sideband_.WindowWrite(address, width, value); }});

  if (spec_.embeddedController.present) {
    // The model is built before its ports are mapped because the callbacks dereference ec_. If it
    // answers 0x1C to a 2-byte read, the firmware gets 0xFF1C.
    ec_.emplace(spec_.embeddedController, log);
    // The EC's ports are a byte wide; the ports above them are not the EC's and read all ones.
    for (UINT16 port : {EmbeddedController::kDataPort, EmbeddedController::kCommandPort})
      MapPorts(port, 1,
               PortDevice{[this](UINT16 p, UINT8 width) { return ec_->Read(p) | (AllOnes(width) & ~0xFFu); },
                          [this](UINT16 p, UINT8, UINT32 value) { ec_->Write(p, static_cast<UINT8>(value)); }});
  }

  const PciFunction* bridge = FindPci(SidebandBridge::kDevice, SidebandBridge::kFunction);
  // Vendor ID 0xFFFF is the PCI sign for an absent function, so such an entry gets no bridge.
  if (bridge != nullptr && ReadUnaligned16(&bridge->config[0x00]) != 0xFFFF) {
    bridge_.emplace(spec_.sidebandBridge, sideband_);
    MapMmio(SidebandBridge::kMessageRegisters, SidebandBridge::kMessageRegisterBytes,
            MmioDevice{[this](UINTN address, UINT8 width) { return bridge_->Read(address, width); },
                       [this](UINTN address, UINT8 width, UINT32 value) { bridge_->Write(address, width, value); }});
    // Set after MapMmio, which would clear it again, since the range just mapped covers the status
    // word.
    busyRegister_ = SidebandBridge::kStatusAddress;
  }
}

void MachineHardware::MapPorts(UINT16 first, UINT16 count, PortDevice device) {
  if (count == 0 || UINT32{first} + count > 0x10000) throw std::invalid_argument("port range outside 0-0xFFFF");
  // A half-open overlap test against ports 0x1808 to 0x180B: 8 ports from 0x1800 end just below
  // the timer, while 9 ports reach it. Once the flag is set, IoRead walks the mappings for the
  // timer's ports as well, so the newer device is found first.
  if (!ports_.empty() && first < kPmTimerPort + 4 && first + count > kPmTimerPort) pmTimerShadowed_ = true;
  ports_.push_back({first, count, std::move(device)});
}

void MachineHardware::MapMmio(UINTN base, UINTN size, MmioDevice device) {
  if (size == 0 || base + size < base) throw std::invalid_argument("empty or wrapping MMIO range");
  // The unsigned difference wraps to a huge number when the status word lies below base, so one
  // comparison checks both ends. The all-ones value for "none" cannot fall into a range here,
  // because a range reaching it would have wrapped and been refused above.
  if (busyRegister_ - base < size) busyRegister_ = ~UINTN{0};  // a later model claims the status word
  mmio_.push_back({base, size, std::move(device)});
}

template <typename Device>
const Device* MachineHardware::Claimant(const std::vector<Range<Device>>& ranges, UINT64 address) {
  // Walks backwards so that the latest mapping is met first. The result points into the vector and
  // is valid only until another mapping is added.
  for (auto it = ranges.rbegin(); it != ranges.rend(); ++it)
    if (address >= it->base && address - it->base < it->size) return &it->device;
  return nullptr;
}

UINT32 MachineHardware::IoRead(UINT16 port, UINT8 width) {
  CheckWidth(width);
  UINT32 value = AllOnes(width);
  // Gives the same result as the timer's own mapping but skips the walk. The answer is still cut
  // to the width, as PmTimerRead returns all the remaining upper bits.
  if (!pmTimerShadowed_ && port >= kPmTimerPort && port - kPmTimerPort < 4) {
    value = PmTimerRead(port, width) & value;  // the busy-wait path, kept short
  } else if (const PortDevice* device = Claimant(ports_, port); device != nullptr && device->read) {
    value = device->read(port, width) & value;
  }
  // Recorded after the device has answered, because the value is known only then. Writes are
  // recorded before the device sees them, so accesses a model makes in response to a write follow
  // it in the record.
  Record(AccessKind::PortRead, width, port, value);
  return value;
}

void MachineHardware::IoWrite(UINT16 port, UINT8 width, UINT32 value) {
  CheckWidth(width);
  value &= AllOnes(width);
  Record(AccessKind::PortWrite, width, port, value);
  if (const PortDevice* device = Claimant(ports_, port); device != nullptr && device->write)
    device->write(port, width, value);
}

UINT32 MachineHardware::MmioRead(UINTN address, UINT8 width) {
  // Only 2-byte reads at exactly this address take the shortcut. Other widths and the neighbouring
  // registers go through the bridge's mapping.
  if (address == busyRegister_ && width == 2) {
    // The busy-wait path, kept short: the run of reads that is the last record grows in place.
    const UINT32 value = bridge_->ReadStatus();
    // While the flag is set, the last record is certain to be the status run, so nothing needs
    // comparing. Record is bypassed here, so the access total has to be raised by hand.
    if (busyRunOpen_) {
      AccessRecord& run = accesses_.back();
      ++run.count;
      run.lastValue = value;
      ++mmioAccesses_;
    } else {
      Record(AccessKind::MmioRead, width, address, value);
      // Has to follow Record, which clears the flag on each call.
      busyRunOpen_ = true;
    }
    return value;
  }
  CheckWidth(width);
  UINT32 value = AllOnes(width);
  if (const MmioDevice* device = Claimant(mmio_, address); device != nullptr && device->read)
    value = device->read(address, width) & value;
  Record(AccessKind::MmioRead, width, address, value);
  return value;
}

void MachineHardware::MmioWrite(UINTN address, UINT8 width, UINT32 value) {
  CheckWidth(width);
  value &= AllOnes(width);
  Record(AccessKind::MmioWrite, width, address, value);
  if (const MmioDevice* device = Claimant(mmio_, address); device != nullptr && device->write)
    device->write(address, width, value);
}

// The first listed entry for a leaf wins, and an unlisted leaf returns four zeros.
void MachineHardware::Cpuid(UINT32 leaf, UINT32 regs[4]) const {
  regs[0] = regs[1] = regs[2] = regs[3] = 0;
  for (const CpuidLeafSpec& l : spec_.cpuidLeaves) {
    if (l.leaf == leaf) {
      regs[0] = l.eax;
      regs[1] = l.ebx;
      regs[2] = l.ecx;
      regs[3] = l.edx;
      break;
    }
  }
  // The dedicated field replaces EAX of leaf 1 even when the leaf is listed; the other three
  // registers still come from the list.
  if (leaf == 1) regs[0] = spec_.cpuidLeaf1Eax;
}

// Reads 0x202 with interrupts enabled and 0x002 with them disabled.
UINT64 MachineHardware::ReadFlags() const { return kFlagsReservedOne | (interruptsEnabled_ ? kFlagsIf : 0); }

void MachineHardware::SetInterrupts(bool enabled) { interruptsEnabled_ = enabled; }

void MachineHardware::Pause() {
  ++pauses_;
  clock_.AdvanceNanoseconds(spec_.pauseNanoseconds);
}

void MachineHardware::Halt() {
  // The line goes to the active boot's log, not to the one given to the constructor. Without an
  // active boot or a log the halt is silent, but it still throws.
  if (HasActiveBoot() && ActiveBoot().log != nullptr) ActiveBoot().log->Add(log_category::kBoot, "halt");
  throw BootEnded{BootEnded::Reason::Halt};
}

std::span<UINT8> MachineHardware::PciConfig(UINT8 device, UINT8 function) {
  PciFunction* fn = FindPci(device, function);
  // The span is a direct, writable view: changes through it are not recorded and also reach the
  // bytes that PciWrite protects.
  return fn == nullptr ? std::span<UINT8>{} : std::span<UINT8>(fn->config);
}

void MachineHardware::Record(AccessKind kind, UINT8 width, UINT64 address, UINT32 value) {
  // Any access that comes through here may become the last record, so the shortcut in MmioRead
  // must not extend that record blindly.
  busyRunOpen_ = false;
  const bool isPort = kind == AccessKind::PortRead || kind == AccessKind::PortWrite;
  ++(isPort ? portAccesses_ : mmioAccesses_);
  const bool isRead = kind == AccessKind::PortRead || kind == AccessKind::MmioRead;
  if (!accesses_.empty()) {
    AccessRecord& last = accesses_.back();
    // Three timer reads returning 5, 6 and 7 become one record with value 5, lastValue 7 and count
    // 3. Writes of 5 and then 6 become two records.
    if (last.kind == kind && last.width == width && last.address == address && (isRead || last.value == value)) {
      ++last.count;
      last.lastValue = value;
      return;
    }
  }
  accesses_.push_back({kind, width, address, value, value, 1});
}

// The count is taken before the clock moves, so a read sees the present time and pays for itself
// afterwards. Reading at port 0x180A shifts the count by 16 and returns its upper half.
UINT32 MachineHardware::PmTimerRead(UINT16 port, UINT8 width) {
  const UINT32 value = clock_.PmTimerCount() >> (8 * (port - kPmTimerPort));
  clock_.AdvanceNanoseconds(pmTimerStepNs_);
  return value;
}

// Bytes are taken one by one, so an access that crosses into an absent function reads ones there.
UINT32 MachineHardware::PciRead(UINTN address, UINT8 width) {
  UINT32 value = 0;
  for (UINT8 i = 0; i < width; ++i) {
    // Within the window, bits 15 to 19 are the device, 12 to 14 the function and 0 to 11 the
    // register. Address 0xC00F8002, for example, is device 31, function 0, register 2.
    const UINTN offset = address + i - kPciConfigBase;
    UINT8 byte = 0xFF;
    if (offset < kPciBus0Size) {
      if (PciFunction* fn = FindPci(static_cast<UINT8>(offset >> 15), static_cast<UINT8>((offset >> 12) & 7)))
        byte = fn->config[offset & 0xFFF];
    }
    value |= UINT32{byte} << (8 * i);
  }
  return value;
}

void MachineHardware::PciWrite(UINTN address, UINT8 width, UINT32 value) {
  for (UINT8 i = 0; i < width; ++i) {
    const UINTN offset = address + i - kPciConfigBase;
    if (offset >= kPciBus0Size) continue;
    PciFunction* fn = FindPci(static_cast<UINT8>(offset >> 15), static_cast<UINT8>((offset >> 12) & 7));
    const UINT16 reg = static_cast<UINT16>(offset & 0xFFF);
    // Protection works byte by byte: a 4-byte write at 0x0C changes 0x0C, 0x0D and 0x0F but leaves
    // the header type at 0x0E alone.
    if (fn != nullptr && !IsReadOnlyConfigByte(reg)) fn->config[reg] = static_cast<UINT8>(value >> (8 * i));
  }
}

MachineHardware::PciFunction* MachineHardware::FindPci(UINT8 device, UINT8 function) {
  // The pointer stays good once construction is over, because only the constructor adds to pci_.
  for (PciFunction& fn : pci_)
    if (fn.device == device && fn.function == function) return &fn;
  return nullptr;
}

}  // namespace sim
