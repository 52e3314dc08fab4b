// The handle and protocol database of one boot. Handles are opaque, distinct and never reused
// within the boot (a handle whose last protocol is removed is only marked gone). Each
// RegisterProtocolNotify registration keeps a queue of installations: it starts with every
// handle already carrying the protocol, every later install or reinstall appends its handle, and
// LocateHandle (ByRegisterNotify) and LocateProtocol with the registration take one per call.
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "uefi/boot_services.h"
#include "uefi/status.h"

namespace sim {

class BootLog;
class EventSystem;
class Pool;

struct ProtocolInterface {
  const EFI_GUID* protocol = nullptr;
  void* interface = nullptr;
};

// Bound on the (GUID, interface) pairs of one InstallMultipleProtocolInterfaces call: a list
// without its terminating null GUID fails instead of reading on.
constexpr size_t kMaxInterfacePairs = 64;

class ProtocolDatabase {
 public:
  ProtocolDatabase(EventSystem& events, BootLog* log = nullptr);
  ~ProtocolDatabase();
  ProtocolDatabase(const ProtocolDatabase&) = delete;
  ProtocolDatabase& operator=(const ProtocolDatabase&) = delete;

  // A new handle with no protocol yet (the simulator's own devices and images); it counts as a
  // live handle until a protocol installed on it is removed again as its last.
  EFI_HANDLE CreateHandle();
  bool IsHandle(EFI_HANDLE handle) const;

  EFI_STATUS InstallProtocolInterface(EFI_HANDLE* handle, const EFI_GUID* protocol, EFI_INTERFACE_TYPE interfaceType,
                                      void* interface);
  // All or nothing: when one pair fails, the pairs installed before it are removed again (and a
  // handle created for the call is gone). A device path already present on a handle gives
  // EFI_ALREADY_STARTED.
  EFI_STATUS InstallMultipleProtocolInterfaces(EFI_HANDLE* handle, std::span<const ProtocolInterface> pairs);
  EFI_STATUS UninstallMultipleProtocolInterfaces(EFI_HANDLE handle, std::span<const ProtocolInterface> pairs);
  EFI_STATUS ReinstallProtocolInterface(EFI_HANDLE handle, const EFI_GUID* protocol, void* oldInterface,
                                        void* newInterface);
  EFI_STATUS UninstallProtocolInterface(EFI_HANDLE handle, const EFI_GUID* protocol, void* interface);
  EFI_STATUS HandleProtocol(EFI_HANDLE handle, const EFI_GUID* protocol, void** interface) const;
  EFI_STATUS OpenProtocol(EFI_HANDLE handle, const EFI_GUID* protocol, void** interface, EFI_HANDLE agentHandle,
                          EFI_HANDLE controllerHandle, UINT32 attributes) const;
  EFI_STATUS CloseProtocol(EFI_HANDLE handle, const EFI_GUID* protocol, EFI_HANDLE agentHandle,
                           EFI_HANDLE controllerHandle) const;
  // The buffer is pool memory owned by the caller; the GUID pointers stay valid while the
  // protocols stay installed.
  EFI_STATUS ProtocolsPerHandle(Pool& pool, EFI_HANDLE handle, EFI_GUID*** protocolBuffer,
                                UINTN* protocolBufferCount) const;
  EFI_STATUS RegisterProtocolNotify(const EFI_GUID* protocol, EFI_EVENT event, void** registration);
  EFI_STATUS LocateHandle(EFI_LOCATE_SEARCH_TYPE searchType, const EFI_GUID* protocol, void* searchKey,
                          UINTN* bufferSize, EFI_HANDLE* buffer);
  // The buffer is pool memory owned by the caller.
  EFI_STATUS LocateHandleBuffer(Pool& pool, EFI_LOCATE_SEARCH_TYPE searchType, const EFI_GUID* protocol,
                                void* searchKey, UINTN* noHandles, EFI_HANDLE** buffer);
  EFI_STATUS LocateProtocol(const EFI_GUID* protocol, void* registration, void** interface);
  // The handle carrying the protocol whose device path is the longest node-by-node prefix of
  // *devicePath's first instance; *devicePath then points at the rest of the path.
  EFI_STATUS LocateDevicePath(const EFI_GUID* protocol, EFI_DEVICE_PATH_PROTOCOL** devicePath,
                              EFI_HANDLE* device) const;

  // Live handles carrying the protocol, in installation order.
  std::vector<EFI_HANDLE> HandlesWith(const EFI_GUID& protocol) const;
  // Live handles in creation order.
  std::vector<EFI_HANDLE> AllHandles() const;
  // The interface, or null when the handle does not carry the protocol.
  void* Find(EFI_HANDLE handle, const EFI_GUID& protocol) const;
  // "handle N" (N counts from 1 in creation order), followed by the handle's own text when the
  // describer gives one ("handle 4 Fv(...)").
  std::string HandleName(EFI_HANDLE handle) const;

  // Names the installing image in log entries; by default "firmware core" or the handle name.
  void SetOwnerNamer(std::function<std::string(EFI_HANDLE)> namer) { namer_ = std::move(namer); }
  // Gives a handle's own text in log entries, such as the device path of a handle the platform
  // made; empty for none.
  void SetHandleDescriber(std::function<std::string(EFI_HANDLE)> describer) { describer_ = std::move(describer); }

 private:
  struct Interface;
  struct Handle;
  struct Registration;

  Handle* Lookup(EFI_HANDLE handle) const;
  Interface* FindOn(const Handle& h, const EFI_GUID& protocol) const;
  EFI_STATUS Install(EFI_HANDLE* handle, const EFI_GUID* protocol, void* interface, bool notify);
  EFI_STATUS Uninstall(Handle& h, const EFI_GUID& protocol, void* interface);
  void NotifyInstalled(Handle& h, Interface& i);
  Registration* LookupRegistration(void* key) const;
  bool RegistrationLive(const Registration& r) const;
  EFI_STATUS Search(EFI_LOCATE_SEARCH_TYPE searchType, const EFI_GUID* protocol, void* searchKey,
                    std::vector<EFI_HANDLE>& out) const;
  bool DevicePathPresent(const EFI_DEVICE_PATH_PROTOCOL* path) const;
  void Log(std::string_view action, const EFI_GUID& protocol, const Handle& h) const;
  std::string OwnerName(EFI_HANDLE owner) const;

  EventSystem& events_;
  BootLog* log_;
  std::vector<std::unique_ptr<Handle>> handles_;  // every handle ever created, in creation order
  std::map<const void*, Handle*> byHandle_;
  std::vector<std::unique_ptr<Registration>> registrations_;
  std::map<const void*, Registration*> byRegistration_;
  UINT64 nextInstallSequence_ = 1;
  std::function<std::string(EFI_HANDLE)> namer_;
  std::function<std::string(EFI_HANDLE)> describer_;
};

}  // namespace sim
