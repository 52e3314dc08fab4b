/*
 * Collects the choices for one boot and checks them before anything is assembled. The setters only
 * record pointers, options and a component set and return the builder, so calls chain in any order
 * except where Only follows Without. Build then tests the set against the table of needs, tests
 * the borrowed objects against the set, and hands the builder itself to AssembledBoot, which does
 * the wiring. A null machine pointer marks a builder that has been spent.
 */
#include "sim/core/boot_builder.h"

#include <stdexcept>
#include <string>

namespace sim {
namespace {

using C = BootComponent;

// Component names, in the enumeration's order.
constexpr std::string_view kNames[] = {
    "Log",
    "Clock",
    "Pool",
    "Events",
    "Protocols",
    "ConfigTables",
    "Variables",
    "Hardware",
    "StatusCodes",
    "StatusCodeProtocol",
    "Pcds",
    "PcdService",
    "Images",
    "Hobs",
    "BootServicesTable",
    "RuntimeServicesTable",
    "FirmwareCore",
    "FirmwareVolumes",
    "Devices",
    "OutsideProtocols",
    "CryptoService",
    "BoardInfo",
    "CapsulePlatform",
};
static_assert(std::size(kNames) == kBootComponentCount);

// What a component is wired to: component, the component it needs.
struct Need {
  BootComponent component;
  BootComponent needs;
};
// Direct needs are enough, since each pair is checked by itself: FirmwareVolumes without Events
// fails either at its own need for Protocols or at the need of Protocols for Events.
constexpr Need kNeeds[] = {
    {C::Protocols, C::Events},
    {C::Hardware, C::Clock},
    {C::StatusCodeProtocol, C::StatusCodes},
    {C::StatusCodeProtocol, C::Protocols},
    {C::PcdService, C::Pcds},
    {C::PcdService, C::Protocols},
    {C::Hobs, C::ConfigTables},
    {C::FirmwareCore, C::Images},
    {C::FirmwareCore, C::Protocols},
    {C::FirmwareVolumes, C::Images},
    {C::FirmwareVolumes, C::Protocols},
    {C::Devices, C::Protocols},
    {C::OutsideProtocols, C::Protocols},
    {C::CryptoService, C::Protocols},
    {C::BoardInfo, C::Protocols},
    {C::CapsulePlatform, C::Protocols},
};
static_assert(std::size(kNeeds) == 16);

// A borrowed object whose component is left out would be silently ignored, so it is reported as a
// caller's mistake; null means nothing was given and passes.
void CheckGiven(const void* given, BootComponentSet components, BootComponent component, std::string_view what) {
  if (given != nullptr && !components.Has(component))
    throw std::logic_error("a boot without " + std::string(BootComponentName(component)) + " was given a " +
                           std::string(what));
}

}  // namespace

std::string_view BootComponentName(BootComponent component) {
  const auto index = static_cast<size_t>(component);
  return index < kBootComponentCount ? kNames[index] : "unknown component";
}

BootBuilder::BootBuilder(const Machine& machine) : machine_(&machine) {}
// The machine lives on the heap, so machine_ stays valid when the builder is moved. ownMachine_
// must stay declared before machine_, which is initialised from it.
BootBuilder::BootBuilder(Machine&& machine)
    : ownMachine_(std::make_unique<Machine>(std::move(machine))), machine_(ownMachine_.get()) {}
BootBuilder::BootBuilder() : BootBuilder(Machine{}) {}
BootBuilder::BootBuilder(BootBuilder&&) noexcept = default;
BootBuilder::~BootBuilder() = default;

BootBuilder& BootBuilder::Index(int bootIndex) {
  index_ = bootIndex;
  return *this;
}

BootBuilder& BootBuilder::UseLog(BootLog& log) {
  log_ = &log;
  return *this;
}

BootBuilder& BootBuilder::UseClock(VirtualClock& clock) {
  clock_ = &clock;
  return *this;
}

BootBuilder& BootBuilder::UseNonVolatile(VariableStore& store) {
  nonVolatile_ = &store;
  return *this;
}

BootBuilder& BootBuilder::UseDeviceState(DeviceStateDirectory& state) {
  deviceState_ = &state;
  return *this;
}

BootBuilder& BootBuilder::RunTargetImages(TargetImageOptions options) {
  targetImages_ = std::move(options);
  return *this;
}

BootBuilder& BootBuilder::Without(BootComponentSet components) {
  components_ = components_.Without(components);
  return *this;
}

// Replaces the whole set, dropping any earlier Without; a later Without still subtracts from it.
BootBuilder& BootBuilder::Only(BootComponentSet components) {
  components_ = components;
  return *this;
}

AssembledBoot BootBuilder::Build() {
  if (machine_ == nullptr) throw std::logic_error("a boot builder was used twice");
  for (const Need& need : kNeeds)
    if (components_.Has(need.component) && !components_.Has(need.needs))
      throw std::logic_error(std::string(BootComponentName(need.component)) + " needs " +
                             std::string(BootComponentName(need.needs)));
  CheckGiven(log_, components_, C::Log, "log");
  CheckGiven(clock_, components_, C::Clock, "clock");
  CheckGiven(nonVolatile_, components_, C::Variables, "non-volatile store");
  // Spent whether the assembly succeeds or throws: the boot may have taken the machine.
  struct Spent {
    // Refers to the builder's own pointer. The guard starts after the checks, so a set they reject
    // does not spend the builder.
    const Machine*& machine;
    ~Spent() { machine = nullptr; }
  } spent{machine_};
  // The result is constructed before the guard's destructor runs, so the constructor still sees
  // the machine.
  return AssembledBoot(*this);
}

}  // namespace sim
