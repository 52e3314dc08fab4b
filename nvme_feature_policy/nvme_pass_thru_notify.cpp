// The decision flow for one newly installed NVMe controller: which controller, whether it is
// the board's drive, the feature it should have, and what the EC and the board pad are told.
#include "nvme_feature_policy/nvme_pass_thru_notify.h"
#include "nvme_feature_policy/drive_selection.h"
#include "nvme_feature_policy/ec_channel.h"
#include "nvme_feature_policy/gpio.h"
#include "nvme_feature_policy/mode_policy.h"
#include "nvme_feature_policy/nvme_feature_commands.h"
#include "nvme_feature_policy/nvme_feature_policy_state.h"
#include "nvme_feature_policy/pcd_tokens.h"
#include "nvme_feature_policy/uefi_args.h"
#include "support/pcd/pcd_service_get.h"
#include "support/services/service_globals.h"
#include "uefi/guids.h"
#include "uefi/protocols/device_path.h"
#include "uefi/protocols/pci_io.h"

namespace {

// The Setup variable and the two bytes of it this driver reads.
constexpr UINTN kSetupSize = 2996;
constexpr UINTN kSetupModeByte = 57;       // EC value and pad level when the feature is on
constexpr UINTN kSetupFeatureByte = 2439;  // desired state of feature 0xD8: 0 off, 1 on
constexpr UINTN kSetupBytesNeeded = kSetupFeatureByte + 1;
constexpr CHAR16 kSetupName[] = u"Setup";

constexpr UINTN kBoardPadTokens[] = {PcdTokenGpioPadFeatureOff, PcdTokenGpioPadFeatureOn};  // by BoardPad

// The next handle the watch's registration has not yet returned.
EFI_STATUS TakeNextController(EFI_HANDLE* Controller) {
  UINTN size = sizeof(*Controller);
  return gBS->LocateHandle(ByRegisterNotify, nullptr, gNvmePolicy.PassThruRegistration, &size, Controller);
}

// The bridge right above the controller, from its PCI location and its device path.
EFI_STATUS FindControllerParent(EFI_HANDLE Controller, UINT8* ParentDevice, UINT8* ParentFunction) {
  void* interface = nullptr;
  if (EFI_STATUS s = gBS->HandleProtocol(Controller, GuidArg(EFI_PCI_IO_PROTOCOL_GUID), &interface); EFI_ERROR(s))
    return s;
  auto* pciIo = static_cast<EFI_PCI_IO_PROTOCOL*>(interface);
  UINTN segment = 0, bus = 0, device = 0, function = 0;
  if (EFI_STATUS s = pciIo->GetLocation(pciIo, &segment, &bus, &device, &function); EFI_ERROR(s)) return s;
  if (EFI_STATUS s = gBS->HandleProtocol(Controller, GuidArg(EFI_DEVICE_PATH_PROTOCOL_GUID), &interface); EFI_ERROR(s))
    return s;
  return FindParentPciNode(static_cast<EFI_DEVICE_PATH_PROTOCOL*>(interface), ParentDevice, ParentFunction, device,
                           function);
}

// Setup into Buffer. A variable too short to hold the bytes read later counts as missing:
// those bytes would be whatever the buffer held before.
EFI_STATUS ReadSetup(UINT8 (&Buffer)[kSetupSize]) {
  UINTN size = sizeof(Buffer);
  if (EFI_STATUS s = gRT->GetVariable(NameArg(kSetupName), GuidArg(SetupVariableGuid), nullptr, &size, Buffer);
      EFI_ERROR(s))
    return s;
  return size >= kSetupBytesNeeded ? EFI_SUCCESS : EFI_NOT_FOUND;
}

// Sets the drive's feature to Setting (a whole byte) when its current state differs.
EFI_STATUS AlignDriveFeature(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL* PassThru, UINT8 Setting) {
  UINT32 current = 0;
  if (EFI_STATUS s = NvmeGetFeatureD8(PassThru, &current); EFI_ERROR(s)) return s;
  if (Setting == (current & 1)) return EFI_SUCCESS;
  return NvmeSetFeatureD8(PassThru, Setting);
}

void TellEcTheMode(UINT8 Data) {
  // Neither status stops the flow: a missing EC costs two bounded waits, and the data byte is
  // tried even after the command failed.
  (void)EcSendCommand();
  (void)EcSendData(Data);
}

// Drives the row's pad, when the board names both of its pads.
void DriveBoardPad(const ModePolicyRow& Policy) {
  GpioPad pads[sizeof(kBoardPadTokens) / sizeof(kBoardPadTokens[0])];
  for (UINTN i = 0; i < sizeof(pads) / sizeof(pads[0]); ++i) {
    pads[i] = PcdServiceGet()->Get32(kBoardPadTokens[i]);
  }
  for (GpioPad pad : pads) {
    if (pad == 0) return;  // the board names no pads
  }
  (void)GpioSetOutputLevel(pads[Policy.Pad], Policy.Level);  // not reported
}

}  // namespace

void EFIAPI NvmePassThruNotify(EFI_EVENT Event, void* Context) {
  EFI_HANDLE controller = nullptr;
  if (EFI_ERROR(TakeNextController(&controller))) return;
  UINT8 parentDevice = 0;
  UINT8 parentFunction = 0;
  if (EFI_ERROR(FindControllerParent(controller, &parentDevice, &parentFunction))) return;
  if (!DriveSelected(parentDevice, parentFunction)) return;

  void* passThru = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(controller, GuidArg(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL_GUID), &passThru))) return;
  UINT8 setup[kSetupSize];
  if (EFI_ERROR(ReadSetup(setup))) return;
  const UINT8 feature = setup[kSetupFeatureByte];
  if (EFI_ERROR(AlignDriveFeature(static_cast<EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL*>(passThru), feature))) return;

  const ModePolicyRow& policy = ModePolicyFor(feature, setup[kSetupModeByte]);
  TellEcTheMode(policy.EcData);
  DriveBoardPad(policy);
}
