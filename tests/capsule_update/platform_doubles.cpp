/*
 * Stands in for the platform's progress display, device path text converter and capsule handlers,
 * and sets up block device handles. The display and converter functions receive no object pointer,
 * so they go through a static pointer to the double constructed last; such a double must therefore
 * be alive whenever its protocol is called. The capsule handler does get its interface pointer and
 * finds its object through the surrounding holder, so several can be installed side by side. Calls
 * are recorded or counted for the tests to inspect.
 */
#include "tests/capsule_update/platform_doubles.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "tests/capsule_update/fmp_double.h"
#include "uefi/protocols/device_path.h"
#include "uefi/protocols/simple_file_system.h"
#include "uefi/status.h"

namespace capsule_test {

ProgressDisplayDouble* ProgressDisplayDouble::active_ = nullptr;
DevicePathTextDouble* DevicePathTextDouble::active_ = nullptr;

ProgressDisplayDouble::ProgressDisplayDouble() {
  protocol_.ShowMessage = ShowMessage;
  protocol_.ShowProgress = ShowProgress;
  active_ = this;
}

ProgressDisplayDouble::~ProgressDisplayDouble() {
  // Clears the pointer only if it is still its own: when a newer double has taken over, destroying
  // the older one must not disconnect it.
  if (active_ == this) active_ = nullptr;
}

EFI_HANDLE ProgressDisplayDouble::Install(sim::ProtocolDatabase& protocols) {
  EFI_HANDLE handle = nullptr;
  EXPECT_EQ(protocols.InstallProtocolInterface(&handle, &ProgressDisplayProtocolGuid, EFI_NATIVE_INTERFACE, &protocol_),
            EFI_SUCCESS);
  return handle;
}

EFI_STATUS EFIAPI ProgressDisplayDouble::ShowMessage(const CHAR16* Message, const CHAR16* Reason, BOOLEAN Flag,
                                                     UINT64* Cell) {
  active_->messages.push_back({Message, Reason, Flag});
  // Gives the caller's cell a visible value, so a test can tell that it was passed through.
  if (Cell != nullptr) *Cell = 1;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ProgressDisplayDouble::ShowProgress(UINT8 Phase, const CHAR16* Title, UINTN Argument, UINTN Reserved,
                                                      UINTN Completion, UINT64* Context1, UINT64* Context2) {
  // A null title is recorded as empty text, since a string cannot be built from null.
  active_->shows.push_back({Phase, Title != nullptr ? Title : u"", Argument, Reserved, Completion, Context1, Context2});
  // The cells are the display's: it keeps its own count in them.
  if (Context1 != nullptr) ++*Context1;
  return active_->showAnswer;
}

DevicePathTextDouble::DevicePathTextDouble() {
  protocol_.ConvertDevicePathToText = PathToText;
  active_ = this;
}

DevicePathTextDouble::~DevicePathTextDouble() {
  if (active_ == this) active_ = nullptr;
}

EFI_HANDLE DevicePathTextDouble::Install(sim::ProtocolDatabase& protocols) {
  EFI_HANDLE handle = nullptr;
  EXPECT_EQ(protocols.InstallProtocolInterface(&handle, &EFI_DEVICE_PATH_TO_TEXT_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                               &protocol_),
            EFI_SUCCESS);
  return handle;
}

// Writes the nodes before the end node as hex without separators. A node starts with type, subtype
// and a little-endian length that includes these 4 bytes: 01 01 06 00 00 1F followed by 7F FF 04
// 00 gives DP(01010600001F).
std::u16string DevicePathTextDouble::TextOf(const std::vector<UINT8>& path) {
  std::u16string text = u"DP(";
  for (size_t i = 0; i + 4 <= path.size(); i += path[i + 2] | (path[i + 3] << 8)) {
    if (path[i] == 0x7F && path[i + 1] == 0xFF) break;
    const size_t length = path[i + 2] | (path[i + 3] << 8);
    for (size_t j = i; j < i + length; ++j) {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02X", path[j]);
      text += static_cast<char16_t>(hex[0]);
      text += static_cast<char16_t>(hex[1]);
    }
    // A length below the header's 4 bytes is malformed, and a length of 0 would keep the outer
    // loop on the same node forever.
    if (length < 4) break;
  }
  return text + u")";
}

CHAR16* EFIAPI DevicePathTextDouble::PathToText(const EFI_DEVICE_PATH_PROTOCOL* Path, BOOLEAN, BOOLEAN) {
  // Counted before the null answer, so failed conversions are included.
  ++active_->calls;
  if (active_->answerNull) return nullptr;
  const auto* bytes = reinterpret_cast<const UINT8*>(Path);
  size_t size = 0;
  while (!(bytes[size] == 0x7F && bytes[size + 1] == 0xFF)) size += bytes[size + 2] | (bytes[size + 3] << 8);
  // The walk stopped at the end node, whose 4 bytes are added here. The path must have such a
  // node, as nothing else bounds the walk. The text is in pool memory for the caller to free.
  return PoolString(TextOf(std::vector<UINT8>(bytes, bytes + size + 4)));
}

CapsuleHandlerDouble::CapsuleHandlerDouble() {
  holder_.interface.ProcessCapsule = Process;
  holder_.self = this;
}

EFI_HANDLE CapsuleHandlerDouble::Install(sim::ProtocolDatabase& protocols, const EFI_GUID& kind) {
  EFI_HANDLE handle = nullptr;
  EXPECT_EQ(protocols.InstallProtocolInterface(&handle, &kind, EFI_NATIVE_INTERFACE, &holder_.interface), EFI_SUCCESS);
  return handle;
}

EFI_STATUS EFIAPI CapsuleHandlerDouble::Process(CapsuleHandlerInterface* This, EFI_CAPSULE_HEADER* Capsule,
                                                UINTN CapsuleSize) {
  const auto* bytes = reinterpret_cast<const UINT8*>(Capsule);
  // The cast relies on the interface being at the start of the holder. The bytes are recorded next
  // to the pointer, so a test can compare contents as well as addresses.
  reinterpret_cast<Holder*>(This)->self->calls.push_back({Capsule, CapsuleSize, {bytes, bytes + CapsuleSize}});
  return EFI_SUCCESS;
}

EFI_HANDLE InstallBlockDevice(sim::ProtocolDatabase& protocols, const std::vector<UINT8>& path,
                              EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* fileSystem) {
  // One zeroed instance serves all block devices: its presence marks the handle, and its functions
  // are null and must not be called.
  static EFI_BLOCK_IO_PROTOCOL blockIo{};
  EFI_HANDLE handle = nullptr;
  EXPECT_EQ(protocols.InstallProtocolInterface(&handle, &EFI_BLOCK_IO_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &blockIo),
            EFI_SUCCESS);
  // The database is given the vector's own storage, so the path must stay alive and unresized
  // while the handle is in use.
  EXPECT_EQ(protocols.InstallProtocolInterface(&handle, &EFI_DEVICE_PATH_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                               const_cast<UINT8*>(path.data())),
            EFI_SUCCESS);
  // Passing null gives a block device without a file system.
  if (fileSystem != nullptr) {
    EXPECT_EQ(protocols.InstallProtocolInterface(&handle, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                                 fileSystem),
              EFI_SUCCESS);
  }
  return handle;
}

}  // namespace capsule_test
