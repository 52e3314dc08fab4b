/*
 * Builds the simulated boot behind a SupportBoot and ties the support library to it. Assemble
 * turns the spec into a machine and leaves out the components it switches off. The constructor
 * then creates an image handle, installs the simulated hardware operations and initialises the
 * library; the destructor detaches the library and puts the previous operations back.
 */
#include "tests/support/support_fixture.h"

#include "sim/core/boot_builder.h"
#include "support/services/service_globals.h"

namespace support_test {
namespace {

sim::AssembledBoot Assemble(const SupportBootSpec& spec) {
  using C = sim::BootComponent;
  sim::Machine machine;
  machine.name = "support test machine";
  machine.hardware = spec.hardware;
  machine.pcds = spec.pcds;
  machine.hobs = spec.hobs;
  sim::BootBuilder builder(std::move(machine));
  // The support library runs as one image inside the boot; nothing is dispatched.
  builder.Without({C::Images, C::FirmwareCore, C::FirmwareVolumes});
  if (!spec.hobList) builder.Without({C::Hobs});
  if (!spec.pcdService) builder.Without({C::PcdService});
  if (!spec.statusCodeProtocol) builder.Without({C::StatusCodeProtocol});
  if (!spec.cryptoService) builder.Without({C::CryptoService});
  return builder.Build();
}

}  // namespace

SupportBoot::SupportBoot(const SupportBootSpec& spec) : boot_(Assemble(spec)) {
  image_ = Protocols().CreateHandle();
  // Set before SupportLibInit, so allocations made during initialisation are already charged to
  // this image.
  Parts().currentImage = image_;
  previousHwOps_ = PlatformHwOpsSlot;
  PlatformHwOpsSlot = Hardware().Ops();
  SupportLibInit(image_, SystemTable());
}

SupportBoot::~SupportBoot() {
  SupportLibInit(nullptr, nullptr);
  PlatformHwOpsSlot = previousHwOps_;
}

}  // namespace support_test
