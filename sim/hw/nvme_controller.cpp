/*
 * Answers the NVMe pass-through protocol for a simulated controller that implements Get and Set
 * Features for a single feature. The static entry points find their object through an owner
 * pointer kept beside the protocol structure and run their bodies inside GuardService. A
 * pass-through call is validated, recorded, executed and then logged; execution either works on
 * the feature's current and saved flags or gives the answer scripted in the controller's
 * description. The namespace functions search the ID list of that description, which the
 * constructor requires to be strictly ascending.
 */
#include "sim/hw/nvme_controller.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "platform/unaligned.h"
#include "sim/core/boot.h"
#include "sim/core/service_guard.h"
#include "sim/runtime/hex_text.h"
#include "sim/hw/virtual_clock.h"
#include "sim/services/log_record.h"
#include "sim/services/pool.h"
#include "sim/services/status_name.h"
#include "uefi/device_path_nodes.h"

namespace sim {
namespace {

// Has two uses: in PassThru it addresses all namespaces, and in GetNextNamespace it asks for the
// first one.
constexpr UINT32 kAllNamespaces = 0xFFFFFFFF;
constexpr UINT32 kSaveBit = 0x80000000;
constexpr UINT32 kStatusCodeShift = 17;
constexpr UINT32 kStatusCodeTypeShift = 25;
// Get Features select field, and the capabilities it reports for the feature: saveable, changeable.
constexpr UINT32 kSelectCurrent = 0, kSelectDefault = 1, kSelectSaved = 2, kSelectCapabilities = 3;
constexpr UINT32 kCapabilities = 0x1 | 0x4;

// Builds completion dword 3, with the status code in bits 17 to 24 and its type in bits 25 to 27.
// Code 0x0B of type 1 gives 0x02160000 plus the phase tag. The mask keeps a larger type from
// spilling into the bits above.
UINT32 StatusWord(UINT8 code, UINT8 type) {
  return NvmeController::kPhaseTag | UINT32{code} << kStatusCodeShift | UINT32{type & 7u} << kStatusCodeTypeShift;
}

// The dword the command carries when its flag marks it valid, else 0.
UINT32 Valid(const EFI_NVM_EXPRESS_COMMAND& command, UINT8 flag, UINT32 value) {
  // Execute and CommandText both read dwords through this, so the log text describes the command
  // as it was carried out. A dword filled in without its flag counts as 0.
  return (command.Flags & flag) != 0 ? value : 0;
}

std::string CommandText(const NvmeCommandRecord& r) {
  const UINT32 cdw10 = Valid(r.command, CDW10_VALID, r.command.Cdw10);
  const UINT32 feature = cdw10 & 0xFF;
  std::string text;
  if (r.queueType != NVME_ADMIN_QUEUE) {
    text = "I/O command " + HexText(r.Opcode(), 2);
  } else if (r.Opcode() == NvmeController::kGetFeatures) {
    static constexpr const char* kSelects[] = {"current",  "default",  "saved",    "capabilities",
                                               "select 4", "select 5", "select 6", "select 7"};
    // The mask allows 0 to 7, which is why the table needs all eight entries. A cdw10 of 0x2D8
    // reads as feature 0xD8, "saved".
    text = "Get Features " + HexText(feature, 2) + " (" + kSelects[(cdw10 >> 8) & 7] + ")";
  } else if (r.Opcode() == NvmeController::kSetFeatures) {
    text = "Set Features " + HexText(feature, 2) + ((cdw10 & kSaveBit) != 0 ? " (save)" : "") + " value " +
           HexText(Valid(r.command, CDW11_VALID, r.command.Cdw11), 8);
  } else {
    text = "admin command " + HexText(r.Opcode(), 2);
  }
  return text;
}

}  // namespace

NvmeController::NvmeController(const NvmeControllerSpec& spec, std::string name, Boot& boot)
    : spec_(spec), name_(std::move(name)), boot_(boot), current_(spec.featureD8), saved_(spec.featureD8) {
  // Sorted order is what binary_search and upper_bound depend on later. The values 0 and
  // 0xFFFFFFFF are refused because they have meanings of their own in the calls.
  if (!std::is_sorted(spec.namespaces.begin(), spec.namespaces.end()) ||
      std::adjacent_find(spec.namespaces.begin(), spec.namespaces.end()) != spec.namespaces.end() ||
      std::count(spec.namespaces.begin(), spec.namespaces.end(), 0) != 0 ||
      std::count(spec.namespaces.begin(), spec.namespaces.end(), kAllNamespaces) != 0)
    throw std::invalid_argument(name_ + ": namespace IDs are distinct, ascending, and neither 0 nor 0xFFFFFFFF");
  mode_.Attributes = EFI_NVM_EXPRESS_PASS_THRU_ATTRIBUTES_PHYSICAL | EFI_NVM_EXPRESS_PASS_THRU_ATTRIBUTES_LOGICAL |
                     EFI_NVM_EXPRESS_PASS_THRU_ATTRIBUTES_CMD_SET_NVM;
  mode_.IoAlign = 4;
  mode_.NvmeVersion = 0x00010400;
  interface_.protocol = {&mode_, &PassThruEntry, &GetNextNamespaceEntry, &BuildDevicePathEntry, &GetNamespaceEntry};
  // Firmware gets a pointer into this object, so the object must keep its address while the
  // protocol is in use.
  interface_.owner = this;
}

NvmeController* NvmeController::From(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL* This) {
  // The cast is valid only for a pointer to the protocol inside a ProtocolWithOwner, where the
  // protocol has to be the first member.
  return This == nullptr ? nullptr : reinterpret_cast<ProtocolWithOwner*>(This)->owner;
}

bool NvmeController::IsActive(UINT32 namespaceId) const {
  return std::binary_search(spec_.namespaces.begin(), spec_.namespaces.end(), namespaceId);
}

EFI_STATUS EFIAPI NvmeController::PassThruEntry(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL* This, UINT32 NamespaceId,
                                                EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET* Packet, EFI_EVENT Event) {
  return GuardService("PassThru", [&] {
    NvmeController* self = From(This);
    if (self == nullptr || Packet == nullptr) return EFI_INVALID_PARAMETER;
    return self->PassThru(NamespaceId, *Packet, Event);
  });
}

EFI_STATUS NvmeController::PassThru(UINT32 namespaceId, EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET& packet,
                                    EFI_EVENT event) {
  // A call refused by any of these checks leaves no command record and no log line, and its
  // completion is not touched.
  if (packet.NvmeCmd == nullptr || packet.NvmeCompletion == nullptr) return EFI_INVALID_PARAMETER;
  if (packet.QueueType != NVME_ADMIN_QUEUE && packet.QueueType != NVME_IO_QUEUE) return EFI_INVALID_PARAMETER;
  if ((packet.TransferLength != 0 && packet.TransferBuffer == nullptr) ||
      (packet.MetadataLength != 0 && packet.MetadataBuffer == nullptr))
    return EFI_INVALID_PARAMETER;
  // ID 0, for commands not tied to a namespace, and the all-namespaces ID pass without being in
  // the list.
  if (namespaceId != 0 && namespaceId != kAllNamespaces && !IsActive(namespaceId)) return EFI_INVALID_PARAMETER;

  NvmeCommandRecord record;
  record.namespaceId = namespaceId;
  record.blocking = event == nullptr;
  record.commandTimeout = packet.CommandTimeout;
  record.queueType = packet.QueueType;
  record.command = *packet.NvmeCmd;
  // Stored before execution, so that a command whose execution throws is still in the list, though
  // without its result and without a log line.
  commands_.push_back(record);
  EFI_NVM_EXPRESS_COMPLETION& completion = *packet.NvmeCompletion;
  const EFI_STATUS status = Execute(packet, completion);
  // Copied whatever the status is. When the answer is a plain failure or a timeout, Execute does
  // not write the completion, so the copy holds what the caller's buffer already contained.
  commands_.back().completion = completion;
  commands_.back().status = status;
  Log(commands_.back());
  return status;
}

EFI_STATUS NvmeController::Execute(const EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET& packet,
                                   EFI_NVM_EXPRESS_COMPLETION& completion) {
  const EFI_NVM_EXPRESS_COMMAND& command = *packet.NvmeCmd;
  const UINT8 opcode = static_cast<UINT8>(command.Cdw0.Opcode);
  const UINT32 cdw10 = Valid(command, CDW10_VALID, command.Cdw10);
  const UINT32 cdw11 = Valid(command, CDW11_VALID, command.Cdw11);
  // A rejected command reports its failure twice: as a status code of type 0 in the completion and
  // as EFI_DEVICE_ERROR from the call.
  const auto reject = [&completion](UINT8 statusCode) {
    completion = {0, 0, 0, StatusWord(statusCode, 0)};
    return EFI_DEVICE_ERROR;
  };

  const bool get = opcode == kGetFeatures, set = opcode == kSetFeatures;
  if (packet.QueueType != NVME_ADMIN_QUEUE || (!get && !set)) return reject(kInvalidOpcode);
  if ((cdw10 & 0xFF) != kFeatureD8) return reject(kInvalidField);
  const NvmeAnswerSpec& answer = get ? spec_.getFeatures : spec_.setFeatures;
  // Scripted failures are consulted only after the queue, opcode and feature checks, so they
  // affect no other commands. Complete and NoEcho both go on to the real flags below.
  if (answer.kind != NvmeAnswerSpec::Kind::Complete && answer.kind != NvmeAnswerSpec::Kind::NoEcho)
    return Answer(answer, packet.CommandTimeout, completion);

  completion = {0, 0, 0, StatusWord(0, 0)};
  if (get) {
    switch ((cdw10 >> 8) & 7) {
      case kSelectCurrent:
        completion.DW0 = current_ ? 1 : 0;
        break;
      case kSelectDefault:
        completion.DW0 = spec_.featureD8 ? 1 : 0;
        break;
      case kSelectSaved:
        completion.DW0 = saved_ ? 1 : 0;
        break;
      case kSelectCapabilities:
        completion.DW0 = kCapabilities;
        break;
      default:
        // Selects 4 to 7 end here, and reject replaces the success completion prepared above.
        return reject(kInvalidField);
    }
    return EFI_SUCCESS;
  }
  // Only bit 0 of cdw11 counts. Starting from 0, a Set with value 1 and no save bit makes Get
  // return 1 for current and 0 for saved.
  current_ = (cdw11 & 1) != 0;
  if ((cdw10 & kSaveBit) != 0) saved_ = current_;
  // NoEcho changes the flags like Complete does but answers 0, so firmware sees the new value only
  // by reading it back.
  completion.DW0 = answer.kind == NvmeAnswerSpec::Kind::NoEcho ? 0 : (current_ ? 1 : 0);
  return EFI_SUCCESS;
}

EFI_STATUS NvmeController::Answer(const NvmeAnswerSpec& answer, UINT64 commandTimeout,
                                  EFI_NVM_EXPRESS_COMPLETION& completion) {
  switch (answer.kind) {
    // Returns the scripted status and leaves the completion as the caller passed it.
    case NvmeAnswerSpec::Kind::Fail:
      return answer.status;
    case NvmeAnswerSpec::Kind::Timeout:
      // A timeout of 0 waits without bound for a command that never completes: a boot that
      // would hang, which the simulator does not wait out.
      if (commandTimeout == 0)
        throw std::runtime_error(name_ +
                                 " never completes the command, and a CommandTimeout of 0 waits for it forever");
      // CommandTimeout counts units of 100 ns, so 10,000,000 advances the virtual clock by one
      // second.
      boot_.clock->AdvanceNanoseconds(commandTimeout * 100);
      return EFI_TIMEOUT;
    case NvmeAnswerSpec::Kind::ErrorStatus:
      // The call itself succeeds and the error appears only in the completion, so firmware that
      // checks just the returned status will miss it. This differs from a rejected command in
      // Execute.
      completion = {0, 0, 0, StatusWord(answer.statusCode, answer.statusCodeType)};
      return EFI_SUCCESS;
    // Execute handles these two kinds itself and does not pass them on; they are listed so that
    // the switch covers them.
    case NvmeAnswerSpec::Kind::Complete:
    case NvmeAnswerSpec::Kind::NoEcho:
      break;
  }
  return EFI_SUCCESS;
}

void NvmeController::Log(const NvmeCommandRecord& r) const {
  AddRecord(boot_.log, log_category::kNvme, [&] {
    std::string text = name_ + ": " + CommandText(r);
    // The completion is put into the text only on success, since a failing answer may not have
    // written it. The dw0 and dw3 fields are logged in either case, and cdw10 and cdw11 appear
    // there raw, without regard to the valid flags.
    if (r.status == EFI_SUCCESS) {
      text += ": DW0 " + HexText(r.completion.DW0, 8);
      const UINT32 code = (r.completion.DW3 >> kStatusCodeShift) & 0xFF;
      const UINT32 type = (r.completion.DW3 >> kStatusCodeTypeShift) & 7;
      if (code != 0 || type != 0) text += ", status code " + HexText(code, 2) + " type " + std::to_string(type);
    } else {
      text += ": " + StatusName(r.status);
    }
    return LogLine{std::move(text),
                   MakeFields(LogField{"controller", name_}, LogField{"opcode", UINT64{r.Opcode()}},
                              LogField{"namespace", UINT64{r.namespaceId}}, LogField{"cdw10", UINT64{r.command.Cdw10}},
                              LogField{"cdw11", UINT64{r.command.Cdw11}}, LogField{"status", StatusName(r.status)},
                              LogField{"dw0", UINT64{r.completion.DW0}}, LogField{"dw3", UINT64{r.completion.DW3}})};
  });
}

EFI_STATUS EFIAPI NvmeController::GetNextNamespaceEntry(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL* This, UINT32* NamespaceId) {
  return GuardService("GetNextNamespace", [&] {
    NvmeController* self = From(This);
    if (self == nullptr || NamespaceId == nullptr) return EFI_INVALID_PARAMETER;
    const std::vector<UINT32>& ids = self->spec_.namespaces;
    if (*NamespaceId != kAllNamespaces && !self->IsActive(*NamespaceId)) return EFI_INVALID_PARAMETER;
    // With IDs 1 and 3, starting at 0xFFFFFFFF gives 1, then 3, then EFI_NOT_FOUND with the
    // caller's value unchanged. A start value of 0 is refused above because it is never an active
    // ID.
    auto next = *NamespaceId == kAllNamespaces ? ids.begin() : std::upper_bound(ids.begin(), ids.end(), *NamespaceId);
    if (next == ids.end()) return EFI_NOT_FOUND;
    *NamespaceId = *next;
    return EFI_SUCCESS;
  });
}

EFI_STATUS EFIAPI NvmeController::BuildDevicePathEntry(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL* This, UINT32 NamespaceId,
                                                       EFI_DEVICE_PATH_PROTOCOL** DevicePath) {
  return GuardService("BuildDevicePath", [&] {
    NvmeController* self = From(This);
    if (self == nullptr || DevicePath == nullptr) return EFI_INVALID_PARAMETER;
    if (!self->IsActive(NamespaceId)) return EFI_NOT_FOUND;
    if (self->boot_.pool == nullptr) return EFI_OUT_OF_RESOURCES;
    void* buffer = nullptr;
    // Allocation comes after all the checks, so a refused call leaves nothing to free. On success
    // the buffer passes to the caller.
    if (EFI_STATUS s = self->boot_.pool->AllocatePool(EfiBootServicesData, sizeof(NVME_NAMESPACE_DEVICE_PATH), &buffer);
        EFI_ERROR(s))
      return EFI_OUT_OF_RESOURCES;
    // One node, the namespace's: the caller appends it to the controller's path.
    auto* node = static_cast<UINT8*>(buffer);
    // The node is written by byte offset: type at 0, subtype at 1, length at 2, namespace ID at 4
    // and EUI-64 at 8.
    node[0] = MESSAGING_DEVICE_PATH;
    node[1] = MSG_NVME_NAMESPACE_DP;
    WriteUnaligned16(node + 2, sizeof(NVME_NAMESPACE_DEVICE_PATH));
    WriteUnaligned32(node + 4, NamespaceId);
    WriteUnaligned64(node + 8, 0);  // the namespace has no EUI-64
    *DevicePath = static_cast<EFI_DEVICE_PATH_PROTOCOL*>(buffer);
    return EFI_SUCCESS;
  });
}

EFI_STATUS EFIAPI NvmeController::GetNamespaceEntry(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL* This,
                                                    EFI_DEVICE_PATH_PROTOCOL* DevicePath, UINT32* NamespaceId) {
  return GuardService("GetNamespace", [&] {
    NvmeController* self = From(This);
    if (self == nullptr || DevicePath == nullptr || NamespaceId == nullptr) return EFI_INVALID_PARAMETER;
    if (DevicePath->Type != MESSAGING_DEVICE_PATH || DevicePath->SubType != MSG_NVME_NAMESPACE_DP)
      return EFI_UNSUPPORTED;
    // The length is checked before the ID is read, so that a shorter node is not read past its
    // end. The caller's NamespaceId is written only once the ID has proved active.
    if (ReadUnaligned16(DevicePath->Length) != sizeof(NVME_NAMESPACE_DEVICE_PATH)) return EFI_NOT_FOUND;
    const UINT32 id = ReadUnaligned32(reinterpret_cast<const UINT8*>(DevicePath) + 4);
    if (!self->IsActive(id)) return EFI_NOT_FOUND;
    *NamespaceId = id;
    return EFI_SUCCESS;
  });
}

}  // namespace sim
