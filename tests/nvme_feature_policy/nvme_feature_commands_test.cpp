// Get and Set Features of feature 0xD8: the commands as the drive receives them, and what
// each makes of the drive's answer.
#include <gtest/gtest.h>

#include <string>

#include "nvme_feature_policy/nvme_feature_commands.h"
#include "tests/nvme_feature_policy/fake_nvme_controller.h"
#include "tests/nvme_feature_policy/policy_fixture.h"

namespace {

using nvme_test::DevicePathBytes;
using nvme_test::FakeNvmeController;
using nvme_test::NvmeAnswer;
using nvme_test::NvmeCommandRecord;
using nvme_test::PolicyTest;

// The drive is not installed in the protocol database; the tests hand its pass-thru interface
// straight to the functions.
class NvmeFeatureTest : public PolicyTest {
 protected:
  // The drive keeps a reference to this boot's clock. It can be built here because the base
  // constructor has already started the boot, but a test that called Start afterwards would leave
  // it bound to the old one.
  FakeNvmeController drive_{Boot().Clock(), {}, DevicePathBytes().PciRoot().Pci(29, 0).Pci(0, 0).End()};
};

// Everything but the opcode, flags and dwords 10 and 11 is zero; the packet asks for a
// blocking admin command without data with a 5 s timeout.
void ExpectFeatureCommand(const NvmeCommandRecord& r, UINT8 opcode, UINT8 flags, UINT32 cdw10, UINT32 cdw11) {
  EXPECT_EQ(r.namespaceId, 0u);
  EXPECT_TRUE(r.blocking);
  // The packet counts time in units of 100 ns, so 50,000,000 units are 5 s.
  EXPECT_EQ(r.packet.CommandTimeout, 50'000'000u);
  EXPECT_EQ(r.packet.TransferBuffer, nullptr);
  EXPECT_EQ(r.packet.TransferLength, 0u);
  EXPECT_EQ(r.packet.MetadataBuffer, nullptr);
  EXPECT_EQ(r.packet.MetadataLength, 0u);
  EXPECT_EQ(r.packet.QueueType, NVME_ADMIN_QUEUE);
  EXPECT_EQ(r.command.Cdw0.Opcode, opcode);
  EXPECT_EQ(r.command.Cdw0.FusedOperation, 0u);
  EXPECT_EQ(r.command.Cdw0.Reserved, 0u);
  EXPECT_EQ(r.command.Flags, flags);
  EXPECT_EQ(r.command.Nsid, 0u);
  EXPECT_EQ(r.command.Cdw2, 0u);
  EXPECT_EQ(r.command.Cdw3, 0u);
  EXPECT_EQ(r.command.Cdw10, cdw10);
  EXPECT_EQ(r.command.Cdw11, cdw11);
  // One OR covers four dwords: it is zero only if each of them is.
  EXPECT_EQ(r.command.Cdw12 | r.command.Cdw13 | r.command.Cdw14 | r.command.Cdw15, 0u);
}

TEST_F(NvmeFeatureTest, GetFeaturesAsksForTheCurrentValueAndReturnsCompletionDword0) {
  drive_.featureOn = true;
  drive_.getDw0ExtraBits = 0x00AB0100;
  UINT32 value = 0;
  ASSERT_EQ(NvmeGetFeatureD8(drive_.PassThru(), &value), EFI_SUCCESS);
  // The drive reports 0x00AB0100 with the state in bit 0. The whole dword comes back, so picking
  // out bit 0 is left to the caller.
  EXPECT_EQ(value, 0x00AB0101u);
  ASSERT_EQ(drive_.commands.size(), 1u);
  // Only dword 10 is flagged as valid. Its bits above the feature number are zero, which in Get
  // Features selects the current value.
  ExpectFeatureCommand(drive_.commands[0], 0x0A, CDW10_VALID, 0x000000D8, 0);
}

TEST_F(NvmeFeatureTest, GetFeaturesTrustsPassThrusStatusAlone) {
  // This sets every bit of the status code (17 to 24) and of its type (25 to 27), while PassThru
  // itself succeeds.
  drive_.getAnswer = {NvmeAnswer::Kind::ErrorStatus, EFI_SUCCESS, 0x0E000000 | 0x01FE0000};
  UINT32 value = 0x5A5A5A5A;
  EXPECT_EQ(NvmeGetFeatureD8(drive_.PassThru(), &value), EFI_SUCCESS);
  EXPECT_EQ(value, 0u) << "dword 0 of the completion, whatever its status fields say";
}

TEST_F(NvmeFeatureTest, FailedGetFeaturesLeavesTheOutputUntouched) {
  // Each status must be passed on unchanged, not mapped to a common error. The marker in value
  // shows that nothing is written on failure.
  for (EFI_STATUS failure : {EFI_DEVICE_ERROR, EFI_NOT_READY, EFI_UNSUPPORTED}) {
    drive_.getAnswer = {NvmeAnswer::Kind::Fail, failure};
    UINT32 value = 0x5A5A5A5A;
    EXPECT_EQ(NvmeGetFeatureD8(drive_.PassThru(), &value), failure);
    EXPECT_EQ(value, 0x5A5A5A5Au);
  }
  drive_.getAnswer = {NvmeAnswer::Kind::Timeout};
  UINT32 value = 0x5A5A5A5A;
  EXPECT_EQ(NvmeGetFeatureD8(drive_.PassThru(), &value), EFI_TIMEOUT);
  EXPECT_EQ(value, 0x5A5A5A5Au);
  // The clock moves only in the timeout case, so the total also shows that the three failures
  // before it took no virtual time.
  EXPECT_EQ(Boot().Clock().Nanoseconds(), 5'000'000'000u) << "the command's own 5 s timeout";
}

TEST_F(NvmeFeatureTest, NullProtocolOrOutputIsAnInvalidParameter) {
  UINT32 value = 0;
  EXPECT_EQ(NvmeGetFeatureD8(nullptr, &value), EFI_INVALID_PARAMETER);
  EXPECT_EQ(NvmeGetFeatureD8(drive_.PassThru(), nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(NvmeSetFeatureD8(nullptr, 1), EFI_INVALID_PARAMETER);
  // No command reaches the drive even when only the output pointer is null, so the arguments are
  // checked before anything is sent.
  EXPECT_TRUE(drive_.commands.empty());
}

struct SetCase {
  const char* name;
  // Passed to the function as it stands, so values beyond 0 and 1 can be tried.
  UINT8 state;
  NvmeAnswer answer;
  EFI_STATUS result;
};

class NvmeSetFeature : public NvmeFeatureTest, public ::testing::WithParamInterface<SetCase> {};

TEST_P(NvmeSetFeature, SavesBit0OfTheStateAndRequiresAnErrorFreeEcho) {
  const SetCase& c = GetParam();
  drive_.featureOn = c.state == 0;  // the other state
  drive_.setAnswer = c.answer;
  // The echo is compared with the full state but the command carries only bit 0. State 3 sends 1,
  // gets 1 back and is reported as unsupported although the drive has taken the new value.
  EXPECT_EQ(NvmeSetFeatureD8(drive_.PassThru(), c.state), c.result);
  ASSERT_EQ(drive_.commands.size(), 1u);
  // Bit 31 of dword 10 is the save bit, which makes the setting persistent. The command is the
  // same for every answer, and exactly one is sent: a failure is not retried.
  ExpectFeatureCommand(drive_.commands[0], 0x09, CDW10_VALID | CDW11_VALID, 0x800000D8, c.state & 1u);
}

using Kind = NvmeAnswer::Kind;
// A failing PassThru hands its own status through, whereas an error in the completion or a wrong
// echo becomes EFI_UNSUPPORTED. The shifted values try the low and high ends of both status
// fields: 0x80 << 17 is bit 24 and 0x4 << 25 is bit 27.
INSTANTIATE_TEST_SUITE_P(
    Answers, NvmeSetFeature,
    ::testing::Values(
        // Complete: DW3 holds the phase tag (0x00010000) alone, and the state is echoed.
        SetCase{"On", 1, {}, EFI_SUCCESS}, SetCase{"Off", 0, {}, EFI_SUCCESS},
        SetCase{"NoEcho", 1, {Kind::NoEcho}, EFI_UNSUPPORTED},
        // Bit 0 of the echo can never equal 2; 2 carries dword 11 = 0.
        SetCase{"StateTwo", 2, {}, EFI_UNSUPPORTED}, SetCase{"StateThree", 3, {}, EFI_UNSUPPORTED},
        SetCase{"StatusCode", 1, {Kind::ErrorStatus, EFI_SUCCESS, 0x02u << 17}, EFI_UNSUPPORTED},
        SetCase{"HighestStatusCodeBit", 1, {Kind::ErrorStatus, EFI_SUCCESS, 0x80u << 17}, EFI_UNSUPPORTED},
        SetCase{"StatusCodeType", 1, {Kind::ErrorStatus, EFI_SUCCESS, 0x1u << 25}, EFI_UNSUPPORTED},
        SetCase{"HighestStatusCodeTypeBit", 1, {Kind::ErrorStatus, EFI_SUCCESS, 0x4u << 25}, EFI_UNSUPPORTED},
        SetCase{"DeviceError", 1, {Kind::Fail, EFI_DEVICE_ERROR}, EFI_DEVICE_ERROR},
        SetCase{"Timeout", 1, {Kind::Timeout}, EFI_TIMEOUT}),
    [](const auto& info) { return std::string(info.param.name); });

// A completion whose DW3 holds only the phase tag and bits outside the status fields, with
// the new state echoed, is accepted.
TEST_F(NvmeFeatureTest, SetFeaturesIgnoresDword3BitsOutsideTheStatusFields) {
  struct EchoingAnswer {
    static EFI_STATUS EFIAPI PassThru(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL*, UINT32,
                                      EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET* Packet, EFI_EVENT) {
      // Echoing bit 0 of dword 11 lets the same answer serve for switching on and off.
      Packet->NvmeCompletion->DW0 = Packet->NvmeCmd->Cdw11 & 1;
      // Bits 0 to 16 and 28 to 31 are set, which leaves exactly the status fields, bits 17 to 27,
      // at zero.
      Packet->NvmeCompletion->DW3 = 0xF001FFFF;  // phase tag, command identifier, DNR/M/CRD bits
      return EFI_SUCCESS;
    }
  };
  EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL protocol{};
  // The other members stay null, so the call can rely on nothing but PassThru.
  protocol.PassThru = &EchoingAnswer::PassThru;
  EXPECT_EQ(NvmeSetFeatureD8(&protocol, 1), EFI_SUCCESS);
  EXPECT_EQ(NvmeSetFeatureD8(&protocol, 0), EFI_SUCCESS);
}

}  // namespace
