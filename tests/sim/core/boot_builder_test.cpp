// A boot of a machine without chosen components: what is left out stays absent and its
// services say so, a set that cannot be wired is refused, and a boot that the run gives no log,
// clock or store makes its own.
#include <functional>
#include <stdexcept>
#include <string>

#include "sim/core/boot_builder.h"
#include "sim/core/boot_log.h"
#include "sim/hw/virtual_clock.h"
#include "sim/image/firmware_file_path.h"
#include "tests/sim/image/probe_fixture.h"
#include "uefi/guids.h"
#include "uefi/protocols/image_measure.h"
#include "uefi/protocols/crypto_service.h"
#include "uefi/protocols/pcd_service.h"
#include "uefi/protocols/status_code.h"

namespace sim::test {
namespace {

using C = BootComponent;

// Searches the table linearly, bounded by the entry count, so an empty table gives null. An entry
// whose own pointer is null looks the same to the caller as a missing one.
void* ConfigTable(EFI_SYSTEM_TABLE* st, const EFI_GUID& guid) {
  for (UINTN i = 0; i < st->NumberOfTableEntries; ++i)
    if (GuidEquals(st->ConfigurationTable[i].VendorGuid, guid)) return st->ConfigurationTable[i].VendorTable;
  return nullptr;
}

// Keeps only the status, which tells two absences apart: EFI_UNSUPPORTED when the boot has no
// protocol component at all, EFI_NOT_FOUND when it has one but nobody installed this protocol.
EFI_STATUS Locate(EFI_SYSTEM_TABLE* st, const EFI_GUID& protocol) {
  EFI_GUID guid = protocol;
  void* interface = nullptr;
  return st->BootServices->LocateProtocol(&guid, nullptr, &interface);
}

// Each row leaves out a component (with what needs it) and calls what only that component
// provides; the call must fail as it does in a boot without it, and the rest stay wired.
struct LeftOut {
  const char* name;
  BootComponentSet without;
  // Returns true when the boot lacks what the row left out. Most rows check both the boot's own
  // pointer and the answer of a service a driver would call.
  std::function<bool(AssembledBoot&)> absent;
};

TEST(BootBuilder, WhatIsLeftOutIsAbsentAndItsServicesSaySo) {
  const LeftOut cases[] = {
      {"pool",
       {C::Pool},
       [](AssembledBoot& b) {
         void* p = nullptr;
         // The table entry stays callable without the component: it answers EFI_UNSUPPORTED and is
         // not a null pointer.
         return b.GetBoot().pool == nullptr &&
                b.SystemTable()->BootServices->AllocatePool(EfiBootServicesData, 8, &p) == EFI_UNSUPPORTED;
       }},
      {"events",
       {C::Events, C::Protocols, C::StatusCodeProtocol, C::PcdService, C::FirmwareCore, C::FirmwareVolumes,
        C::Devices, C::OutsideProtocols, C::CryptoService, C::BoardInfo,
        C::CapsulePlatform},
       [](AssembledBoot& b) {
         EFI_EVENT e = nullptr;
         // Protocols cannot stand without Events, nor the protocol users without Protocols, hence
         // the long set. With the whole database gone, the lookup answers EFI_UNSUPPORTED, not
         // EFI_NOT_FOUND.
         return b.GetBoot().events == nullptr && b.GetBoot().protocols == nullptr &&
                b.SystemTable()->BootServices->CreateEvent(0, 0, nullptr, nullptr, &e) == EFI_UNSUPPORTED &&
                Locate(b.SystemTable(), PCD_SERVICE_PROTOCOL_GUID) == EFI_UNSUPPORTED;
       }},
      {"configuration tables",
       {C::ConfigTables, C::Hobs},
       [](AssembledBoot& b) {
         EFI_GUID g = EFI_HOB_LIST_GUID;
         return b.GetBoot().configTables == nullptr && b.HobList() == nullptr &&
                b.SystemTable()->BootServices->InstallConfigurationTable(&g, nullptr) == EFI_UNSUPPORTED;
       }},
      {"variables",
       {C::Variables},
       [](AssembledBoot& b) {
         EFI_GUID g = EFI_GLOBAL_VARIABLE;
         UINT8 byte = 0;
         UINTN size = 1;
         // EFI_UNSUPPORTED says that the variable services are absent; EFI_NOT_FOUND would only
         // say that this variable is.
         return b.GetBoot().variables == nullptr &&
                b.SystemTable()->RuntimeServices->GetVariable(const_cast<CHAR16*>(u"SecureBoot"), &g, nullptr, &size,
                                                              &byte) == EFI_UNSUPPORTED;
       }},
      {"clock",
       {C::Clock, C::Hardware},
       [](AssembledBoot& b) {
         EFI_TIME time{};
         return b.GetBoot().clock == nullptr && b.GetBoot().hardware == nullptr &&
                b.SystemTable()->RuntimeServices->GetTime(&time, nullptr) == EFI_UNSUPPORTED &&
                b.SystemTable()->BootServices->Stall(1) == EFI_UNSUPPORTED;
       }},
      {"status code protocol",
       {C::StatusCodeProtocol},
       [](AssembledBoot& b) {
         // The status code component itself stays; only its protocol is missing. Finding the PCD
         // protocol shows that the database still works, so EFI_NOT_FOUND is about this one
         // protocol.
         return b.GetBoot().statusCodes != nullptr &&
                Locate(b.SystemTable(), EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID) == EFI_NOT_FOUND &&
                Locate(b.SystemTable(), PCD_SERVICE_PROTOCOL_GUID) == EFI_SUCCESS;
       }},
      {"PcdService",
       {C::PcdService},
       [](AssembledBoot& b) {
         return b.GetBoot().pcds != nullptr && Locate(b.SystemTable(), PCD_SERVICE_PROTOCOL_GUID) == EFI_NOT_FOUND &&
                Locate(b.SystemTable(), EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID) == EFI_SUCCESS;
       }},
      {"crypto service",
       {C::CryptoService},
       [](AssembledBoot& b) {
         return b.Crypto() == nullptr && Locate(b.SystemTable(), CryptoServiceProtocolGuid) == EFI_NOT_FOUND &&
                Locate(b.SystemTable(), PCD_SERVICE_PROTOCOL_GUID) == EFI_SUCCESS;
       }},
      {"HOB list",
       {C::Hobs},
       [](AssembledBoot& b) {
         // Checks the accessor and the configuration table separately, since a list could be
         // missing from one and still be published in the other.
         return b.HobList() == nullptr && ConfigTable(b.SystemTable(), EFI_HOB_LIST_GUID) == nullptr;
       }},
      {"images",
       {C::Images, C::FirmwareCore, C::FirmwareVolumes},
       [](AssembledBoot& b) {
         // Unlike the other services here, LoadImage is left as a null pointer, so the row
         // compares it and must not call it.
         return b.GetBoot().images == nullptr && b.FirmwareCore() == nullptr && b.FirmwareVolumeHandles().empty() &&
                b.SystemTable()->BootServices->LoadImage == nullptr;
       }},
      {"firmware volumes",
       {C::FirmwareVolumes},
       [](AssembledBoot& b) {
         // Kept in a local because LoadImage receives a pointer into its buffer. The firmware core
         // is still in this boot and serves as the parent handle, so the call fails only for want
         // of the file.
         auto path = FirmwareFilePath(kTestVolume, kProbeFile);
         EFI_HANDLE image = nullptr;
         return b.FirmwareVolumeHandles().empty() &&
                b.SystemTable()->BootServices->LoadImage(FALSE, b.FirmwareCore(),
                                                         reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(path.data()),
                                                         nullptr, 0, &image) == EFI_NOT_FOUND;
       }},
      {"devices",
       {C::Devices},
       [](AssembledBoot& b) { return b.GetBoot().devices == nullptr && b.Devices() == nullptr; }},
      {"outside protocols",
       {C::OutsideProtocols},
       [](AssembledBoot& b) {
         return b.GetBoot().outside == nullptr && b.ImageMeasure() == nullptr &&
                Locate(b.SystemTable(), ImageMeasureProtocolGuid) == EFI_NOT_FOUND &&
                Locate(b.SystemTable(), PCD_SERVICE_PROTOCOL_GUID) == EFI_SUCCESS;
       }},
      {"runtime services",
       {C::RuntimeServicesTable},
       [](AssembledBoot& b) { return b.SystemTable()->RuntimeServices == nullptr; }},
  };
  Machine machine = ProbeMachine("");
  // Without this the machine would describe no image measure, and the row for the outside
  // protocols would find it absent even with the component wired.
  machine.outside.imageMeasure.emplace();
  for (const LeftOut& c : cases) {
    SCOPED_TRACE(c.name);
    AssembledBoot boot = BootBuilder(machine).Without(c.without).Build();
    EXPECT_TRUE(c.absent(boot));
    // Goes through every component, so a row also fails when the builder silently drops more than
    // it was told to, or keeps something it was told to leave out.
    for (size_t i = 0; i < kBootComponentCount; ++i) {
      const auto component = static_cast<BootComponent>(i);
      EXPECT_EQ(boot.Has(component), !c.without.Has(component)) << BootComponentName(component);
    }
  }
}

TEST(BootBuilder, RefusesAComponentWithoutOneItNeeds) {
  struct Case {
    BootComponentSet without;
    const char* message;
  };
  // The message names the first unmet need. Leaving out Images alone is reported for FirmwareCore;
  // with FirmwareCore left out too, the complaint moves on to FirmwareVolumes.
  const Case cases[] = {
      {{C::Events}, "Protocols needs Events"},
      {{C::Clock}, "Hardware needs Clock"},
      {{C::StatusCodes}, "StatusCodeProtocol needs StatusCodes"},
      {{C::Pcds}, "PcdService needs Pcds"},
      {{C::ConfigTables}, "Hobs needs ConfigTables"},
      {{C::Images}, "FirmwareCore needs Images"},
      {{C::Images, C::FirmwareCore}, "FirmwareVolumes needs Images"},
      {{C::Protocols, C::StatusCodeProtocol, C::PcdService, C::FirmwareCore, C::FirmwareVolumes},
       "Devices needs Protocols"},
      {{C::Protocols, C::StatusCodeProtocol, C::PcdService, C::FirmwareCore, C::FirmwareVolumes, C::Devices},
       "OutsideProtocols needs Protocols"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    BootBuilder builder;
    builder.Without(c.without);
    try {
      (void)builder.Build();
      // A build that succeeds throws nothing, so without this line the row would pass unnoticed.
      ADD_FAILURE() << "built";
    } catch (const std::logic_error& e) {
      // std::invalid_argument is a std::logic_error too, so the exact text is what shows that the
      // refusal is about the missing component.
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    EXPECT_FALSE(HasActiveBoot());
  }

  BootLog log;
  BootBuilder builder;
  // Leaving the log out while also supplying one contradicts itself. The refusal must come before
  // anything is written, so the supplied log stays empty.
  builder.Without({C::Log}).UseLog(log);
  EXPECT_THROW((void)builder.Build(), std::logic_error);
  EXPECT_TRUE(log.Entries().empty());
}

// A machine description the components reject leaves no boot active and no stamper behind in
// the run's log.
TEST(BootBuilder, ARejectedMachineLeavesTheRunsLogAsItWas) {
  Machine machine;
  // The two entries agree in everything but their third field, 1 against 2, so the second clashes
  // with the first and the machine is rejected.
  machine.pcds.entries.push_back({7, PcdType::Uint8, 1, {}});
  machine.pcds.entries.push_back({7, PcdType::Uint8, 2, {}});
  BootLog log;
  VirtualClock clock;
  VariableStore nv;
  // The constructor throws, so the session's destructor never runs. Whatever was already attached
  // to the log has to be undone by the parts built up to then.
  EXPECT_THROW({ BootSession session(machine, 0, log, clock, nv); }, std::invalid_argument);
  EXPECT_FALSE(HasActiveBoot());
  // Adding a record would call a stamper left behind; the empty image name shows that none is.
  log.Add(log_category::kBoot, "after");
  EXPECT_EQ(log.Entries().back().image, "");
}

TEST(BootBuilder, ABootTheRunGivesNothingMakesItsOwnLogClockAndStore) {
  Machine machine;
  machine.name = "own parts";
  machine.hardware.clockEpoch.Year = 2031;
  AddNvVariable(machine, u"Seeded", PROBE_VARIABLE_GUID, "x");
  // The index appears twice in the first record, in its text and in its boot field. The year and
  // the seeded variable, checked below, come back through the clock and store the boot made
  // itself.
  AssembledBoot boot = BootBuilder(std::move(machine)).Index(2).Build();
  ASSERT_NE(boot.GetBoot().log, nullptr);
  EXPECT_EQ(boot.GetBoot().log->Entries().front().text, "boot 2 of own parts");
  EXPECT_EQ(boot.GetBoot().log->Entries().front().boot, 2);

  EFI_TIME time{};
  ASSERT_EQ(boot.SystemTable()->RuntimeServices->GetTime(&time, nullptr), EFI_SUCCESS);
  EXPECT_EQ(time.Year, 2031);
  EFI_GUID guid = PROBE_VARIABLE_GUID;
  char data = 0;
  // One byte is exactly the size of the seeded value; a longer one would give
  // EFI_BUFFER_TOO_SMALL.
  UINTN size = 1;
  EXPECT_EQ(
      boot.SystemTable()->RuntimeServices->GetVariable(const_cast<CHAR16*>(u"Seeded"), &guid, nullptr, &size, &data),
      EFI_SUCCESS);
  EXPECT_EQ(data, 'x');
}

// While the boot lives its records name the acting image; the run's records after it keep the
// run's clock and name none (and never reach into the boot's freed images).
TEST(BootBuilder, RecordsAfterTheBootKeepTheClockAndNameNoImage) {
  const Machine machine = ProbeMachine("");
  // These three are declared outside the inner block so that they outlive the boot that borrows
  // them.
  BootLog log;
  VirtualClock clock;
  VariableStore nv;
  {
    AssembledBoot boot = BootBuilder(machine).UseLog(log).UseClock(clock).UseNonVolatile(nv).Build();
    // Set by hand because no image is running here; the log takes the name for its records from
    // this handle.
    boot.GetBoot().currentImage = boot.FirmwareCore();
    clock.AdvanceNanoseconds(1500);
    log.Add(log_category::kBoot, "inside");
    EXPECT_EQ(log.Entries().back().image, "firmware core");
    // Exactly 1500 also means that building the boot did not advance the run's clock.
    EXPECT_EQ(log.Entries().back().timeNs, 1500u);
  }
  EXPECT_FALSE(HasActiveBoot());
  clock.AdvanceNanoseconds(500);
  log.Add(log_category::kBoot, "after");
  EXPECT_EQ(log.Entries().back().image, "");
  // The time runs on from the boot, 1500 + 500 = 2000, so ending the boot neither resets the clock
  // nor detaches it from the log.
  EXPECT_EQ(log.Entries().back().timeNs, 2000u);
}

}  // namespace
}  // namespace sim::test
