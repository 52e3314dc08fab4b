// What the devices of a machine keep across resets and runs: the flash of its firmware
// management devices and the files of its disks' file systems, in a directory of the run (the
// state directory of `--state`, or a temporary one that lives as long as the object).
//
//   fmp/<device>.flash         one device's version and image, replaced whole at each update
//   disks/<disk>/<partition>/  the files of a partition's file system, as files of the host
//   disks/<disk>/<partition>.journal  the write under way on that file system (FileVolume)
//
// Device and disk names are kept as they are where they are safe file names (letters, digits,
// '-', '_' and '.', not leading), others with each other byte as %XX. Everything read back is
// outside input (HostTree): no link followed, only regular files and directories, bounded.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "sim/capsule/flash_store.h"
#include "sim/devices/host_tree.h"

namespace sim {

// The largest flash image a device may keep.
constexpr UINT64 kMaxFlashBytes = UINT64{256} << 20;
// The most files the flash directory may hold.
constexpr size_t kMaxFlashFiles = 4096;

class DeviceStateDirectory : public FlashStore {
 public:
  static constexpr std::string_view kFlashDirectory = "fmp";
  static constexpr std::string_view kDisksDirectory = "disks";

  // The device state inside a run's state directory, which the run has locked. Throws
  // HostTreeError.
  static DeviceStateDirectory Open(const std::filesystem::path& stateDir);
  // A directory of its own in the host's temporary directory, removed with the object.
  static DeviceStateDirectory Temporary();

  DeviceStateDirectory(DeviceStateDirectory&& other) noexcept;
  DeviceStateDirectory& operator=(DeviceStateDirectory&& other) noexcept;
  ~DeviceStateDirectory() override;

  const std::filesystem::path& Path() const { return root_.Path(); }
  bool IsTemporary() const { return temporary_; }

  // Throws HostTreeError (a std::runtime_error) for a flash file that is no valid one.
  std::optional<FlashContent> LoadFlash(std::string_view device) const override;
  void SaveFlash(std::string_view device, const FlashContent& content) override;

  // disks/<disk>, made when missing and `create`.
  std::optional<HostTree> DiskDirectory(std::string_view disk, bool create) const;

  // The name's file-name form.
  static std::string FileNameOf(std::string_view name);

 private:
  DeviceStateDirectory(HostTree root, bool temporary) : root_(std::move(root)), temporary_(temporary) {}
  void RemoveIfTemporary() noexcept;

  HostTree root_;
  bool temporary_ = false;
};

}  // namespace sim
