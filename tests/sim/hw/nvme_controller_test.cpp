// The NVMe controller model through its pass-thru protocol: Get and Set Features of feature
// 0xD8 with the select field, the save bit and the valid-dword flags, what the machine tells
// each command to do (fail, time out, complete with an error status, not echo), the commands a
// controller rejects, the checks of the packet, the record of every command, and namespaces.
#include "sim/hw/nvme_controller.h"

#include <gtest/gtest.h>

#include <string>

#include "sim/core/assembled_boot.h"
#include "sim/core/boot_builder.h"
#include "sim/core/boot_log.h"
#include "sim/hw/virtual_clock.h"
#include "sim/services/pool.h"

namespace sim::test {
namespace {

// Drives a controller through the function pointers of its pass-thru protocol and compares what
// comes back with the feature state, the virtual time spent and the record kept of the command. A
// test calls Make to build the controller from a description, then hands a Command to Send. Two
// results are kept apart: the status PassThru returns, and the NVMe status inside DW3 of the
// completion. A command told to time out moves the virtual clock by CommandTimeout, so this
// constant comes to the 5,000,000,000 ns expected in the table.
constexpr UINT64 kFiveSeconds = 50'000'000;  // in units of 100 ns

// One command with its packet and completion, which point at each other: built in place.
struct Command {
  // Builds a packet that passes the controller's checks, so that a test needs to change just the
  // part it is about. The flags say which command dwords count as valid; setting cdw11 without
  // CDW11_VALID leaves it unread by the controller.
  Command(UINT8 opcode, UINT8 flags, UINT32 cdw10, UINT32 cdw11 = 0) {
    command.Cdw0.Opcode = opcode;
    command.Flags = flags;
    command.Cdw10 = cdw10;
    command.Cdw11 = cdw11;
    // A fill pattern that no expected answer contains, so a completion the controller never wrote
    // can be told from one it wrote as zeros.
    completion = {0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAA};
    packet.CommandTimeout = kFiveSeconds;
    packet.QueueType = NVME_ADMIN_QUEUE;
    packet.NvmeCmd = &command;
    packet.NvmeCompletion = &completion;
  }
  // A copied packet would still point at the command and completion of the original.
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;
  EFI_NVM_EXPRESS_COMMAND command{};
  EFI_NVM_EXPRESS_COMPLETION completion{};
  // Zeroed so that both lengths and both buffer pointers start out empty; a length without a
  // buffer is rejected.
  EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET packet{};
};

class NvmeControllerTest : public testing::Test {
 protected:
  NvmeControllerTest()
      : boot_(BootBuilder().Only({BootComponent::Log, BootComponent::Clock, BootComponent::Pool}).Build()) {}

  // Replaces the controller, so a reference from an earlier call is invalid afterwards. It has to
  // run before Send, which dereferences controller_ without a check.
  NvmeController& Make(const NvmeControllerSpec& spec = {}) {
    controller_ = std::make_unique<NvmeController>(spec, "nvme 01:00.0", boot_.GetBoot());
    return *controller_;
  }
  EFI_STATUS Send(Command& c, UINT32 namespaceId = 0, EFI_EVENT event = nullptr) {
    return controller_->Interface()->PassThru(controller_->Interface(), namespaceId, &c.packet, event);
  }
  Boot& GetBoot() { return boot_.GetBoot(); }

