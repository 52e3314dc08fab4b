#include "tests/support/support_fixture.h"

#include "platform/hw_ops.h"
#include "sim/runtime/runtime_services_table.h"
#include "sim/services/boot_services_table.h"
#include "support/services/service_globals.h"
#include "uefi/guids.h"
#include "uefi/protocols/pcd_service.h"
#include "uefi/protocols/status_code.h"

namespace support_test {

SupportBoot::SupportBoot(const SupportBootSpec& spec)
    : clock_(spec.hardware.clockEpoch),
      pool_(&log_),
      events_(&log_),
      protocols_(events_, &log_),
      configTables_(systemTable_, &log_, &events_),
      variables_(nonVolatile_, &log_),
      hardware_(spec.hardware, clock_),
      pcds_(spec.pcds, &log_),
      statusCodes_(&log_) {
  sim::FillBootServices(bootServices_);
  sim::FillRuntimeServices(runtimeServices_);
  systemTable_.BootServices = &bootServices_;
  systemTable_.RuntimeServices = &runtimeServices_;

  boot_.log = &log_;
  boot_.clock = &clock_;
  boot_.pool = &pool_;
  boot_.events = &events_;
  boot_.protocols = &protocols_;
  boot_.configTables = &configTables_;
  boot_.variables = &variables_;
  boot_.hardware = &hardware_;
  boot_.statusCodes = &statusCodes_;
  boot_.pcds = &pcds_;
  boot_.systemTable = &systemTable_;
  scope_ = std::make_unique<sim::ActiveBootScope>(boot_);

  if (spec.hobList) {
    hobs_ = std::make_unique<sim::HobListBuilder>();
    hobs_->AddAll(spec.hobs, 0);
    configTables_.InstallConfigurationTable(&EFI_HOB_LIST_GUID, const_cast<void*>(hobs_->List()));
  }
  if (spec.pcdService) {
    EFI_HANDLE handle = nullptr;
    protocols_.InstallProtocolInterface(&handle, &PCD_SERVICE_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, pcds_.Interface());
  }
  if (spec.statusCodeProtocol) {
    EFI_HANDLE handle = nullptr;
    protocols_.InstallProtocolInterface(&handle, &EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                        statusCodes_.Interface());
  }

  image_ = protocols_.CreateHandle();
  boot_.currentImage = image_;
  previousHwOps_ = PlatformHwOpsSlot;
  PlatformHwOpsSlot = hardware_.Ops();
  SupportLibInit(image_, &systemTable_);
}

SupportBoot::~SupportBoot() {
  SupportLibInit(nullptr, nullptr);
  PlatformHwOpsSlot = previousHwOps_;
}

}  // namespace support_test
