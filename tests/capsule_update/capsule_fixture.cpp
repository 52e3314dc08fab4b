/*
 * Builds a simulated boot from a small machine description and ties the driver's globals to it for
 * as long as it lives. CapsuleTest holds one boot at a time and reaches variables and protocols
 * through it, while the variable store, clock, log and partition files belong to the test and pass
 * from boot to boot. A reset leaves the driver's code as an exception and is turned into a return
 * value here. The remaining helpers read variables back and decode them.
 */
#include "tests/capsule_update/capsule_fixture.h"

#include <cstring>

#include "capsule_update/capsule_run.h"
#include "sim/core/boot.h"
#include "sim/core/boot_builder.h"
#include "sim/core/boot_ended.h"
#include "sim/hw/machine_hardware.h"
#include "support/cpu/calibration.h"
#include "support/services/service_globals.h"
#include "uefi/status.h"

namespace capsule_test {
namespace {

sim::Machine MachineOf(const CapsuleMachine& spec) {
  sim::Machine machine;
  machine.name = "capsule test machine";
  if (spec.calibrationHob) machine.hobs.push_back({sim::GuidHobSpec{STARTUP_CALIBRATION_HOB_GUID, {}}});
  for (const Bytes& capsule : spec.capsuleHobs) machine.hobs.push_back({sim::CapsuleHobSpec{capsule}});
  machine.variables.faults = spec.variableFaults;
  return machine;
}

sim::AssembledBoot Assemble(const CapsuleMachine& spec, int index, sim::VariableStore& nonVolatile,
                            sim::VirtualClock& clock, sim::BootLog& log) {
  using C = sim::BootComponent;
  sim::BootBuilder builder(MachineOf(spec));
  builder.Index(index).UseNonVolatile(nonVolatile).UseClock(clock).UseLog(log);
  builder.Without({C::FirmwareVolumes});
  if (!spec.hobList) builder.Without({C::Hobs});
  return builder.Build();
}

}  // namespace

CapsuleBoot::CapsuleBoot(const CapsuleMachine& machine, int index, sim::VariableStore& nonVolatile,
                         sim::VirtualClock& clock, sim::BootLog& log)
    : boot_(Assemble(machine, index, nonVolatile, clock, log)) {
  image_ = boot_.FirmwareCore();
  boot_.GetBoot().currentImage = image_;
  // The slot is a global, so its old value is saved before this boot's operations replace it; the
  // destructor puts it back.
  previousHwOps_ = PlatformHwOpsSlot;
  PlatformHwOpsSlot = boot_.GetBoot().hardware->Ops();
  // What the entry point leaves: the tables recorded, the driver's state as at load.
  SupportLibInit(image_, SystemTable());
  gCapsule = CapsuleDriverState{};
  // Must follow the assignment above, which clears the handle along with the rest of the state.
  gCapsule.ImageHandle = image_;
}

// The body runs before the member boot_ is destroyed, so the globals are cleared while the tables
// they point to still exist.
CapsuleBoot::~CapsuleBoot() {
  gCapsule = CapsuleDriverState{};
  SupportLibInit(nullptr, nullptr);
  PlatformHwOpsSlot = previousHwOps_;
}

// Catches the end of a boot and nothing else; other exceptions pass on to the test framework.
std::optional<EFI_RESET_TYPE> RunUntilReset(const std::function<void()>& call) {
  try {
    call();
  } catch (const sim::BootEnded& ended) {
    return ended.resetType;
  }
  return std::nullopt;
}

CapsuleBoot& CapsuleTest::PowerOn(const CapsuleMachine& machine) {
  bootIndex_ = 0;
  return NextBoot(machine);
}

CapsuleBoot& CapsuleTest::NextBoot(const CapsuleMachine& machine) {
  // The old boot has to go before the new one is built. If the assignment below destroyed it
  // instead, its destructor would run after the new constructor and wipe the globals just set for
  // the new boot.
  boot_.reset();
  // The handle came from the old boot's protocol database, so a test calls InstallEsp again after
  // each new boot.
  espHandle_ = nullptr;
  boot_ = std::make_unique<CapsuleBoot>(machine, bootIndex_++, nv, clock, log);
  return *boot_;
}

void CapsuleTest::InstallEsp() {
  espHandle_ = InstallBlockDevice(Boot().Protocols(), espPath, esp.Protocol());
  // Starts at the hard-drive node, with the same arguments as the last node of the default
  // espPath, so the boot option names the partition without the PCI nodes before it.
  PathBytes shortForm = Path({HardDriveNode(1, 0xE5)});
  ASSERT_EQ(SetVariable(u"Boot0001", kGlobalVariable, kNvBsRt, LoadOption(u"disk", shortForm)), EFI_SUCCESS);
  // Boot option numbers are 16-bit little-endian, so 01 00 is 0x0001.
  ASSERT_EQ(SetVariable(u"BootOrder", kGlobalVariable, kNvBsRt, {0x01, 0x00}), EFI_SUCCESS);
}

std::optional<Bytes> CapsuleTest::Variable(const std::u16string& name, const EFI_GUID& guid, UINT32* attributes) {
  UINTN size = 0;
  EFI_GUID vendor = guid;
  auto* text = const_cast<CHAR16*>(name.c_str());
  // Asking with size 0 makes a variable that holds data answer EFI_BUFFER_TOO_SMALL and put its
  // length into size. Another answer, such as not found, ends here without a value.
  if (Boot().RuntimeServices().GetVariable(text, &vendor, attributes, &size, nullptr) != EFI_BUFFER_TOO_SMALL)
    return std::nullopt;
  Bytes data(size);
  if (Boot().RuntimeServices().GetVariable(text, &vendor, attributes, &size, data.data()) != EFI_SUCCESS)
    return std::nullopt;
  return data;
}

EFI_STATUS CapsuleTest::SetVariable(const std::u16string& name, const EFI_GUID& guid, UINT32 attributes,
                                    const Bytes& data) {
  EFI_GUID vendor = guid;
  return Boot().RuntimeServices().SetVariable(const_cast<CHAR16*>(name.c_str()), &vendor, attributes, data.size(),
                                              const_cast<UINT8*>(data.data()));
}

void CapsuleTest::SetOsIndications(UINT64 value) {
  Bytes data(8);
  std::memcpy(data.data(), &value, 8);
  ASSERT_EQ(SetVariable(u"OsIndications", kGlobalVariable, kNvBsRt, data), EFI_SUCCESS);
}

UINT64 CapsuleTest::OsIndications() {
  std::optional<Bytes> data = Variable(u"OsIndications", kGlobalVariable);
  UINT64 value = 0;
  // A missing variable reads as 0, and one shorter than eight bytes fills the low bytes.
  if (data) std::memcpy(&value, data->data(), std::min<size_t>(8, data->size()));
  return value;
}

std::optional<EFI_RESET_TYPE> CapsuleTest::RunCapsuleRun() {
  return RunUntilReset([] { OnCapsuleTrigger(nullptr, nullptr); });
}

std::u16string ReportName(int index) {
  static const char16_t* digits = u"0123456789ABCDEF";
  std::u16string name = u"Capsule";
  // Takes four bits at a time from the top: 0x1A gives 0, 0, 1, A and so Capsule001A. Bits above
  // the lowest 16 are dropped.
  for (int shift = 12; shift >= 0; shift -= 4) name += digits[(index >> shift) & 0xF];
  return name;
}

std::optional<Report> CapsuleTest::ReportAt(int index) {
  std::optional<Bytes> value = Variable(ReportName(index), kReportGuid);
  if (!value) return std::nullopt;
  return DecodeReport(*value);
}

std::optional<std::u16string> CapsuleTest::Counter(const std::u16string& name, UINT32* attributes) {
  std::optional<Bytes> value = Variable(name, kReportGuid, attributes);
  if (!value) return std::nullopt;
  // An odd length cannot be CHAR16 text. The marker makes a comparison fail visibly instead of
  // dropping the last byte.
  if (value->size() % 2 != 0) return std::u16string(u"<odd size>");
  return std::u16string(reinterpret_cast<const char16_t*>(value->data()), value->size() / 2);
}

std::u16string Text16(const Bytes& bytes, size_t offset, size_t maxChars) {
  std::u16string text;
  // Testing i + 1 keeps the two-byte read inside the vector when a single byte is left over.
  for (size_t i = offset; i + 1 < bytes.size() && text.size() < maxChars; i += 2) {
    const char16_t c = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
    if (c == 0) break;
    text += c;
  }
  return text;
}

Report DecodeReport(const Bytes& value) {
  Report report;
  report.size = value.size();
  // The fixed part ends at 52 + 16 = 68, where the names begin. A shorter value gives a report
  // with just its size set.
  if (value.size() < 68) return report;
  report.totalSize = GetU32(value, 0);
  std::memcpy(&report.capsuleGuid, value.data() + 8, sizeof(EFI_GUID));
  report.status = GetU64(value, 40);
  report.version = static_cast<UINT16>(value[48] | (value[49] << 8));
  report.payloadIndex = value[50];
  report.imageIndex = value[51];
  std::memcpy(&report.typeId, value.data() + 52, sizeof(EFI_GUID));
  report.fileName = Text16(value, 68);
  // The second text follows the terminator of the first: for A.CAP it starts at 68 + (5 + 1) * 2 =
  // 80.
  report.target = Text16(value, 68 + (report.fileName.size() + 1) * 2);
  return report;
}

}  // namespace capsule_test
