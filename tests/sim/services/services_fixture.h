// A boot with the boot services only (log, clock, pool, events, protocols, configuration
// tables), made active for each test; tests call everything through the system table as a
// driver does.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "sim/core/assembled_boot.h"
#include "sim/core/boot.h"
#include "sim/core/boot_builder.h"
#include "sim/core/boot_log.h"
#include "sim/hw/virtual_clock.h"
#include "sim/services/boot_services_table.h"
#include "sim/services/config_tables.h"
#include "sim/services/event_system.h"
#include "sim/services/pool.h"
#include "sim/services/protocol_database.h"
#include "uefi/guids.h"
#include "uefi/status.h"
#include "uefi/system_table.h"

class ServicesTest : public ::testing::Test {
 public:  // the notifications of a test reach the boot through the fixture
  ServicesTest()
      : assembled(sim::BootBuilder()
                      .Only({sim::BootComponent::Log, sim::BootComponent::Clock, sim::BootComponent::Pool,
                             sim::BootComponent::Events, sim::BootComponent::Protocols,
                             sim::BootComponent::ConfigTables, sim::BootComponent::BootServicesTable})
                      .Build()),
        boot(assembled.GetBoot()),
        log(*boot.log),
        clock(*boot.clock),
        pool(*boot.pool),
        events(*boot.events),
        protocols(*boot.protocols),
        systemTable(*boot.systemTable),
        bootServices(*systemTable.BootServices),
        configTables(boot.configTables),
        st(&systemTable),
        bs(&bootServices) {}

  // Entries of one log category, text only.
  std::vector<std::string> LogTexts(std::string_view category) const {
    std::vector<std::string> out;
    for (const auto& e : log.Entries(category)) out.push_back(e.text);
    return out;
  }

  sim::AssembledBoot assembled;
  sim::Boot& boot;
  sim::BootLog& log;
  sim::VirtualClock& clock;
  sim::Pool& pool;
  sim::EventSystem& events;
  sim::ProtocolDatabase& protocols;
  EFI_SYSTEM_TABLE& systemTable;
  EFI_BOOT_SERVICES& bootServices;
  sim::ConfigTables* configTables;
  EFI_SYSTEM_TABLE* st = nullptr;
  EFI_BOOT_SERVICES* bs = nullptr;
};

// Two distinct protocol GUIDs that no header names.
inline EFI_GUID kTestProtocolA = {0x1C0FFEE1, 0x0001, 0x4A4A, {0x80, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07}};
inline EFI_GUID kTestProtocolB = {0x1C0FFEE2, 0x0002, 0x4B4B, {0x80, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17}};
