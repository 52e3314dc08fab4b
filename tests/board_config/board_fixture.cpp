#include "tests/board_config/board_fixture.h"

#include <cstring>
#include <ostream>

#include "board_config/pcd_tokens.h"
#include "support/cpu/calibration.h"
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
EFI_STATUS EFIAPI RecordSetVariable(CHAR16* name, EFI_GUID* guid, UINT32 attributes, UINTN size, void* data) {
  EFI_STATUS status = gPlatformSetVariable(name, guid, attributes, size, data);
  if (gSetVariableCalls != nullptr) gSetVariableCalls->push_back({name, attributes, size, status});
  return status;
}

sim::PciFunctionSpec Function(UINT8 device, UINT8 function, UINT16 offset, std::vector<UINT8> bytes) {
  sim::PciFunctionSpec spec;
  spec.device = device;
  spec.function = function;
  spec.deviceId = 0x1234;
  if (!bytes.empty()) spec.config.push_back({offset, std::move(bytes)});
  return spec;
}

std::vector<UINT8> Le(UINT64 value, size_t width) {
  std::vector<UINT8> bytes(width);
  for (size_t i = 0; i < width; ++i) bytes[i] = static_cast<UINT8>(value >> (8 * i));
  return bytes;
}

}  // namespace

BoardTest::~BoardTest() {
  gSetVariableCalls = nullptr;
  boot_.reset();
}

void BoardTest::Boot(const BoardMachine& machine) {
  boot_.reset();
  setVariableCalls_.clear();

  support_test::SupportBootSpec spec;
  spec.hardware.pchDeviceId = machine.pchDeviceId;
  spec.hardware.pchRevisionId = machine.pchRevisionId;
  spec.hardware.cpuidLeaf1Eax = machine.cpuidEax;
  if (machine.hostBridgeE4) spec.hardware.pciFunctions.push_back(Function(0, 0, 0xE4, Le(*machine.hostBridgeE4, 4)));
  if (machine.dev20Fn3) spec.hardware.pciFunctions.push_back(Function(20, 3, 0, {}));
  if (machine.rootPort) {
    spec.hardware.pciFunctions.push_back(
        Function(28, machine.rootPort->function, 0x5A, Le(machine.rootPort->slotStatus, 2)));
  }
  spec.pcds.entries = machine.pcds;
  spec.hobs = machine.hobs;
  if (machine.calibrationHob) spec.hobs.push_back({sim::GuidHobSpec{STARTUP_CALIBRATION_HOB_GUID, {}}});
  boot_ = std::make_unique<support_test::SupportBoot>(spec);

  boot_->SystemTable()->Hdr.Revision = machine.systemTableRevision;
  if (machine.sidebandPort80) {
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
  auto seed = [this](const char16_t* name, const std::optional<StoredVariable>& variable) {
    if (!variable) return;
    ASSERT_EQ(boot_->Variables().SetVariable(name, &SetupVariableGuid, variable->attributes, variable->data.size(),
                                             variable->data.data()),
              EFI_SUCCESS);
  };
  seed(u"SetupVolatileData", machine.setupVolatileData);
  seed(u"Setup", machine.setup);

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
  if (!PcdSet(recordsToken) && !PcdSet(countToken)) return std::nullopt;
  EXPECT_TRUE(PcdSet(recordsToken) && PcdSet(countToken))
      << "one token of the pair " << recordsToken << "/" << countToken << " set without the other";
  const auto* records = reinterpret_cast<const SetupOverrideRecord*>(Pcd(recordsToken));
  UINT64 count = Pcd(countToken);
  // The array must be a live pool block of exactly that many records.
  const sim::Allocation* block = boot_->Pool().Find(records);
  EXPECT_NE(block, nullptr) << "token " << recordsToken << " points at no pool block";
  if (block == nullptr) return Records{};
  EXPECT_EQ(block->size, count * sizeof(SetupOverrideRecord));
  EXPECT_EQ(block->type, EfiBootServicesData);
  return Records(records, records + count);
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
  if (!PcdSet(kPcdBoardRecords)) return std::nullopt;
  EXPECT_TRUE(PcdSet(kPcdBoardRecordCount));
  const auto* records = reinterpret_cast<const BoardListRecord*>(Pcd(kPcdBoardRecords));
  return std::vector<BoardListRecord>(records, records + Pcd(kPcdBoardRecordCount));
}

const StoredVariable BoardTest::Variable(const std::u16string& name) const {
  const sim::VariableValue* value = boot_->Variables().Find(SetupVariableGuid, name);
  if (value == nullptr) return {};
  return {value->attributes, value->data};
}

int BoardTest::BoardTypeQueries() const { return gBoardTypeQueries; }

Records ByteRun(UINT64 first, UINT64 last, UINT64 value) {
  Records records;
  for (UINT64 offset = first; offset <= last; ++offset) records.push_back({1, offset, value});
  return records;
}

}  // namespace board_test

bool operator==(const SetupOverrideRecord& a, const SetupOverrideRecord& b) {
  return a.Width == b.Width && a.Offset == b.Offset && a.Value == b.Value;
}

void PrintTo(const SetupOverrideRecord& record, std::ostream* os) {
  *os << record.Offset << "/" << record.Width * 8 << "=" << record.Value;
}

bool operator==(const BoardListRecord& a, const BoardListRecord& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void PrintTo(const BoardListRecord& record, std::ostream* os) {
  *os << "{" << record.Leading;
  for (UINT32 field : record.Fields) *os << ", 0x" << std::hex << field << std::dec;
  *os << "}";
}
