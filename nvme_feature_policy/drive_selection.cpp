// The selection rule: a parent bridge that a designated root port's lookup matches, or the
// processor's root port at device 6 when no lookup reported a non-zero function.
#include "nvme_feature_policy/drive_selection.h"
#include "nvme_feature_policy/pcd_tokens.h"
#include "nvme_feature_policy/root_port.h"
#include "support/pcd/pcd_service_get.h"

namespace {

// Looked up in this order; the last successful lookup's function counts for device 6.
constexpr UINTN kDesignatedRootPortTokens[] = {PcdTokenNvmeRootPortFirst, PcdTokenNvmeRootPortSecond};
constexpr UINT8 kProcessorRootPortDevice = 6;

}  // namespace

BOOLEAN DriveSelected(UINT8 ParentDevice, UINT8 ParentFunction) {
  PCD_SERVICE_PROTOCOL* pcd = PcdServiceGet();
  if (pcd == nullptr) return FALSE;  // no board facts to select by
  BOOLEAN selected = FALSE;
  UINT8 lookupFunction = 0;
  for (UINTN token : kDesignatedRootPortTokens) {
    UINT8 rootPort = pcd->Get8(token);
    if (rootPort == 0) continue;  // none designated
    UINT8 device = 0;
    UINT8 function = 0;
    if (EFI_ERROR(RootPortLocation(rootPort - 1u, &device, &function))) continue;  // no such root port here
    lookupFunction = function;
    if (device == ParentDevice && function == ParentFunction) selected = TRUE;
  }
  if (ParentDevice == kProcessorRootPortDevice && lookupFunction == 0) selected = TRUE;
  return selected;
}
