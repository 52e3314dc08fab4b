// A small stand-in for an NVMe controller in unit tests: EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL
// answering Get and Set Features of feature 0xD8 from an on/off state, EFI_PCI_IO_PROTOCOL
// with the controller's location, and its device path, installed on one handle through the
// simulator's protocol database. Every command received is recorded; each command kind can be
// told to fail, to time out, to complete with an error status or not to echo the new state.
#pragma once
#include <cstddef>
#include <vector>

#include "sim/hw/virtual_clock.h"
#include "sim/services/protocol_database.h"
#include "uefi/protocols/nvm_express_pass_thru.h"
#include "uefi/protocols/pci_io.h"

namespace nvme_test {

// Device path bytes, built node by node.
class DevicePathBytes {
 public:
  DevicePathBytes& PciRoot(UINT32 uid = 0);
  DevicePathBytes& Pci(UINT8 device, UINT8 function);
  DevicePathBytes& NvmeNamespace(UINT32 nsid);
  // Any node, Length as given (it may disagree with the bytes that follow).
  DevicePathBytes& Node(UINT8 type, UINT8 subType, UINT16 length, std::vector<UINT8> data = {});
  DevicePathBytes& End();
  EFI_DEVICE_PATH_PROTOCOL* Path() { return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(bytes_.data()); }
  const std::vector<UINT8>& Bytes() const { return bytes_; }

 private:
  std::vector<UINT8> bytes_;
};

struct NvmeCommandRecord {
  UINT32 namespaceId = 0;
  bool blocking = false;  // no event given
  EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET packet{};
  EFI_NVM_EXPRESS_COMMAND command{};
  UINT8 Opcode() const { return static_cast<UINT8>(command.Cdw0.Opcode); }
};

// How the controller answers one kind of command.
struct NvmeAnswer {
  enum class Kind {
    Complete,     // status 0 (with the phase tag in DW3); Set Features echoes the new state
    Fail,         // PassThru returns `status`, the completion untouched
    Timeout,      // the command's CommandTimeout passes, then EFI_TIMEOUT
    ErrorStatus,  // PassThru succeeds; DW3 carries `dw3`, the state is unchanged
    NoEcho,       // Set Features takes the state but completes with DW0 = 0
  };
  Kind kind = Kind::Complete;
  EFI_STATUS status = EFI_DEVICE_ERROR;
  UINT32 dw3 = 0;
};

class FakeNvmeController {
 public:
  static constexpr UINT8 kGetFeatures = 0x0A;
  static constexpr UINT8 kSetFeatures = 0x09;
  static constexpr UINT32 kPhaseTag = 0x00010000;

  struct Location {
    UINTN segment = 0, bus = 1, device = 0, function = 0;
  };

  FakeNvmeController(sim::VirtualClock& clock, Location location, DevicePathBytes path);
  FakeNvmeController(const FakeNvmeController&) = delete;
  FakeNvmeController& operator=(const FakeNvmeController&) = delete;

  // Installs the device path, PCI I/O and, last, the pass-thru protocol on a new handle in one
  // call, so that a watch for the pass-thru protocol sees all three; any may be left out.
  EFI_STATUS Install(sim::ProtocolDatabase& protocols, bool devicePath = true, bool pciIo = true);
  // Installs the pass-thru protocol again on the same handle (a reinstallation).
  EFI_STATUS Reinstall(sim::ProtocolDatabase& protocols);
  EFI_HANDLE Handle() const { return handle_; }
  EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL* PassThru() { return &interfaces_.passThru; }

  bool featureOn = false;
  UINT32 getDw0ExtraBits = 0;  // other bits Get Features reports beside the state
  NvmeAnswer getAnswer;
  NvmeAnswer setAnswer;
  EFI_STATUS getLocationStatus = EFI_SUCCESS;
  std::vector<NvmeCommandRecord> commands;

 private:
  struct Interfaces {
    EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL passThru;  // first: the protocol pointer is the record's
    EFI_PCI_IO_PROTOCOL pciIo;
    FakeNvmeController* owner;
  };
  static FakeNvmeController& From(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL* This);
  static FakeNvmeController& From(EFI_PCI_IO_PROTOCOL* This);
  static EFI_STATUS EFIAPI PassThruCall(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL* This, UINT32 NamespaceId,
                                        EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET* Packet, EFI_EVENT Event);
  static EFI_STATUS EFIAPI GetLocation(EFI_PCI_IO_PROTOCOL* This, UINTN* Segment, UINTN* Bus, UINTN* Device,
                                       UINTN* Function);
  EFI_STATUS Answer(EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET& packet);

  sim::VirtualClock& clock_;
  Location location_;
  DevicePathBytes path_;
  EFI_NVM_EXPRESS_PASS_THRU_MODE mode_{};
  Interfaces interfaces_{};
  EFI_HANDLE handle_ = nullptr;
};

}  // namespace nvme_test
