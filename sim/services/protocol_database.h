// The handle and protocol database of one boot. Handles are opaque, distinct and never reused
// within the boot (a handle whose last protocol is removed is only marked gone). Each
// RegisterProtocolNotify registration keeps a queue of installations: it starts with every
// handle already carrying the protocol, every later install or reinstall appends its handle, and
// LocateHandle (ByRegisterNotify) and LocateProtocol with the registration take one per call.
//
// OpenProtocol records who opened an interface (agent, controller, attributes, open count) and
// enforces the BY_DRIVER and EXCLUSIVE rules. There is no driver model here: nothing is ever
// disconnected, so an open that would need a disconnect (EXCLUSIVE over BY_DRIVER) is denied,
// and an interface held open BY_DRIVER, EXCLUSIVE or BY_CHILD_CONTROLLER cannot be uninstalled or
// reinstalled (EFI_ACCESS_DENIED). The other opens go with the interface.
//
// A change either happens whole or not at all: what can fail (a host allocation) is done before
// the first change, so a service that answers EFI_OUT_OF_RESOURCES has changed nothing.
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
  // All or nothing; a pair that is not installed, or is held open, gives EFI_INVALID_PARAMETER.
  EFI_STATUS UninstallMultipleProtocolInterfaces(EFI_HANDLE handle, std::span<const ProtocolInterface> pairs);
  EFI_STATUS ReinstallProtocolInterface(EFI_HANDLE handle, const EFI_GUID* protocol, void* oldInterface,
                                        void* newInterface);
  EFI_STATUS UninstallProtocolInterface(EFI_HANDLE handle, const EFI_GUID* protocol, void* interface);
  EFI_STATUS HandleProtocol(EFI_HANDLE handle, const EFI_GUID* protocol, void** interface) const;
  EFI_STATUS OpenProtocol(EFI_HANDLE handle, const EFI_GUID* protocol, void** interface, EFI_HANDLE agentHandle,
                          EFI_HANDLE controllerHandle, UINT32 attributes);
  // Removes every open of the interface by the agent for the controller.
  EFI_STATUS CloseProtocol(EFI_HANDLE handle, const EFI_GUID* protocol, EFI_HANDLE agentHandle,
                           EFI_HANDLE controllerHandle);
  // The opens of the interface in the order they were made; the buffer is pool memory owned by
  // the caller (also when it holds no entry).
  EFI_STATUS OpenProtocolInformation(Pool& pool, EFI_HANDLE handle, const EFI_GUID* protocol,
                                     EFI_OPEN_PROTOCOL_INFORMATION_ENTRY** entryBuffer, UINTN* entryCount) const;
  // The buffer is pool memory owned by the caller; the GUID pointers stay valid while the
  // protocols stay installed.
  EFI_STATUS ProtocolsPerHandle(Pool& pool, EFI_HANDLE handle, EFI_GUID*** protocolBuffer,
                                UINTN* protocolBufferCount) const;
  EFI_STATUS RegisterProtocolNotify(const EFI_GUID* protocol, EFI_EVENT event, void** registration);
  EFI_STATUS LocateHandle(EFI_LOCATE_SEARCH_TYPE searchType, const EFI_GUID* protocol, void* searchKey,
                          UINTN* bufferSize, EFI_HANDLE* buffer);
  // The buffer is pool memory owned by the caller. A registration's next handle is taken only
  // when the buffer could be made.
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
  // The handles a registration has still to return, in order; empty for a registration that is
  // unknown or whose event is closed.
  std::vector<EFI_HANDLE> PendingHandles(void* registration) const;

  // "handle N" (N counts from 1 in creation order), with the image's name when the handle is an
  // image's: "handle 5 (ProbeDriver)".
  std::string HandleName(EFI_HANDLE handle) const;
  // Who acted: the image's name, "firmware core" for a null handle, else the handle's name.
  std::string ActorName(EFI_HANDLE handle) const;
  // Names the image whose handle it is; returns empty for a handle that is no image's.
  void SetImageNamer(std::function<std::string(EFI_HANDLE)> namer) { imageNamer_ = std::move(namer); }
  // Gives a handle's own text in log entries, such as the device path of a handle the platform
  // made ("handle 4 Fv(...)"); empty for none.
  void SetHandleDescriber(std::function<std::string(EFI_HANDLE)> describer) { describer_ = std::move(describer); }

 private:
  struct OpenRecord;
  struct Interface;
  struct Handle;
  struct Registration;

  Handle* Lookup(EFI_HANDLE handle) const;
  Interface* FindOn(const Handle& h, const EFI_GUID& protocol) const;
  EFI_STATUS Install(EFI_HANDLE* handle, const EFI_GUID* protocol, void* interface);
  EFI_STATUS Uninstall(Handle& h, const EFI_GUID& protocol, void* interface);
  void Remove(Handle& h, const Interface& gone);
  // The live registrations for the protocol, each with room for one more queued installation.
  std::vector<Registration*> PrepareNotify(const EFI_GUID& protocol);
  void Notify(std::span<Registration* const> registrations, Handle& h, const Interface& i);
  Registration* LookupRegistration(void* key) const;
  bool RegistrationLive(const Registration& r) const;
  EFI_STATUS Search(EFI_LOCATE_SEARCH_TYPE searchType, const EFI_GUID* protocol, void* searchKey,
                    std::vector<EFI_HANDLE>& out) const;
  bool DevicePathPresent(const EFI_DEVICE_PATH_PROTOCOL* path) const;
  void Log(std::string_view action, const EFI_GUID& protocol, const Handle& h, std::string_view why = {}) const;

  EventSystem& events_;
  BootLog* log_;
  std::vector<std::unique_ptr<Handle>> handles_;  // every handle ever created, in creation order
  std::map<const void*, Handle*> byHandle_;
  std::vector<std::unique_ptr<Registration>> registrations_;
  std::map<const void*, Registration*> byRegistration_;
  UINT64 nextInstallSequence_ = 1;
  std::function<std::string(EFI_HANDLE)> imageNamer_;
  std::function<std::string(EFI_HANDLE)> describer_;
};

}  // namespace sim
