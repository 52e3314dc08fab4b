// An NVMe controller as firmware reaches it through EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL: admin
// Get Features and Set Features of the vendor feature 0xD8, a single on/off bit (command dword
// 11 bit 0 when set, completion dword 0 bit 0 when read), saveable. Commands are blocking (the
// mode does not offer non-blocking I/O, so an event is not used). The machine can make each of
// the two commands fail, time out, complete with an error status or (Set Features) not echo the
// state; other commands and features complete with the NVMe status a controller gives them.
//
// A PCI device carries the controller: it installs Interface() on the controller's handle,
// beside its PCI I/O and device path protocols. Every command received is recorded and logged
// under the controller's name.
#pragma once
#include <span>
#include <string>
#include <vector>

#include "sim/machine/nvme_controller_spec.h"
#include "uefi/protocols/nvm_express_pass_thru.h"

namespace sim {

struct Boot;

struct NvmeCommandRecord {
  UINT32 namespaceId = 0;
  bool blocking = true;  // no event given
  UINT64 commandTimeout = 0;
  UINT8 queueType = 0;
  EFI_NVM_EXPRESS_COMMAND command{};
  EFI_NVM_EXPRESS_COMPLETION completion{};  // as the caller found it afterwards
  EFI_STATUS status = EFI_SUCCESS;          // what PassThru returned
  UINT8 Opcode() const { return static_cast<UINT8>(command.Cdw0.Opcode); }
};

class NvmeController {
 public:
  static constexpr UINT8 kGetFeatures = 0x0A;
  static constexpr UINT8 kSetFeatures = 0x09;
  static constexpr UINT8 kFeatureD8 = 0xD8;
  static constexpr UINT32 kPhaseTag = 0x00010000;
  // NVMe generic command status codes the controller itself gives.
  static constexpr UINT8 kInvalidOpcode = 0x01;
  static constexpr UINT8 kInvalidField = 0x02;

  // Commands spend `boot`'s virtual time, device paths come from its pool and records go to
  // its log; the boot must outlive the controller. `name` names it in records ("nvme 01:00.0").
  NvmeController(const NvmeControllerSpec& spec, std::string name, Boot& boot);
  NvmeController(const NvmeController&) = delete;
  NvmeController& operator=(const NvmeController&) = delete;

  EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL* Interface() { return &interface_.protocol; }
  const std::string& Name() const { return name_; }

  // Feature 0xD8 now, and as saved.
  bool FeatureD8() const { return current_; }
  bool SavedFeatureD8() const { return saved_; }
  std::span<const NvmeCommandRecord> Commands() const { return commands_; }

 private:
  struct ProtocolWithOwner {
    EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL protocol;  // first: This points at the whole struct
    NvmeController* owner;
  };
  static NvmeController* From(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL* This);
  static EFI_STATUS EFIAPI PassThruEntry(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL* This, UINT32 NamespaceId,
                                         EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET* Packet, EFI_EVENT Event);
  static EFI_STATUS EFIAPI GetNextNamespaceEntry(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL* This, UINT32* NamespaceId);
  static EFI_STATUS EFIAPI BuildDevicePathEntry(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL* This, UINT32 NamespaceId,
                                                EFI_DEVICE_PATH_PROTOCOL** DevicePath);
  static EFI_STATUS EFIAPI GetNamespaceEntry(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL* This,
                                             EFI_DEVICE_PATH_PROTOCOL* DevicePath, UINT32* NamespaceId);

  EFI_STATUS PassThru(UINT32 namespaceId, EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET& packet, EFI_EVENT event);
  // Carries out one command; fills the completion the controller posts.
  EFI_STATUS Execute(const EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET& packet, EFI_NVM_EXPRESS_COMPLETION& completion);
  EFI_STATUS Answer(const NvmeAnswerSpec& answer, UINT64 commandTimeout, EFI_NVM_EXPRESS_COMPLETION& completion);
  void Log(const NvmeCommandRecord& record) const;
  bool IsActive(UINT32 namespaceId) const;

  const NvmeControllerSpec spec_;
  const std::string name_;
  Boot& boot_;
  EFI_NVM_EXPRESS_PASS_THRU_MODE mode_{};
  ProtocolWithOwner interface_{};
  bool current_;
  bool saved_;
  std::vector<NvmeCommandRecord> commands_;
};

}  // namespace sim
