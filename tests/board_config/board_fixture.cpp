/*
 * Boots the machine a BoardMachine describes, runs the driver's entry point inside the test
 * process and reads back what it published. Boot builds the simulated boot, installs the
 * BoardInfoService double, stores the two variables and last puts a recorder in front of
 * SetVariable; Start then calls the entry point. The double and the recorder are plain functions
 * with no context argument, so their state sits in file-level globals that Boot rewrites, and one
 * fixture can be live at a time. Boot has to come first, since Start and the readers work through
 * boot_, which is null until then.
 */
#include "tests/board_config/board_fixture.h"

#include "board_config/pcd_tokens.h"
#include "support/cpu/calibration.h"
#include "tests/board_config/publication_reader.h"
#include "uefi/guids.h"
#include "uefi/protocols/board_info_service.h"
#include "uefi/protocols/pci_enumeration_complete.h"

extern "C" EFI_STATUS EFIAPI BoardConfigDriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

namespace board_test {
namespace {

constexpr UINTN kSidebandPort80 = 0xFD800000;

// The BoardInfoService double: one instance at a time, answering the machine's board type.
UINTN gBoardType = 0;
int gBoardTypeQueries = 0;
UINTN EFIAPI AnswerBoardType() {
  ++gBoardTypeQueries;
  return gBoardType;
}
BoardInfoService gBoardInfo = {nullptr, AnswerBoardType};

// SetVariable as the driver calls it, recorded and passed on.
EFI_SET_VARIABLE gPlatformSetVariable = nullptr;
std::vector<SetVariableCall>* gSetVariableCalls = nullptr;
// Forwards before recording, so the entry carries the status the platform returned and failed
// calls are listed too.
EFI_STATUS EFIAPI RecordSetVariable(CHAR16* name, EFI_GUID* guid, UINT32 attributes, UINTN size, void* data) {
  EFI_STATUS status = gPlatformSetVariable(name, guid, attributes, size, data);
  if (gSetVariableCalls != nullptr) gSetVariableCalls->push_back({name, attributes, size, status});
  return status;
}

}  // namespace

// The recorder is detached first and the boot torn down here, because setVariableCalls_ is
// declared after boot_ and would otherwise be destroyed before it.
BoardTest::~BoardTest() {
  gSetVariableCalls = nullptr;
  boot_.reset();
}

void BoardTest::Boot(const BoardMachine& machine) {
  // The old boot goes before the new one is built, and the list is cleared after that, dropping
  // calls recorded during the teardown.
  boot_.reset();
  setVariableCalls_.clear();

  support_test::SupportBootSpec spec;
  DescribeHardware(machine, spec.hardware);
  spec.pcds.entries = machine.pcds;
  spec.hobs = machine.hobs;
  spec.pcdService = machine.pcdService;
  if (machine.calibrationHob) spec.hobs.push_back({sim::GuidHobSpec{STARTUP_CALIBRATION_HOB_GUID, {}}});
  boot_ = std::make_unique<support_test::SupportBoot>(spec);

  boot_->SystemTable()->Hdr.Revision = machine.systemTableRevision;
  if (machine.sidebandPort80) {
    // Copied out so the read handler holds its own value and no reference to the caller's machine.
    // It returns the same value for any offset and width within the four mapped bytes.
    UINT32 value = *machine.sidebandPort80;
    boot_->Hardware().MapMmio(kSidebandPort80, 4, {[value](UINTN, UINT8) { return value; }, nullptr});
  }
  if (machine.boardType) {
    gBoardType = *machine.boardType;
    EFI_HANDLE handle = nullptr;
    EXPECT_EQ(
        boot_->Protocols().InstallProtocolInterface(&handle, &BoardInfoServiceGuid, EFI_NATIVE_INTERFACE, &gBoardInfo),
        EFI_SUCCESS);
  }
  gBoardTypeQueries = 0;
  // An absent variable is left unstored. A failed ASSERT returns from this lambda, not from Boot,
  // so the set-up carries on with the test marked as failed.
  auto seed = [this](const char16_t* name, const std::optional<StoredVariable>& variable) {
    if (!variable) return;
    ASSERT_EQ(boot_->Variables().SetVariable(name, &SetupVariableGuid, variable->attributes, variable->data.size(),
                                             variable->data.data()),
              EFI_SUCCESS);
  };
  seed(u"SetupVolatileData", machine.setupVolatileData);
  seed(u"Setup", machine.setup);

  // The saved pointer belongs to this boot's table, so it is taken afresh each time. Seeding went
  // straight to Variables(), so the list starts empty for the driver.
  gPlatformSetVariable = boot_->RuntimeServices().SetVariable;
  boot_->RuntimeServices().SetVariable = RecordSetVariable;
  gSetVariableCalls = &setVariableCalls_;
}

EFI_STATUS BoardTest::Start() { return BoardConfigDriverEntry(boot_->ImageHandle(), boot_->SystemTable()); }

void BoardTest::CompletePciEnumeration() {
  EFI_HANDLE handle = nullptr;
  ASSERT_EQ(boot_->Protocols().InstallProtocolInterface(&handle, &EFI_PCI_ENUMERATION_COMPLETE_GUID,
                                                        EFI_NATIVE_INTERFACE, nullptr),
            EFI_SUCCESS);
}

void BoardTest::SignalReadyToBoot() { boot_->Events().SignalGroup(EFI_EVENT_READY_TO_BOOT_GUID); }
void BoardTest::SignalExitBootServices() { boot_->Events().SignalGroup(EFI_EVENT_GROUP_EXIT_BOOT_SERVICES); }

std::optional<Records> BoardTest::Published(UINTN recordsToken, UINTN countToken) const {
  return ReadPublished(boot_->Pcds(), boot_->Pool(), {u"", recordsToken, countToken});
}

std::optional<Records> BoardTest::PublishedSetup() const {
  return Published(kPcdSetupOverrides, kPcdSetupOverrideCount);
}
std::optional<Records> BoardTest::PublishedSaSetup() const {
  return Published(kPcdSaSetupOverrides, kPcdSaSetupOverrideCount);
}
std::optional<Records> BoardTest::PublishedCpuSetup() const {
  return Published(kPcdCpuSetupOverrides, kPcdCpuSetupOverrideCount);
}
std::optional<Records> BoardTest::PublishedPchSetup() const {
  return Published(kPcdPchSetupOverrides, kPcdPchSetupOverrideCount);
}
std::optional<Records> BoardTest::PublishedMeSetup() const {
  return Published(kPcdMeSetupOverrides, kPcdMeSetupOverrideCount);
}

std::optional<std::vector<BoardListRecord>> BoardTest::PublishedBoardRecords() const {
  return ReadBoardRecords(boot_->Pcds());
}

// A variable that is not stored comes back as attributes 0 with no data, not as a failure.
const StoredVariable BoardTest::Variable(const std::u16string& name) const {
  const sim::VariableValue* value = boot_->Variables().Find(SetupVariableGuid, name);
  if (value == nullptr) return {};
  return {value->attributes, value->data};
}

int BoardTest::BoardTypeQueries() const { return gBoardTypeQueries; }

}  // namespace board_test
