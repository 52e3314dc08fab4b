// The engine that runs a boot's target images: guest-visible memory (the arena, from which the
// boot's pool allocates from now on), the CPU emulator, and the crossings between guest code and
// native code. A guest function pointer that reaches native code crosses as a native stub where
// the native call's signature says it is one (CrossingRules): the notification function of
// CreateEvent(Ex), the members of a protocol interface a target image installs
// (InstallProtocolInterface, InstallMultipleProtocolInterfaces, ReinstallProtocolInterface: the
// protocol's members, or for a protocol not known the interface's first 32 slots, within the
// image or arena block that holds it, are rewritten in place, so that native callers and the
// guest see one interface), a progress callback given to a firmware management SetImage, a
// 64-bit PCD value, and an Unload function a target image set. A native pointer reaches the guest as
// itself: calling it traps into the simulator, and calling a stub enters the guest function.
#pragma once
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <string>
#include <vector>

#include "sim/core/boot.h"
#include "sim/emulator/arena.h"
#include "sim/emulator/cpu_engine.h"
#include "sim/emulator/crossing_rules.h"
#include "sim/emulator/map_file.h"
#include "sim/emulator/target_image.h"
#include "sim/emulator/target_image_options.h"
#include "sim/image/image_engine.h"

namespace sim {

static_assert(TargetImageOptions{}.arenaBytes == Arena::kDefaultSize);

class TargetImageEngine : public ImageEngine {
 public:
  // The boot's pool allocates from the engine's arena from now on; the engine must outlive it.
  TargetImageEngine(Boot& boot, TargetImageOptions options);
  TargetImageEngine(const TargetImageEngine&) = delete;
  TargetImageEngine& operator=(const TargetImageEngine&) = delete;

  std::string_view Name() const override { return "unicorn"; }
  void Load(Image& image) override;
  UINT64 GuestFunctionOf(UINT64 address) const override { return cpu_.GuestFunctionOf(address); }

  CpuEngine& Cpu() { return cpu_; }
  Arena& GuestMemory() { return arena_; }
  // "Image+0x1a2 (Function+0x8)" for an address in a target image's memory; empty otherwise.
  std::string NameAddress(UINT64 address) const;

 private:
  struct Loaded {
    std::string name;
    UINT64 base = 0;
    UINT64 end = 0;
    std::vector<CodeRange> code;
    std::optional<MapFile> map;
  };
  const Loaded* Find(UINT64 address) const;
  bool IsGuestCode(UINT64 address) const;
  UINT64 Crossing(UINT64 value);
  void RewriteInterface(UINT64 interface, size_t slotCount);
  void Translate(UINT64 target, UINT64* arguments);

  Boot& boot_;
  TargetImageOptions options_;
  Arena arena_;
  CpuEngine cpu_;
  CrossingRules crossings_;
  std::vector<Loaded> images_;
};

}  // namespace sim
