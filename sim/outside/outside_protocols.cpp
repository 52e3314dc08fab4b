/*
 * Builds the services the machine lists, then publishes their interfaces in the protocol database
 * when Install is called. The constructor publishes nothing. The database is given pointers into
 * this object, so it must stay alive while the protocols are in use.
 */
#include "sim/outside/outside_protocols.h"

#include <stdexcept>
#include <string>

#include "sim/services/protocol_database.h"
#include "uefi/protocols/tcg.h"

namespace sim {
namespace {

void InstallOwn(ProtocolDatabase& protocols, const EFI_GUID& protocol, void* interface, const char* what) {
  // A null handle makes InstallProtocolInterface create a new one, so each protocol gets its own
  // handle.
  EFI_HANDLE handle = nullptr;
  if (protocols.InstallProtocolInterface(&handle, &protocol, EFI_NATIVE_INTERFACE, interface) != EFI_SUCCESS)
    throw std::logic_error(std::string("the boot could not publish ") + what);
}

}  // namespace

OutsideProtocols::OutsideProtocols(const OutsideComponentsSpec& spec, BootLog* log) : spec_(spec) {
  if (spec.platformImageCheck) imageCheck_.emplace(*spec.platformImageCheck, log);
  if (spec.imageMeasure) imageMeasure_.emplace(*spec.imageMeasure, log);
}

void OutsideProtocols::Install(ProtocolDatabase& protocols) {
  if (imageCheck_)
    InstallOwn(protocols, PlatformImageCheckProtocolGuid, imageCheck_->Interface(), "PlatformImageCheckProtocol");
  if (imageMeasure_)
    InstallOwn(protocols, ImageMeasureProtocolGuid, imageMeasure_->Interface(), "ImageMeasureProtocol");
  if (spec_.tcg) InstallOwn(protocols, EFI_TCG_PROTOCOL_GUID, tcgInterface_, "EFI_TCG_PROTOCOL");
}

}  // namespace sim
