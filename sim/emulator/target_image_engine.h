// The engine that runs a boot's target images: guest-visible memory (the arena, from which the
// boot's pool allocates from now on), the CPU emulator, and the crossings between guest code and
// native code. A guest function pointer that reaches native code crosses as a native stub: any
// argument of a native call that points into a target image's code, the members of a protocol
// interface a target image installs (InstallProtocolInterface, InstallMultipleProtocolInterfaces,
// ReinstallProtocolInterface: the interface's first 32 slots, within the image or arena block
// that holds it, are rewritten in place, so that native callers and the guest see one
// interface), and an Unload function a target image set. A native pointer reaches the guest as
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
#include "sim/emulator/map_file.h"
#include "sim/emulator/target_image.h"
#include "sim/image/image_engine.h"

namespace sim {

// A target image built into the program and the text of its map file.
struct BuiltTargetImage {
  std::span<const UINT8> image;
  std::string_view map;
};

struct TargetImageOptions {
  // Where "<image name>.map" is looked for, to name faults by function.
  std::vector<std::filesystem::path> mapDirectories;
  size_t arenaBytes = Arena::kDefaultSize;
  // An image byte for byte one of these is named by its map, whatever the scenario calls it;
  // looked at before the directories.
  std::vector<BuiltTargetImage> builtImages;
};

class TargetImageEngine : public ImageEngine {
 public:
  // The boot's pool allocates from the engine's arena from now on; the engine must outlive it.
  TargetImageEngine(Boot& boot, TargetImageOptions options);
  TargetImageEngine(const TargetImageEngine&) = delete;
  TargetImageEngine& operator=(const TargetImageEngine&) = delete;

  std::string_view Name() const override { return "unicorn"; }
  void Load(Image& image) override;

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
  void RewriteInterface(UINT64 interface);
  void Translate(UINT64 target, UINT64* arguments);

  Boot& boot_;
  TargetImageOptions options_;
  Arena arena_;
  CpuEngine cpu_;
  std::vector<Loaded> images_;
};

}  // namespace sim
