// The two admin commands of feature 0xD8, each built zero-filled on the stack.
#include "nvme_feature_policy/nvme_feature_commands.h"
#include "support/primitives/memory.h"

namespace {

constexpr UINT8 kOpcodeSetFeatures = 0x09;
constexpr UINT8 kOpcodeGetFeatures = 0x0A;
constexpr UINT32 kSelectCurrent = 0 << 8;                 // Get Features select field (bits 8-10)
constexpr UINT32 kSave = 1u << 31;                        // Set Features: keep the value across power cycles
constexpr UINT64 kCommandTimeout = 50000000;              // 5 s in units of 100 ns
constexpr UINT32 kCompletionStatusCode = 0x01FE0000;      // DW3 bits 17-24
constexpr UINT32 kCompletionStatusCodeType = 0x0E000000;  // DW3 bits 25-27
constexpr UINT32 kStateBit = 0x1;

// A command with its packet and completion, zero-filled, the packet pointing at the others.
struct FeatureCommand {
  EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET Packet;
  EFI_NVM_EXPRESS_COMMAND Command;
  EFI_NVM_EXPRESS_COMPLETION Completion;
};

void Prepare(FeatureCommand* Cmd, UINT8 Opcode, UINT8 Flags, UINT32 Cdw10, UINT32 Cdw11) {
  MemZero(Cmd, sizeof(*Cmd));
  Cmd->Packet.CommandTimeout = kCommandTimeout;
  Cmd->Packet.QueueType = NVME_ADMIN_QUEUE;
  Cmd->Packet.NvmeCmd = &Cmd->Command;
  Cmd->Packet.NvmeCompletion = &Cmd->Completion;
  Cmd->Command.Cdw0.Opcode = Opcode;
  Cmd->Command.Cdw0.FusedOperation = NORMAL_CMD;
  Cmd->Command.Flags = Flags;
  Cmd->Command.Cdw10 = Cdw10;
  Cmd->Command.Cdw11 = Cdw11;
}

// Admin commands address the controller: namespace 0; no event: the call blocks.
EFI_STATUS Send(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL* PassThru, FeatureCommand* Cmd) {
  return PassThru->PassThru(PassThru, 0, &Cmd->Packet, nullptr);
}

}  // namespace

EFI_STATUS NvmeGetFeatureD8(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL* PassThru, UINT32* Value) {
  if (PassThru == nullptr || Value == nullptr) return EFI_INVALID_PARAMETER;
  FeatureCommand cmd;
  Prepare(&cmd, kOpcodeGetFeatures, CDW10_VALID, NVME_FEATURE_D8 | kSelectCurrent, 0);
  EFI_STATUS status = Send(PassThru, &cmd);
  // The completion's status fields are not looked at: PassThru's status decides.
  if (!EFI_ERROR(status)) MemCopy(Value, &cmd.Completion.DW0, sizeof(*Value));
  return status;
}

EFI_STATUS NvmeSetFeatureD8(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL* PassThru, UINT8 State) {
  if (PassThru == nullptr) return EFI_INVALID_PARAMETER;
  FeatureCommand cmd;
  Prepare(&cmd, kOpcodeSetFeatures, CDW10_VALID | CDW11_VALID, kSave | NVME_FEATURE_D8, State & kStateBit);
  if (EFI_STATUS s = Send(PassThru, &cmd); EFI_ERROR(s)) return s;
  if ((cmd.Completion.DW3 & (kCompletionStatusCode | kCompletionStatusCodeType)) != 0) return EFI_UNSUPPORTED;
  // The drive must echo the new state; a State above 1 can never match bit 0.
  if ((cmd.Completion.DW0 & kStateBit) != State) return EFI_UNSUPPORTED;
  return EFI_SUCCESS;
}