  // Declared before the controller, which is built on this boot, so that the boot is destroyed
  // last.
  AssembledBoot boot_;
  std::unique_ptr<NvmeController> controller_;
};

constexpr UINT8 kGet = NvmeController::kGetFeatures, kSet = NvmeController::kSetFeatures;
constexpr UINT8 kCdw10 = CDW10_VALID, kCdw10And11 = CDW10_VALID | CDW11_VALID;
constexpr UINT32 kPhase = NvmeController::kPhaseTag;

// Builds the expected DW3: status code from bit 17, code type from bit 25, phase tag set.
// Status(0x0D, 1) is 0x1A0000 | 0x2000000 plus the tag.
UINT32 Status(UINT32 code, UINT32 type = 0) { return kPhase | code << 17 | type << 25; }

// A controller description, one command for it and what must follow. The status is PassThru's
// return value, which can be EFI_SUCCESS while the completion carries an NVMe error. The two flags
// at the end are the current and the saved state of feature 0xD8.
struct FeatureCase {
  const char* name;
  NvmeControllerSpec spec;
  UINT8 opcode, flags;
  UINT32 cdw10, cdw11;
  EFI_STATUS status;
  EFI_NVM_EXPRESS_COMPLETION completion;
  bool featureAfter, savedAfter;
  UINT64 virtualNs;  // spent by the command
};

class NvmeFeatures : public NvmeControllerTest, public testing::WithParamInterface<FeatureCase> {};

TEST_P(NvmeFeatures, AnswerAsTheMachineSays) {
  const FeatureCase& c = GetParam();
  NvmeController& controller = Make(c.spec);
  Command command(c.opcode, c.flags, c.cdw10, c.cdw11);
  // Taken after Make and read again after the command, so the difference is the command's own
  // time.
  const UINT64 before = GetBoot().clock->Nanoseconds();
  EXPECT_EQ(Send(command), c.status);
  EXPECT_EQ(command.completion.DW0, c.completion.DW0);
  EXPECT_EQ(command.completion.DW3, c.completion.DW3);
  EXPECT_EQ(controller.FeatureD8(), c.featureAfter);
  EXPECT_EQ(controller.SavedFeatureD8(), c.savedAfter);
  EXPECT_EQ(GetBoot().clock->Nanoseconds() - before, c.virtualNs);
  // A command that fails or times out is recorded like one that succeeds.
  ASSERT_EQ(controller.Commands().size(), 1u);
  EXPECT_EQ(controller.Commands()[0].status, c.status);
  EXPECT_EQ(controller.Commands()[0].command.Cdw10, c.cdw10);
  EXPECT_EQ(controller.Commands()[0].completion.DW3, c.completion.DW3);
}

using Kind = NvmeAnswerSpec::Kind;
// The same pattern the Command constructor fills in; the two must stay equal, or the cases that
// expect no completion fail.
constexpr EFI_NVM_EXPRESS_COMPLETION kUntouched = {0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAA};
// Starts the feature as on in both the current and the saved state, as GetCurrentOn shows.
const NvmeControllerSpec kOn = {.featureD8 = true};

// In Cdw10 the low byte is the feature, bits 8 to 10 the select field and bit 31 the save bit:
// 0x3D8 asks for the capabilities of 0xD8, 0x800000D8 sets and saves it. Capabilities of 0x5 mean
// saveable and changeable. A command the controller rejects returns EFI_DEVICE_ERROR with a
// completion, an ordered ErrorStatus returns EFI_SUCCESS with the error in DW3, and Fail or
// Timeout leaves the completion untouched. An invalid dword counts as 0, so SetWithoutDword11Flag
// switches the feature off. NoEcho changes the state but answers 0 in DW0.
const FeatureCase kFeatureCases[] = {
    {"GetCurrentOff", {}, kGet, kCdw10, 0xD8, 0, EFI_SUCCESS, {0, 0, 0, kPhase}, false, false, 0},
    {"GetCurrentOn", kOn, kGet, kCdw10, 0xD8, 0, EFI_SUCCESS, {1, 0, 0, kPhase}, true, true, 0},
    {"GetCapabilities", {}, kGet, kCdw10, 0x3D8, 0, EFI_SUCCESS, {0x5, 0, 0, kPhase}, false, false, 0},
    {"GetReservedSelect", {}, kGet, kCdw10, 0x4D8, 0, EFI_DEVICE_ERROR, {0, 0, 0, Status(0x02)}, false, false, 0},
    {"SetAndSave", {}, kSet, kCdw10And11, 0x800000D8, 1, EFI_SUCCESS, {1, 0, 0, kPhase}, true, true, 0},
    {"SetWithoutSave", {}, kSet, kCdw10And11, 0xD8, 1, EFI_SUCCESS, {1, 0, 0, kPhase}, true, false, 0},
    {"SetTakesBit0Only", kOn, kSet, kCdw10And11, 0x800000D8, 2, EFI_SUCCESS, {0, 0, 0, kPhase}, false, false, 0},
    // A dword the flags do not mark valid is not the controller's to read.
    {"SetWithoutDword11Flag", kOn, kSet, kCdw10, 0x800000D8, 1, EFI_SUCCESS, {0, 0, 0, kPhase}, false, false, 0},
    {"GetWithoutDword10Flag", {}, kGet, 0, 0xD8, 0, EFI_DEVICE_ERROR, {0, 0, 0, Status(0x02)}, false, false, 0},
    {"OtherFeature", {}, kGet, kCdw10, 0xD9, 0, EFI_DEVICE_ERROR, {0, 0, 0, Status(0x02)}, false, false, 0},
    {"OtherOpcode", {}, 0x06, kCdw10, 0x01, 0, EFI_DEVICE_ERROR, {0, 0, 0, Status(0x01)}, false, false, 0},
    {"GetFails",
     {.getFeatures = {.kind = Kind::Fail, .status = EFI_NO_RESPONSE}},
     kGet,
     kCdw10,
     0xD8,
     0,
     EFI_NO_RESPONSE,
     kUntouched,
     false,
     false,
     0},
    {"SetFails",
     {.setFeatures = {.kind = Kind::Fail}},
     kSet,
     kCdw10And11,
     0x800000D8,
     1,
     EFI_DEVICE_ERROR,
     kUntouched,
     false,
     false,
     0},
    {"GetTimesOut",
     {.getFeatures = {.kind = Kind::Timeout}},
     kGet,
     kCdw10,
     0xD8,
     0,
     EFI_TIMEOUT,
     kUntouched,
     false,
     false,
     5'000'000'000},
    {"SetTimesOut",
     {.setFeatures = {.kind = Kind::Timeout}},
     kSet,
     kCdw10And11,
     0x800000D8,
     1,
     EFI_TIMEOUT,
     kUntouched,
     false,
     false,
     5'000'000'000},
    {"SetCompletesWithAnError",
     {.setFeatures = {.kind = Kind::ErrorStatus, .statusCode = 0x0D, .statusCodeType = 1}},
     kSet,
     kCdw10And11,
     0x800000D8,
     1,
     EFI_SUCCESS,
     {0, 0, 0, Status(0x0D, 1)},
     false,
     false,
     0},
    {"GetCompletesWithAnError",
     {.getFeatures = {.kind = Kind::ErrorStatus}},
     kGet,
     kCdw10,
     0xD8,
     0,
     EFI_SUCCESS,
     {0, 0, 0, Status(0x06)},
     false,
     false,
     0},
    {"SetDoesNotEcho",
     {.setFeatures = {.kind = Kind::NoEcho}},
     kSet,
     kCdw10And11,
     0x800000D8,
     1,
     EFI_SUCCESS,
     {0, 0, 0, kPhase},
     true,
     true,
     0},
};
// The case name becomes the end of the test's name, so it must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Nvme, NvmeFeatures, testing::ValuesIn(kFeatureCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(NvmeControllerTest, GetFeaturesReadsTheCurrentTheSavedAndTheDefaultState) {
  Make(kOn);
  Command off(kSet, kCdw10And11, 0xD8, 0);  // not saved
  ASSERT_EQ(Send(off), EFI_SUCCESS);
  // Pairs of select value and expected DW0. The unsaved Set changes the current state alone, and
  // saved and default keep the 1 they started with. The first pair is spelled out because the
  // list's element type is deduced from it.
  for (auto [select, state] : {std::pair{0u, 0u}, {1u, 1u}, {2u, 1u}}) {
    Command get(kGet, kCdw10, select << 8 | 0xD8);
    ASSERT_EQ(Send(get), EFI_SUCCESS);
    EXPECT_EQ(get.completion.DW0, state) << "select " << select;
  }
}

TEST_F(NvmeControllerTest, RejectsAMalformedPacketWithoutTakingTheCommand) {
  NvmeController& controller = Make({.namespaces = {1, 3}});
  EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL* protocol = controller.Interface();
  // Valid in itself, so the two calls below can fail for no reason but their null argument.
  Command c(kGet, kCdw10, 0xD8);
  EXPECT_EQ(protocol->PassThru(nullptr, 0, &c.packet, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(protocol->PassThru(protocol, 0, nullptr, nullptr), EFI_INVALID_PARAMETER);
  // Starts from a fresh valid command and breaks one thing in it, so that a rejection has a single
  // cause.
  const auto with = [&](auto change) {
    Command bad(kGet, kCdw10, 0xD8);
    change(bad.packet);
    return Send(bad);
  };
  EXPECT_EQ(with([](auto& p) { p.NvmeCmd = nullptr; }), EFI_INVALID_PARAMETER);
  EXPECT_EQ(with([](auto& p) { p.NvmeCompletion = nullptr; }), EFI_INVALID_PARAMETER);
  // Neither the admin queue, 0, nor the I/O queue, 1.
  EXPECT_EQ(with([](auto& p) { p.QueueType = 2; }), EFI_INVALID_PARAMETER);
  // Claims four bytes while the buffer pointer is null.
  EXPECT_EQ(with([](auto& p) { p.TransferLength = 4; }), EFI_INVALID_PARAMETER);
  EXPECT_EQ(with([](auto& p) { p.MetadataLength = 4; }), EFI_INVALID_PARAMETER);
  Command inactive(kGet, kCdw10, 0xD8);
  EXPECT_EQ(Send(inactive, 2), EFI_INVALID_PARAMETER);
  // Checked before any valid command is sent: a malformed packet leaves no record.
  EXPECT_TRUE(controller.Commands().empty());
  // Besides the two active namespaces, 0 addresses the controller itself and 0xFFFFFFFF all
  // namespaces.
  for (UINT32 id : {0u, 1u, 3u, 0xFFFFFFFFu}) {
    Command get(kGet, kCdw10, 0xD8);
    EXPECT_EQ(Send(get, id), EFI_SUCCESS) << id;
  }
  Command io(kGet, kCdw10, 0xD8);
  io.packet.QueueType = NVME_IO_QUEUE;  // no I/O command is known to the model
  // The packet passes the checks, so the command is taken and completes with invalid opcode,
  // although the same opcode works on the admin queue.
  EXPECT_EQ(Send(io, 1), EFI_DEVICE_ERROR);
  EXPECT_EQ(io.completion.DW3, Status(0x01));
}

// A timeout of 0 means waiting without limit, which virtual time cannot represent. The model
// returns an error, leaves the clock where it was and logs the misuse, so a test run does not
// hang.
TEST_F(NvmeControllerTest, ATimeoutWithoutBoundIsASimulatorFaultNotAHang) {
  Make({.setFeatures = {.kind = Kind::Timeout}});
  Command c(kSet, kCdw10And11, 0x800000D8, 1);
  c.packet.CommandTimeout = 0;
  EXPECT_EQ(Send(c), EFI_DEVICE_ERROR);
  EXPECT_EQ(GetBoot().clock->Nanoseconds(), 0u);
  const std::vector<LogEntry> misuse = GetBoot().log->Entries(log_category::kMisuse);
  ASSERT_EQ(misuse.size(), 1u);
  EXPECT_NE(misuse[0].text.find("CommandTimeout of 0 waits for it forever"), std::string::npos) << misuse[0].text;
}

TEST_F(NvmeControllerTest, RecordsAndLogsEveryCommandItTakes) {
  NvmeController& controller = Make({.setFeatures = {.kind = Kind::NoEcho}});
  Command get(kGet, kCdw10, 0xD8);
  Command set(kSet, kCdw10And11, 0x800000D8, 1);
  Command failing(kGet, kCdw10, 0xD9);
  // An event is an opaque pointer, and a non-null one is all this test needs.
  int event = 0;
  ASSERT_EQ(Send(get, 0, &event), EFI_SUCCESS);  // without non-blocking I/O, blocking all the same
  ASSERT_EQ(Send(set), EFI_SUCCESS);
  ASSERT_EQ(Send(failing), EFI_DEVICE_ERROR);
  ASSERT_EQ(controller.Commands().size(), 3u);
  // Shows that an event was passed, not how the command ran: it had completed by the time PassThru
  // returned.
  EXPECT_FALSE(controller.Commands()[0].blocking);
  EXPECT_EQ(controller.Commands()[1].Opcode(), kSet);
  EXPECT_EQ(controller.Commands()[1].commandTimeout, kFiveSeconds);
  const std::vector<LogEntry> records = GetBoot().log->Entries("nvme");
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].text, "nvme 01:00.0: Get Features 0xD8 (current): DW0 0x00000000");
  // DW0 is 0 despite the value 1 because this controller was told not to echo.
  EXPECT_EQ(records[1].text, "nvme 01:00.0: Set Features 0xD8 (save) value 0x00000001: DW0 0x00000000");
  // A command that fails is logged with its status name in place of DW0.
  EXPECT_EQ(records[2].text, "nvme 01:00.0: Get Features 0xD9 (current): EFI_DEVICE_ERROR");
  EXPECT_EQ(std::get<std::string>(records[1].fields[0].value), "nvme 01:00.0");
}

TEST_F(NvmeControllerTest, WalksBuildsAndResolvesItsNamespaces) {
  NvmeController& controller = Make({.namespaces = {1, 4}});
  EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL* p = controller.Interface();
  // This value asks for the first namespace. After that the ID goes in as the current one and
  // comes out as the next, so 1 leads to 4 across the gap.
  UINT32 id = 0xFFFFFFFF;
  ASSERT_EQ(p->GetNextNamespace(p, &id), EFI_SUCCESS);
  EXPECT_EQ(id, 1u);
  ASSERT_EQ(p->GetNextNamespace(p, &id), EFI_SUCCESS);
  EXPECT_EQ(id, 4u);
  EXPECT_EQ(p->GetNextNamespace(p, &id), EFI_NOT_FOUND);
  // An ID that is not active cannot serve as a position in the walk, which is a different answer
  // from reaching its end.
  id = 2;
  EXPECT_EQ(p->GetNextNamespace(p, &id), EFI_INVALID_PARAMETER);
  EXPECT_EQ(p->GetNextNamespace(p, nullptr), EFI_INVALID_PARAMETER);

  EFI_DEVICE_PATH_PROTOCOL* node = nullptr;
  EXPECT_EQ(p->BuildDevicePath(p, 2, &node), EFI_NOT_FOUND);
  ASSERT_EQ(p->BuildDevicePath(p, 4, &node), EFI_SUCCESS);
  const auto* bytes = reinterpret_cast<const UINT8*>(node);
  // Messaging type 0x03, subtype 0x17 for an NVMe namespace, then the length 16 and the namespace
  // ID 4, both low byte first.
  EXPECT_EQ(std::vector<UINT8>(bytes, bytes + 8), (std::vector<UINT8>{0x03, 0x17, 16, 0, 4, 0, 0, 0}));
  EXPECT_NE(GetBoot().pool->Find(node), nullptr);  // the caller's to free
  UINT32 resolved = 0;
  ASSERT_EQ(p->GetNamespace(p, node, &resolved), EFI_SUCCESS);
  EXPECT_EQ(resolved, 4u);
  // Changes the subtype alone, so the refusal comes from the kind of node and not from its length
  // or namespace ID.
  node->SubType = MSG_SATA_DP;
  EXPECT_EQ(p->GetNamespace(p, node, &resolved), EFI_UNSUPPORTED);
  EXPECT_EQ(GetBoot().pool->FreePool(node), EFI_SUCCESS);
  // Namespace IDs have to be listed in ascending order; 3 before 1 is refused at construction.
  EXPECT_THROW(NvmeController({.namespaces = {3, 1}}, "bad", GetBoot()), std::invalid_argument);
}

}  // namespace
}  // namespace sim::test
