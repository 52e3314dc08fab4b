// What NvmeFeaturePolicyDriver keeps for the whole boot besides the support library's globals
// (the system table and its service tables, the PcdService interface).
#pragma once
#include "uefi/base_types.h"

struct NvmeFeaturePolicyState {
  // The event of the EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL watch, and the registration key with
  // which its notification takes the next installed handle (LocateHandle, ByRegisterNotify).
  EFI_EVENT PassThruEvent;
  void* PassThruRegistration;
};
extern NvmeFeaturePolicyState gNvmePolicy;
