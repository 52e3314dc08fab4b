// NVMe controllers as PCI devices: once the devices are connected, the controller's pass-thru
// protocol is on the PCI device's handle beside its PCI I/O and device path, the commands it
// receives are the model's records, and a watch for the pass-thru protocol is notified once the
// devices are all connected, finding every controller queued.
#include <gtest/gtest.h>

#include <vector>

#include "sim/core/boot.h"
#include "tests/sim/devices/device_fixture.h"
#include "uefi/guids.h"
#include "uefi/protocols/nvm_express_pass_thru.h"
#include "uefi/protocols/pci_io.h"

namespace sim::test {
namespace {

// Two drives behind root ports 29:2 and 28:0, and a device that is no controller.
Machine TwoDrives() {
  Machine machine;
  PciDeviceSpec first{.name = "ssd0", .path = {0, {{29, 2}}, {0, 0}}, .bus = 2};
  first.nvme = NvmeControllerSpec{.featureD8 = true};
  PciDeviceSpec second{.name = "ssd1", .path = {0, {{28, 0}}, {0, 0}}, .bus = 3};
  second.nvme = NvmeControllerSpec{};
  machine.pciDevices = {first, second, {.name = "gpu", .path = {.node = {2, 0}}}};
  return machine;
}

struct Watch {
  static void EFIAPI Notify(EFI_EVENT, void* context) {
    auto* self = static_cast<Watch*>(context);
    ++self->notifications;
    for (;;) {
      EFI_HANDLE handle = nullptr;
      UINTN size = sizeof(handle);
      EFI_GUID guid = EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL_GUID;
      if (self->bs->LocateHandle(ByRegisterNotify, &guid, self->registration, &size, &handle) != EFI_SUCCESS) break;
      self->found.push_back(handle);
    }
  }
  EFI_BOOT_SERVICES* bs = nullptr;
  void* registration = nullptr;
  int notifications = 0;
  std::vector<EFI_HANDLE> found;
};

TEST(NvmeDevices, ThePassThruJoinsThePciDevicesHandleWhenTheDevicesAreConnected) {
  DeviceBoot b(TwoDrives(), false);
  ActiveBootScope active(b.boot.GetBoot());
  EXPECT_EQ(b.devices().FindNvmeController("ssd0"), nullptr);  // not before the devices are connected

  Watch watch{b.bs()};
  EFI_EVENT event = nullptr;
  ASSERT_EQ(b.bs()->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, &Watch::Notify, &watch, &event), EFI_SUCCESS);
  EFI_GUID guid = EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL_GUID;
  ASSERT_EQ(b.bs()->RegisterProtocolNotify(&guid, event, &watch.registration), EFI_SUCCESS);
  b.devices().Connect();
  // One notification, after both controllers were installed, finds both.
  EXPECT_EQ(watch.notifications, 1);
  ASSERT_EQ(watch.found.size(), 2u);

  for (const char* name : {"ssd0", "ssd1"}) {
    SCOPED_TRACE(name);
    PciDevice* device = b.devices().FindPciDevice(name);
    NvmeController* controller = b.devices().FindNvmeController(name);
    ASSERT_NE(device, nullptr);
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(controller->Name(), name);
    EXPECT_EQ(b.Get<EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL>(device->handle, EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL_GUID),
              controller->Interface());
    EXPECT_EQ(b.Get<EFI_PCI_IO_PROTOCOL>(device->handle, EFI_PCI_IO_PROTOCOL_GUID), device->Protocol());
  }
  EXPECT_EQ(watch.found[0], b.devices().FindPciDevice("ssd0")->handle);
  EXPECT_EQ(watch.found[1], b.devices().FindPciDevice("ssd1")->handle);
  EXPECT_EQ(b.devices().FindPciDevice("ssd0")->Path().Text(), "PciRoot(0x0)/Pci(0x1D,0x2)/Pci(0x0,0x0)");
  EXPECT_EQ(b.devices().FindNvmeController("gpu"), nullptr);
  EXPECT_EQ(b.Get<void>(b.devices().FindPciDevice("gpu")->handle, EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL_GUID), nullptr);
  EXPECT_NE(b.Log("device").find("connected PCI device \"ssd1\" at PciRoot(0x0)/Pci(0x1C,0x0)/Pci(0x0,0x0): an NVMe "
                                 "controller, 0 option ROM image(s)"),
            std::string::npos)
      << b.Log("device");

  // A Get Features through the installed protocol reaches that controller's model alone.
  NvmeController& first = *b.devices().FindNvmeController("ssd0");
  EFI_NVM_EXPRESS_COMMAND command{};
  command.Cdw0.Opcode = NvmeController::kGetFeatures;
  command.Cdw10 = NvmeController::kFeatureD8;
  command.Flags = CDW10_VALID;
  EFI_NVM_EXPRESS_COMPLETION completion{};
  EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET packet{};
  packet.CommandTimeout = 10'000'000;
  packet.NvmeCmd = &command;
  packet.NvmeCompletion = &completion;
  packet.QueueType = NVME_ADMIN_QUEUE;
  EXPECT_EQ(first.Interface()->PassThru(first.Interface(), 0, &packet, nullptr), EFI_SUCCESS);
  EXPECT_EQ(completion.DW0 & 1u, 1u);  // feature-d8 = true
  ASSERT_EQ(first.Commands().size(), 1u);
  EXPECT_EQ(first.Commands()[0].Opcode(), NvmeController::kGetFeatures);
  EXPECT_TRUE(b.devices().FindNvmeController("ssd1")->Commands().empty());
  b.bs()->CloseEvent(event);
}

}  // namespace
}  // namespace sim::test
