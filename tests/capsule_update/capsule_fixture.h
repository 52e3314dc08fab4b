// Boots of a small machine for the capsule driver's tests: the boot and runtime services, a HOB
// list with the capsule HOBs of the machine, an EFI system partition on a block device with a
// boot option naming it, and the driver's logic initialised as its entry point leaves it. The
// non-volatile variables, the partition's files and the FMP doubles outlive each boot, so a test
// can run one boot after another as a machine does across resets.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capsule_update/capsule_update_state.h"
#include "platform/hw_ops.h"
#include "sim/core/assembled_boot.h"
#include "sim/core/boot_log.h"
#include "sim/hw/virtual_clock.h"
#include "sim/machine/variable_spec.h"
#include "sim/runtime/variable_store.h"
#include "sim/services/pool.h"
#include "sim/services/protocol_database.h"
#include "tests/capsule_update/capsule_builder.h"
#include "tests/capsule_update/device_paths.h"
#include "tests/capsule_update/fmp_double.h"
#include "tests/capsule_update/memory_file_system.h"
#include "tests/capsule_update/platform_doubles.h"
#include "uefi/runtime_services.h"

namespace capsule_test {

inline constexpr EFI_GUID kGlobalVariable = {
    0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};
inline constexpr EFI_GUID kReportGuid = {0x39B68C46, 0xF7FB, 0x441B, {0xB6, 0xEC, 0x16, 0xB0, 0xF6, 0x98, 0x21, 0xF3}};
inline constexpr EFI_GUID kFlashUpdateGuid = {
    0xA4EA2F68, 0x5778, 0x40AA, {0xB1, 0xD7, 0x60, 0x0E, 0x6E, 0x16, 0xB3, 0xCC}};
inline constexpr UINT32 kNvBsRt = 7;
inline constexpr const char16_t* kCapsuleDirectory = u"EFI\\UpdateCapsule";

struct CapsuleMachine {
  std::vector<Bytes> capsuleHobs;  // one capsule HOB each, in this order
  bool hobList = true;
  bool calibrationHob = true;  // the start-up window is not what these tests are about
  std::vector<sim::VariableFaultSpec> variableFaults;
};

class CapsuleBoot {
 public:
  CapsuleBoot(const CapsuleMachine& machine, int index, sim::VariableStore& nonVolatile, sim::VirtualClock& clock,
              sim::BootLog& log);
  ~CapsuleBoot();
  CapsuleBoot(const CapsuleBoot&) = delete;
  CapsuleBoot& operator=(const CapsuleBoot&) = delete;

  // The driver's image handle: the firmware core's image, which may parent embedded drivers.
  EFI_HANDLE DriverImage() const { return image_; }
  EFI_SYSTEM_TABLE* SystemTable() { return boot_.SystemTable(); }
  EFI_BOOT_SERVICES& BootServices() { return *SystemTable()->BootServices; }
  EFI_RUNTIME_SERVICES& RuntimeServices() { return *SystemTable()->RuntimeServices; }
  sim::Pool& Pool() { return *boot_.GetBoot().pool; }
  sim::ProtocolDatabase& Protocols() { return *boot_.GetBoot().protocols; }
  // Live allocations charged to the driver.
  std::vector<sim::Allocation> DriverAllocations() const { return boot_.GetBoot().pool->Outstanding(image_); }

 private:
  sim::AssembledBoot boot_;
  EFI_HANDLE image_ = nullptr;
  const PLATFORM_HW_OPS* previousHwOps_ = nullptr;
};

// Runs driver code that may end the boot; the reset type when it did.
std::optional<EFI_RESET_TYPE> RunUntilReset(const std::function<void()>& call);

class CapsuleTest : public ::testing::Test {
 protected:
  CapsuleTest() { PowerOn(); }

  // Ends the current boot and starts the first boot of a run of this machine: the only boot its
  // capsule HOBs reach. Variables and files stay as the boots before left them.
  CapsuleBoot& PowerOn(const CapsuleMachine& machine = {});
  // Ends the current boot and starts the next one of the run, as after a reset.
  CapsuleBoot& NextBoot(const CapsuleMachine& machine = {});
  CapsuleBoot& Boot() { return *boot_; }

  // The system partition on a block device, Boot0001 naming its partition by a hard-drive node
  // and BootOrder {0001}; without it, no boot file system.
  void InstallEsp();
  EFI_HANDLE EspHandle() const { return espHandle_; }
  void InstallFmp(FmpDouble& fmp) { fmp.Install(Boot().Protocols()); }
  void InstallDisplay() { display.Install(Boot().Protocols()); }
  void InstallPathText() { pathText.Install(Boot().Protocols()); }

  // Variables through the boot's runtime services.
  std::optional<Bytes> Variable(const std::u16string& name, const EFI_GUID& guid, UINT32* attributes = nullptr);
  EFI_STATUS SetVariable(const std::u16string& name, const EFI_GUID& guid, UINT32 attributes, const Bytes& data);
  void SetOsIndications(UINT64 value);
  UINT64 OsIndications();

  // The report variable Capsule#### of this index, decoded; none when it does not exist.
  std::optional<struct Report> ReportAt(int index);
  // The value of CapsuleLast or CapsuleMax as text; none when it does not exist.
  std::optional<std::u16string> Counter(const std::u16string& name, UINT32* attributes = nullptr);

  // The capsule run, as the trigger's notification runs it; the reset that ended it, if any.
  std::optional<EFI_RESET_TYPE> RunCapsuleRun();

  sim::VariableStore nv;
  sim::VirtualClock clock;
  sim::BootLog log;
  MemoryFileSystem esp;
  PathBytes espPath = Path({PciRootNode(), PciNode(0x17, 0), HardDriveNode(1, 0xE5)});
  ProgressDisplayDouble display;
  DevicePathTextDouble pathText;

 private:
  std::unique_ptr<CapsuleBoot> boot_;
  int bootIndex_ = 0;
  EFI_HANDLE espHandle_ = nullptr;
};

// A report variable decoded.
struct Report {
  UINT32 totalSize = 0;
  EFI_GUID capsuleGuid{};
  EFI_STATUS status = 0;
  UINT16 version = 0;
  UINT8 payloadIndex = 0;
  UINT8 imageIndex = 0;
  EFI_GUID typeId{};
  std::u16string fileName;
  std::u16string target;
  size_t size = 0;  // bytes of the variable
};
Report DecodeReport(const Bytes& value);

// "Capsule" and four upper-case hex digits.
std::u16string ReportName(int index);

// A text of CHAR16 in the bytes, up to the first terminator or the end.
std::u16string Text16(const Bytes& bytes, size_t offset = 0, size_t maxChars = SIZE_MAX);

}  // namespace capsule_test
