// The outside protocols the capsule driver calls, as recording doubles for its tests: the
// progress display, the device-path text service, capsule handlers and a block device.
#pragma once
#include <string>
#include <vector>

#include "sim/services/protocol_database.h"
#include "uefi/capsule.h"
#include "uefi/protocols/block_io.h"
#include "uefi/protocols/capsule_handler.h"
#include "uefi/protocols/device_path_to_text.h"
#include "uefi/protocols/progress_display.h"
#include "uefi/protocols/simple_file_system.h"

namespace capsule_test {

// The display's entries take no interface pointer: one display records at a time, the one made
// last.
class ProgressDisplayDouble {
 public:
  struct Show {
    UINT8 phase;
    std::u16string title;
    UINTN argument, reserved, completion;
    UINT64* context1;
    UINT64* context2;
  };
  struct Message {
    std::u16string message, reason;
    BOOLEAN flag;
  };

  ProgressDisplayDouble();
  ~ProgressDisplayDouble();
  EFI_HANDLE Install(sim::ProtocolDatabase& protocols);

  std::vector<Show> shows;
  std::vector<Message> messages;
  EFI_STATUS showAnswer = EFI_SUCCESS;  // what ShowProgress answers (the driver ignores it)

 private:
  static EFI_STATUS EFIAPI ShowMessage(const CHAR16* Message, const CHAR16* Reason, BOOLEAN Flag, UINT64* Cell);
  static EFI_STATUS EFIAPI ShowProgress(UINT8 Phase, const CHAR16* Title, UINTN Argument, UINTN Reserved,
                                        UINTN Completion, UINT64* Context1, UINT64* Context2);
  ProgressDisplayProtocol protocol_{};
  static ProgressDisplayDouble* active_;
};

// Device-path text: "DP(" and the path's bytes in hex up to its end node, ")", in pool memory.
class DevicePathTextDouble {
 public:
  DevicePathTextDouble();
  ~DevicePathTextDouble();
  EFI_HANDLE Install(sim::ProtocolDatabase& protocols);
  static std::u16string TextOf(const std::vector<UINT8>& path);
  bool answerNull = false;
  size_t calls = 0;

 private:
  static CHAR16* EFIAPI PathToText(const EFI_DEVICE_PATH_PROTOCOL* Path, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts);
  EFI_DEVICE_PATH_TO_TEXT_PROTOCOL protocol_{};
  static DevicePathTextDouble* active_;
};

// A handler of capsules of one kind, installed under that kind's GUID.
class CapsuleHandlerDouble {
 public:
  struct Call {
    const EFI_CAPSULE_HEADER* capsule;
    UINTN size;
    std::vector<UINT8> bytes;  // the capsule's first `size` bytes, as the handler saw them
  };
  CapsuleHandlerDouble();
  EFI_HANDLE Install(sim::ProtocolDatabase& protocols, const EFI_GUID& kind);
  std::vector<Call> calls;

 private:
  struct Holder {
    CapsuleHandlerInterface interface;
    CapsuleHandlerDouble* self;
  };
  static EFI_STATUS EFIAPI Process(CapsuleHandlerInterface* This, EFI_CAPSULE_HEADER* Capsule, UINTN CapsuleSize);
  Holder holder_;
};

// A block device handle with this device path (which must outlive the boot) and, when given, a
// file system on it.
EFI_HANDLE InstallBlockDevice(sim::ProtocolDatabase& protocols, const std::vector<UINT8>& path,
                              EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* fileSystem);

}  // namespace capsule_test
