// A boot with the boot services only, made active for each test; tests call everything through
// the system table as a driver does.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "sim/core/boot.h"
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
  ServicesTest() {
    sim::FillBootServices(bootServices);
    systemTable.Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
    systemTable.Hdr.Revision = EFI_SPECIFICATION_REVISION;
    systemTable.Hdr.HeaderSize = sizeof(EFI_SYSTEM_TABLE);
    systemTable.BootServices = &bootServices;
    configTables.emplace(systemTable, &log, &events);
    boot.log = &log;
    boot.clock = &clock;
    boot.pool = &pool;
    boot.events = &events;
    boot.protocols = &protocols;
    boot.configTables = &*configTables;
    boot.systemTable = &systemTable;
    scope.emplace(boot);
    st = &systemTable;
    bs = st->BootServices;
  }

  // Entries of one log category, text only.
  std::vector<std::string> LogTexts(std::string_view category) const {
    std::vector<std::string> out;
    for (const auto& e : log.Entries(category)) out.push_back(e.text);
    return out;
  }

  sim::BootLog log;
  sim::VirtualClock clock;
  sim::Pool pool{&log};
  sim::EventSystem events{&log};
  sim::ProtocolDatabase protocols{events, &log};
  EFI_BOOT_SERVICES bootServices{};
  EFI_SYSTEM_TABLE systemTable{};
  std::optional<sim::ConfigTables> configTables;
  sim::Boot boot;
  std::optional<sim::ActiveBootScope> scope;
  EFI_SYSTEM_TABLE* st = nullptr;
  EFI_BOOT_SERVICES* bs = nullptr;
};

// Two distinct protocol GUIDs that no header names.
inline EFI_GUID kTestProtocolA = {0x1C0FFEE1, 0x0001, 0x4A4A, {0x80, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07}};
inline EFI_GUID kTestProtocolB = {0x1C0FFEE2, 0x0002, 0x4B4B, {0x80, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17}};
