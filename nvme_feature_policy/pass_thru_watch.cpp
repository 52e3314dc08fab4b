// Watching for NVMe controllers that receive the pass-thru protocol.
#include "nvme_feature_policy/nvme_feature_policy_state.h"
#include "nvme_feature_policy/nvme_pass_thru_notify.h"
#include "nvme_feature_policy/startup.h"
#include "nvme_feature_policy/uefi_args.h"
#include "support/services/service_globals.h"
#include "uefi/protocols/nvm_express_pass_thru.h"
#include "uefi/status.h"

void WatchNvmePassThru() {
  gNvmePolicy.PassThruEvent = nullptr;
  gNvmePolicy.PassThruRegistration = nullptr;
  EFI_EVENT event = nullptr;
  if (EFI_ERROR(gBS->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, NvmePassThruNotify, nullptr, &event))) return;
  gNvmePolicy.PassThruEvent = event;
  // Not checked, as nothing could be done about them: without a registration the notification
  // finds no handle; the signal lets it take a controller installed before the watch.
  (void)gBS->RegisterProtocolNotify(GuidArg(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL_GUID), event,
                                    &gNvmePolicy.PassThruRegistration);
  (void)gBS->SignalEvent(event);
}
