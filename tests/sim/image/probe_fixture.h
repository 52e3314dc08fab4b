// A boot of a small machine for image tests: the probe driver's files and a session whose
// services the tests call through the system table, as a driver would.
#pragma once
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/unaligned.h"
#include "sim/core/boot_log.h"
#include "sim/core/boot_session.h"
#include "sim/hw/virtual_clock.h"
#include "sim/machine/machine.h"
#include "sim/runtime/variable_store.h"
#include "tests/sim/image/probe_driver/probe_protocol.h"

namespace sim::test {

inline std::vector<UINT8> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline const std::vector<UINT8>& ProbeImage() {
  static const std::vector<UINT8> image = ReadFile(PROBE_DRIVER_EFI);
  return image;
}

inline const std::vector<UINT8>& ProbeSharedObject() {
  static const std::vector<UINT8> elf = ReadFile(PROBE_DRIVER_SO);
  return elf;
}

// Offsets in the probe image, found through its own headers.
struct Layout {
  size_t pe, optional, sections, elfSection, elfPayload;
};
inline Layout LayoutOf(const std::vector<UINT8>& f) {
  Layout l{};
  l.pe = ReadUnaligned32(f.data() + 0x3C);
  l.optional = l.pe + 24;
  l.sections = l.optional + ReadUnaligned16(f.data() + l.pe + 20);
  l.elfSection = l.sections + 40;  // .text first, then .dxeelf
  l.elfPayload = ReadUnaligned32(f.data() + l.elfSection + 20);
  return l;
}

inline constexpr EFI_GUID kTestVolume = {0x0D1A5E00, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x01}};
inline constexpr EFI_GUID kProbeFile = {0x0D1A5E00, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x02}};

// A machine whose one volume holds the probe driver, told `action` through ProbeAction.
inline Machine ProbeMachine(std::string_view action) {
  Machine machine;
  machine.name = "probe machine";
  AddDriver(AddFirmwareVolume(machine, kTestVolume, "test volume"), kProbeFile, "ProbeDriver", ProbeImage());
  if (!action.empty()) AddNvVariable(machine, u"ProbeAction", PROBE_VARIABLE_GUID, action);
  return machine;
}

struct ProbeBoot {
  explicit ProbeBoot(std::string_view action = "publish") : machine(ProbeMachine(action)) {
    nv.Seed(machine.variables.nonVolatile);
    session = std::make_unique<BootSession>(machine, 0, log, clock, nv);
  }
  EFI_SYSTEM_TABLE* st() { return session->SystemTable(); }
  EFI_BOOT_SERVICES* bs() { return st()->BootServices; }
  Boot& boot() { return session->GetBoot(); }

  EFI_STATUS Load(const std::vector<UINT8>& file, EFI_HANDLE* handle) {
    return bs()->LoadImage(FALSE, session->FirmwareCore(), nullptr, const_cast<UINT8*>(file.data()), file.size(),
                           handle);
  }
  PROBE_PROTOCOL* Probe(EFI_HANDLE image) {
    void* interface = nullptr;
    EFI_GUID guid = PROBE_PROTOCOL_GUID;
    if (bs()->HandleProtocol(image, &guid, &interface) != EFI_SUCCESS) return nullptr;
    return static_cast<PROBE_PROTOCOL*>(interface);
  }
  // Every "image" log line, joined, for checking what a failure said.
  std::string ImageLog() const {
    std::string text;
    for (const auto& e : log.Entries(log_category::kImage)) text += e.text + "\n";
    return text;
  }

  Machine machine;
  BootLog log;
  VirtualClock clock;
  VariableStore nv;
  std::unique_ptr<BootSession> session;
};

}  // namespace sim::test
