/*
 * Builds device paths node by node and plays an NVMe controller behind protocol interfaces that a
 * driver can call. Install publishes the interfaces on one handle, and calls through them reach
 * static functions that recover the object from the interface pointer. PassThruCall records a
 * command before Answer completes it from the answers and feature state the test has set. The
 * database is given pointers into the object, so the object has to outlive its installation.
 */
#include "tests/nvme_feature_policy/fake_nvme_controller.h"

#include "uefi/protocols/device_path.h"

namespace nvme_test {

// The length is written as given, low byte first, and not checked against the data, so a test can
// build nodes whose length is wrong.
DevicePathBytes& DevicePathBytes::Node(UINT8 type, UINT8 subType, UINT16 length, std::vector<UINT8> data) {
  bytes_.insert(bytes_.end(), {type, subType, static_cast<UINT8>(length), static_cast<UINT8>(length >> 8)});
  bytes_.insert(bytes_.end(), data.begin(), data.end());
  return *this;
}

DevicePathBytes& DevicePathBytes::PciRoot(UINT32 uid) {
  // ACPI HID PNP0A03 (compressed EISA ID 0x0A0341D0), then the UID.
  return Node(ACPI_DEVICE_PATH, ACPI_DP, 12,
              {0xD0, 0x41, 0x03, 0x0A, static_cast<UINT8>(uid), static_cast<UINT8>(uid >> 8),
               static_cast<UINT8>(uid >> 16), static_cast<UINT8>(uid >> 24)});
}

// The function byte comes before the device byte: Pci(29, 2) appends the data 0x02, 0x1D after the
// 4-byte header, 6 bytes in all.
DevicePathBytes& DevicePathBytes::Pci(UINT8 device, UINT8 function) {
  return Node(HARDWARE_DEVICE_PATH, HW_PCI_DP, 6, {function, device});
}

DevicePathBytes& DevicePathBytes::NvmeNamespace(UINT32 nsid) {
  std::vector<UINT8> data = {static_cast<UINT8>(nsid), static_cast<UINT8>(nsid >> 8), static_cast<UINT8>(nsid >> 16),
                             static_cast<UINT8>(nsid >> 24)};
  data.resize(12, 0);  // then the 64-bit EUI
  return Node(MESSAGING_DEVICE_PATH, MSG_NVME_NAMESPACE_DP, 16, data);
}

DevicePathBytes& DevicePathBytes::End() { return Node(END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4); }

FakeNvmeController::FakeNvmeController(sim::VirtualClock& clock, Location location, DevicePathBytes path)
    : clock_(clock), location_(location), path_(std::move(path)) {
  mode_.Attributes = EFI_NVM_EXPRESS_PASS_THRU_ATTRIBUTES_PHYSICAL | EFI_NVM_EXPRESS_PASS_THRU_ATTRIBUTES_CMD_SET_NVM;
  interfaces_.passThru.Mode = &mode_;
  interfaces_.passThru.PassThru = &PassThruCall;
  interfaces_.pciIo.GetLocation = &GetLocation;
  interfaces_.owner = this;
}

EFI_STATUS FakeNvmeController::Install(sim::ProtocolDatabase& protocols, bool devicePath, bool pciIo) {
  std::vector<sim::ProtocolInterface> pairs;
  if (devicePath) pairs.push_back({&EFI_DEVICE_PATH_PROTOCOL_GUID, path_.Path()});
  if (pciIo) pairs.push_back({&EFI_PCI_IO_PROTOCOL_GUID, &interfaces_.pciIo});
  pairs.push_back({&EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL_GUID, &interfaces_.passThru});
  return protocols.InstallMultipleProtocolInterfaces(&handle_, pairs);
}

// Old and new interface are the same pointer: in UEFI a reinstall signals the protocol's notify
// events even when nothing has changed.
EFI_STATUS FakeNvmeController::Reinstall(sim::ProtocolDatabase& protocols) {
  return protocols.ReinstallProtocolInterface(handle_, &EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL_GUID, &interfaces_.passThru,
                                              &interfaces_.passThru);
}

// The plain cast works only while passThru is the first member of Interfaces; the PCI I/O overload
// subtracts its member's offset instead.
FakeNvmeController& FakeNvmeController::From(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL* This) {
  return *reinterpret_cast<Interfaces*>(This)->owner;
}

FakeNvmeController& FakeNvmeController::From(EFI_PCI_IO_PROTOCOL* This) {
  auto* interfaces = reinterpret_cast<Interfaces*>(reinterpret_cast<UINT8*>(This) - offsetof(Interfaces, pciIo));
  return *interfaces->owner;
}

EFI_STATUS EFIAPI FakeNvmeController::GetLocation(EFI_PCI_IO_PROTOCOL* This, UINTN* Segment, UINTN* Bus, UINTN* Device,
                                                  UINTN* Function) {
  FakeNvmeController& self = From(This);
  if (EFI_ERROR(self.getLocationStatus)) return self.getLocationStatus;
  if (Segment == nullptr || Bus == nullptr || Device == nullptr || Function == nullptr) return EFI_INVALID_PARAMETER;
  *Segment = self.location_.segment;
  *Bus = self.location_.bus;
  *Device = self.location_.device;
  *Function = self.location_.function;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakeNvmeController::PassThruCall(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL* This, UINT32 NamespaceId,
                                                   EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET* Packet, EFI_EVENT Event) {
  FakeNvmeController& self = From(This);
  if (Packet == nullptr || Packet->NvmeCmd == nullptr || Packet->NvmeCompletion == nullptr)
    return EFI_INVALID_PARAMETER;
  // Packet and command are copied, so tests can read them after the caller's own are gone; buffers
  // the packet points to are not. Commands that Answer refuses are recorded too.
  self.commands.push_back({NamespaceId, Event == nullptr, *Packet, *Packet->NvmeCmd});
  return self.Answer(*Packet);
}

EFI_STATUS FakeNvmeController::Answer(EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET& packet) {
  const UINT8 opcode = static_cast<UINT8>(packet.NvmeCmd->Cdw0.Opcode);
  const bool get = opcode == kGetFeatures;
  if ((!get && opcode != kSetFeatures) || (packet.NvmeCmd->Cdw10 & 0xFF) != 0xD8) return EFI_UNSUPPORTED;
  const NvmeAnswer& answer = get ? getAnswer : setAnswer;
  EFI_NVM_EXPRESS_COMPLETION& completion = *packet.NvmeCompletion;
  switch (answer.kind) {
    case NvmeAnswer::Kind::Fail:
      return answer.status;
    case NvmeAnswer::Kind::Timeout:
      // CommandTimeout counts units of 100 ns, so 50,000 moves the virtual clock by 5 ms. The
      // completion and the feature stay untouched.
      clock_.AdvanceNanoseconds(packet.CommandTimeout * 100);
      return EFI_TIMEOUT;
    // The call itself succeeds and the error is only in DW3 of the completion, so a caller has to
    // check both. The feature keeps its value.
    case NvmeAnswer::Kind::ErrorStatus:
      completion = {};
      completion.DW3 = kPhaseTag | answer.dw3;
      return EFI_SUCCESS;
    case NvmeAnswer::Kind::Complete:
    case NvmeAnswer::Kind::NoEcho:
      break;
  }
  completion = {};
  completion.DW3 = kPhaseTag;
  if (get) {
    completion.DW0 = (featureOn ? 1u : 0u) | getDw0ExtraBits;
  } else {
    featureOn = (packet.NvmeCmd->Cdw11 & 1) != 0;
    // With NoEcho the feature still changes but DW0 reads 0, so a caller that turned it on does
    // not see its value returned. Get Features treats NoEcho like Complete.
    completion.DW0 = answer.kind == NvmeAnswer::Kind::NoEcho ? 0 : (featureOn ? 1u : 0u);
  }
  return EFI_SUCCESS;
}

}  // namespace nvme_test
