#include "sim/services/protocol_database.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>

#include "sim/core/boot.h"
#include "sim/core/boot_log.h"
#include "sim/services/device_path_walk.h"
#include "sim/services/event_system.h"
#include "sim/services/guid_names.h"
#include "sim/services/pool.h"
#include "uefi/guids.h"
#include "uefi/protocols/device_path.h"

namespace sim {

struct ProtocolDatabase::Interface {
  EFI_GUID protocol;
  void* interface = nullptr;
  UINT64 installSequence = 0;  // orders handles within a protocol; kept by a reinstall
};

struct ProtocolDatabase::Handle {
  UINT64 number = 0;
  bool live = true;
  std::vector<std::unique_ptr<Interface>> interfaces;  // in installation order
};

struct ProtocolDatabase::Registration {
  EFI_GUID protocol;
  EFI_EVENT event = nullptr;
  // Installations not yet returned: the handle and the interface record installed.
  std::deque<std::pair<Handle*, const Interface*>> queue;
};

namespace {

EFI_HANDLE CurrentImage() { return HasActiveBoot() ? ActiveBoot().currentImage : nullptr; }

// True when every node of `prefix` equals the node at the same position of `path`.
bool IsNodePrefix(const DevicePathWalk& prefix, const DevicePathWalk& path) {
  if (prefix.nodes.size() > path.nodes.size()) return false;
  for (size_t i = 0; i < prefix.nodes.size(); ++i) {
    const auto& p = prefix.nodes[i];
    const auto& n = path.nodes[i];
    if (p.length != n.length || std::memcmp(p.bytes, n.bytes, p.length) != 0) return false;
  }
  return true;
}

bool SameNodes(const DevicePathWalk& a, const DevicePathWalk& b) {
  return a.nodes.size() == b.nodes.size() && IsNodePrefix(a, b);
}

}  // namespace

ProtocolDatabase::ProtocolDatabase(EventSystem& events, BootLog* log) : events_(events), log_(log) {}
ProtocolDatabase::~ProtocolDatabase() = default;

EFI_HANDLE ProtocolDatabase::CreateHandle() {
  auto h = std::make_unique<Handle>();
  h->number = handles_.size() + 1;
  Handle* raw = h.get();
  handles_.push_back(std::move(h));
  byHandle_[raw] = raw;
  return raw;
}

ProtocolDatabase::Handle* ProtocolDatabase::Lookup(EFI_HANDLE handle) const {
  auto it = byHandle_.find(handle);
  if (it == byHandle_.end() || !it->second->live) return nullptr;
  return it->second;
}

bool ProtocolDatabase::IsHandle(EFI_HANDLE handle) const { return Lookup(handle) != nullptr; }

ProtocolDatabase::Interface* ProtocolDatabase::FindOn(const Handle& h, const EFI_GUID& protocol) const {
  for (const auto& i : h.interfaces)
    if (GuidEquals(i->protocol, protocol)) return i.get();
  return nullptr;
}

void* ProtocolDatabase::Find(EFI_HANDLE handle, const EFI_GUID& protocol) const {
  Handle* h = Lookup(handle);
  if (h == nullptr) return nullptr;
  Interface* i = FindOn(*h, protocol);
  return i == nullptr ? nullptr : i->interface;
}

std::string ProtocolDatabase::HandleName(EFI_HANDLE handle) const {
  auto it = byHandle_.find(handle);
  if (it == byHandle_.end()) return "unknown handle";
  std::string name = "handle " + std::to_string(it->second->number);
  if (describer_) {
    const std::string text = describer_(handle);
    if (!text.empty()) name += " " + text;
  }
  return name;
}

std::string ProtocolDatabase::OwnerName(EFI_HANDLE owner) const {
  if (namer_) return namer_(owner);
  if (owner == nullptr) return "firmware core";
  return HandleName(owner);
}

void ProtocolDatabase::Log(std::string_view action, const EFI_GUID& protocol, const Handle& h) const {
  if (log_ == nullptr) return;
  log_->Add(log_category::kProtocol, std::string(action) + " " + GuidName(protocol) + " on " +
                                         HandleName(const_cast<Handle*>(&h)) + " by " + OwnerName(CurrentImage()));
}

bool ProtocolDatabase::RegistrationLive(const Registration& r) const { return events_.IsEvent(r.event); }

void ProtocolDatabase::NotifyInstalled(Handle& h, Interface& i) {
  std::vector<EFI_EVENT> toSignal;
  for (const auto& r : registrations_) {
    if (!RegistrationLive(*r) || !GuidEquals(r->protocol, i.protocol)) continue;
    r->queue.emplace_back(&h, &i);
    toSignal.push_back(r->event);
  }
  // Queued first, signalled after: a notification that runs at once already finds every
  // registration's queue up to date.
  for (EFI_EVENT e : toSignal) events_.SignalEvent(e);
}

EFI_STATUS ProtocolDatabase::Install(EFI_HANDLE* handle, const EFI_GUID* protocol, void* interface, bool notify) {
  if (handle == nullptr || protocol == nullptr) return EFI_INVALID_PARAMETER;
  Handle* h = nullptr;
  if (*handle != nullptr) {
    h = Lookup(*handle);
    if (h == nullptr) return EFI_INVALID_PARAMETER;
    if (FindOn(*h, *protocol) != nullptr) return EFI_INVALID_PARAMETER;
  } else {
    h = static_cast<Handle*>(CreateHandle());
  }
  auto record = std::make_unique<Interface>();
  record->protocol = *protocol;
  record->interface = interface;
  record->installSequence = nextInstallSequence_++;
  Interface* raw = record.get();
  h->interfaces.push_back(std::move(record));
  *handle = h;
  Log("install", *protocol, *h);
  if (notify) NotifyInstalled(*h, *raw);
  return EFI_SUCCESS;
}

EFI_STATUS ProtocolDatabase::InstallProtocolInterface(EFI_HANDLE* handle, const EFI_GUID* protocol,
                                                      EFI_INTERFACE_TYPE interfaceType, void* interface) {
  if (interfaceType != EFI_NATIVE_INTERFACE) return EFI_INVALID_PARAMETER;
  return Install(handle, protocol, interface, true);
}

bool ProtocolDatabase::DevicePathPresent(const EFI_DEVICE_PATH_PROTOCOL* path) const {
  const DevicePathWalk wanted = WalkFirstInstance(path);
  for (const auto& h : handles_) {
    if (!h->live) continue;
    const Interface* dp = FindOn(*h, EFI_DEVICE_PATH_PROTOCOL_GUID);
    if (dp == nullptr || dp->interface == nullptr) continue;
    if (SameNodes(WalkFirstInstance(static_cast<const EFI_DEVICE_PATH_PROTOCOL*>(dp->interface)), wanted)) return true;
  }
  return false;
}

EFI_STATUS ProtocolDatabase::InstallMultipleProtocolInterfaces(EFI_HANDLE* handle,
                                                               std::span<const ProtocolInterface> pairs) {
  if (handle == nullptr) return EFI_INVALID_PARAMETER;
  for (const ProtocolInterface& p : pairs) {
    if (p.protocol == nullptr) return EFI_INVALID_PARAMETER;
    if (GuidEquals(*p.protocol, EFI_DEVICE_PATH_PROTOCOL_GUID) && p.interface != nullptr &&
        DevicePathPresent(static_cast<const EFI_DEVICE_PATH_PROTOCOL*>(p.interface)))
      return EFI_ALREADY_STARTED;
  }
  // Notifications wait until every pair is in (or the call is undone).
  const EFI_TPL old = events_.RaiseTPL(TPL_NOTIFY);
  const EFI_HANDLE original = *handle;
  EFI_HANDLE target = original;
  EFI_STATUS status = EFI_SUCCESS;
  size_t installed = 0;
  for (; installed < pairs.size(); ++installed) {
    status = Install(&target, pairs[installed].protocol, pairs[installed].interface, true);
    if (EFI_ERROR(status)) break;
  }
  if (EFI_ERROR(status)) {
    Handle* h = Lookup(target);
    for (size_t i = installed; i-- > 0;)
      if (h != nullptr) Uninstall(*h, *pairs[i].protocol, pairs[i].interface);
    *handle = original;
  } else {
    *handle = target;
  }
  events_.RestoreTPL(old);
  return status;
}

EFI_STATUS ProtocolDatabase::UninstallMultipleProtocolInterfaces(EFI_HANDLE handle,
                                                                 std::span<const ProtocolInterface> pairs) {
  Handle* h = Lookup(handle);
  if (h == nullptr) return EFI_INVALID_PARAMETER;
  for (const ProtocolInterface& p : pairs)
    if (p.protocol == nullptr) return EFI_INVALID_PARAMETER;
  // Checked first, so that a failure removes nothing (and the handle does not vanish halfway).
  for (size_t i = 0; i < pairs.size(); ++i) {
    const Interface* rec = FindOn(*h, *pairs[i].protocol);
    if (rec == nullptr || rec->interface != pairs[i].interface) return EFI_INVALID_PARAMETER;
    for (size_t j = 0; j < i; ++j)
      if (GuidEquals(*pairs[j].protocol, *pairs[i].protocol)) return EFI_INVALID_PARAMETER;
  }
  for (const ProtocolInterface& p : pairs) Uninstall(*h, *p.protocol, p.interface);
  return EFI_SUCCESS;
}

EFI_STATUS ProtocolDatabase::Uninstall(Handle& h, const EFI_GUID& protocol, void* interface) {
  auto it = std::find_if(h.interfaces.begin(), h.interfaces.end(),
                         [&](const auto& i) { return GuidEquals(i->protocol, protocol); });
  if (it == h.interfaces.end() || (*it)->interface != interface) return EFI_NOT_FOUND;
  const Interface* gone = it->get();
  // An installation not yet returned to a registration goes with the interface.
  for (const auto& r : registrations_) {
    auto& q = r->queue;
    q.erase(std::remove_if(q.begin(), q.end(), [&](const auto& entry) { return entry.second == gone; }), q.end());
  }
  Log("uninstall", protocol, h);
  h.interfaces.erase(it);
  if (h.interfaces.empty()) h.live = false;
  return EFI_SUCCESS;
}

EFI_STATUS ProtocolDatabase::UninstallProtocolInterface(EFI_HANDLE handle, const EFI_GUID* protocol,
                                                        void* interface) {
  if (protocol == nullptr) return EFI_INVALID_PARAMETER;
  Handle* h = Lookup(handle);
  if (h == nullptr) return EFI_INVALID_PARAMETER;
  return Uninstall(*h, *protocol, interface);
}

EFI_STATUS ProtocolDatabase::ReinstallProtocolInterface(EFI_HANDLE handle, const EFI_GUID* protocol,
                                                        void* oldInterface, void* newInterface) {
  if (protocol == nullptr) return EFI_INVALID_PARAMETER;
  Handle* h = Lookup(handle);
  if (h == nullptr) return EFI_INVALID_PARAMETER;
  Interface* rec = FindOn(*h, *protocol);
  if (rec == nullptr || rec->interface != oldInterface) return EFI_NOT_FOUND;
  rec->interface = newInterface;
  Log("reinstall", *protocol, *h);
  NotifyInstalled(*h, *rec);
  return EFI_SUCCESS;
}

EFI_STATUS ProtocolDatabase::HandleProtocol(EFI_HANDLE handle, const EFI_GUID* protocol, void** interface) const {
  if (protocol == nullptr || interface == nullptr) return EFI_INVALID_PARAMETER;
  *interface = nullptr;
  Handle* h = Lookup(handle);
  if (h == nullptr) return EFI_INVALID_PARAMETER;
  Interface* rec = FindOn(*h, *protocol);
  if (rec == nullptr) return EFI_UNSUPPORTED;
  *interface = rec->interface;
  return EFI_SUCCESS;
}

EFI_STATUS ProtocolDatabase::OpenProtocol(EFI_HANDLE handle, const EFI_GUID* protocol, void** interface,
                                          EFI_HANDLE agentHandle, EFI_HANDLE controllerHandle,
                                          UINT32 attributes) const {
  if (protocol == nullptr) return EFI_INVALID_PARAMETER;
  switch (attributes) {
    case EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL:
    case EFI_OPEN_PROTOCOL_GET_PROTOCOL:
    case EFI_OPEN_PROTOCOL_TEST_PROTOCOL:
      break;
    case EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER:
    case EFI_OPEN_PROTOCOL_BY_DRIVER:
    case EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE:
    case EFI_OPEN_PROTOCOL_EXCLUSIVE:
      // Opens are not tracked, so these behave as GET_PROTOCOL once their handles check out.
      if (Lookup(agentHandle) == nullptr) return EFI_INVALID_PARAMETER;
      if (attributes != EFI_OPEN_PROTOCOL_EXCLUSIVE && Lookup(controllerHandle) == nullptr)
        return EFI_INVALID_PARAMETER;
      break;
    default:
      return EFI_INVALID_PARAMETER;
  }
  const bool test = attributes == EFI_OPEN_PROTOCOL_TEST_PROTOCOL;
  if (!test && interface == nullptr) return EFI_INVALID_PARAMETER;
  Handle* h = Lookup(handle);
  if (h == nullptr) return EFI_INVALID_PARAMETER;
  Interface* rec = FindOn(*h, *protocol);
  if (!test) *interface = rec == nullptr ? nullptr : rec->interface;
  return rec == nullptr ? EFI_UNSUPPORTED : EFI_SUCCESS;
}

EFI_STATUS ProtocolDatabase::CloseProtocol(EFI_HANDLE handle, const EFI_GUID* protocol, EFI_HANDLE agentHandle,
                                           EFI_HANDLE controllerHandle) const {
  if (protocol == nullptr) return EFI_INVALID_PARAMETER;
  Handle* h = Lookup(handle);
  if (h == nullptr || Lookup(agentHandle) == nullptr) return EFI_INVALID_PARAMETER;
  if (controllerHandle != nullptr && Lookup(controllerHandle) == nullptr) return EFI_INVALID_PARAMETER;
  return FindOn(*h, *protocol) == nullptr ? EFI_NOT_FOUND : EFI_SUCCESS;
}

EFI_STATUS ProtocolDatabase::ProtocolsPerHandle(Pool& pool, EFI_HANDLE handle, EFI_GUID*** protocolBuffer,
                                                UINTN* protocolBufferCount) const {
  if (protocolBuffer == nullptr || protocolBufferCount == nullptr) return EFI_INVALID_PARAMETER;
  Handle* h = Lookup(handle);
  if (h == nullptr) return EFI_INVALID_PARAMETER;
  void* buffer = nullptr;
  EFI_STATUS status = pool.AllocatePool(EfiBootServicesData, h->interfaces.size() * sizeof(EFI_GUID*), &buffer);
  if (EFI_ERROR(status)) return EFI_OUT_OF_RESOURCES;
  auto** out = static_cast<EFI_GUID**>(buffer);
  for (size_t i = 0; i < h->interfaces.size(); ++i) out[i] = &h->interfaces[i]->protocol;
  *protocolBuffer = out;
  *protocolBufferCount = h->interfaces.size();
  return EFI_SUCCESS;
}

EFI_STATUS ProtocolDatabase::RegisterProtocolNotify(const EFI_GUID* protocol, EFI_EVENT event, void** registration) {
  if (protocol == nullptr || registration == nullptr || !events_.IsEvent(event)) return EFI_INVALID_PARAMETER;
  auto r = std::make_unique<Registration>();
  r->protocol = *protocol;
  r->event = event;
  // Seeded with the installations already present, in installation order.
  std::vector<std::pair<Handle*, const Interface*>> present;
  for (const auto& h : handles_) {
    if (!h->live) continue;
    if (const Interface* i = FindOn(*h, *protocol)) present.emplace_back(h.get(), i);
  }
  std::sort(present.begin(), present.end(),
            [](const auto& a, const auto& b) { return a.second->installSequence < b.second->installSequence; });
  r->queue.assign(present.begin(), present.end());
  *registration = r.get();
  byRegistration_[r.get()] = r.get();
  registrations_.push_back(std::move(r));
  return EFI_SUCCESS;
}

ProtocolDatabase::Registration* ProtocolDatabase::LookupRegistration(void* key) const {
  auto it = byRegistration_.find(key);
  return it == byRegistration_.end() ? nullptr : it->second;
}

std::vector<EFI_HANDLE> ProtocolDatabase::HandlesWith(const EFI_GUID& protocol) const {
  std::vector<std::pair<UINT64, EFI_HANDLE>> found;
  for (const auto& h : handles_) {
    if (!h->live) continue;
    if (const Interface* i = FindOn(*h, protocol)) found.emplace_back(i->installSequence, h.get());
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<EFI_HANDLE> out;
  for (const auto& f : found) out.push_back(f.second);
  return out;
}

std::vector<EFI_HANDLE> ProtocolDatabase::AllHandles() const {
  std::vector<EFI_HANDLE> out;
  for (const auto& h : handles_)
    if (h->live && !h->interfaces.empty()) out.push_back(h.get());
  return out;
}

// The handles a search finds; ByRegisterNotify peeks at the next installation without taking it.
EFI_STATUS ProtocolDatabase::Search(EFI_LOCATE_SEARCH_TYPE searchType, const EFI_GUID* protocol, void* searchKey,
                                    std::vector<EFI_HANDLE>& out) const {
  out.clear();
  switch (searchType) {
    case ::AllHandles:
      out = AllHandles();
      break;
    case ByProtocol:
      if (protocol == nullptr) return EFI_INVALID_PARAMETER;
      out = HandlesWith(*protocol);
      break;
    case ByRegisterNotify: {
      Registration* r = LookupRegistration(searchKey);
      if (r == nullptr) return EFI_INVALID_PARAMETER;
      if (RegistrationLive(*r) && !r->queue.empty()) out.push_back(r->queue.front().first);
      break;
    }
    default:
      return EFI_INVALID_PARAMETER;
  }
  return out.empty() ? EFI_NOT_FOUND : EFI_SUCCESS;
}

EFI_STATUS ProtocolDatabase::LocateHandle(EFI_LOCATE_SEARCH_TYPE searchType, const EFI_GUID* protocol,
                                          void* searchKey, UINTN* bufferSize, EFI_HANDLE* buffer) {
  if (bufferSize == nullptr) return EFI_INVALID_PARAMETER;
  std::vector<EFI_HANDLE> found;
  EFI_STATUS status = Search(searchType, protocol, searchKey, found);
  if (status == EFI_NOT_FOUND) *bufferSize = 0;
  if (EFI_ERROR(status)) return status;
  const UINTN needed = found.size() * sizeof(EFI_HANDLE);
  if (*bufferSize < needed) {
    *bufferSize = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (buffer == nullptr) return EFI_INVALID_PARAMETER;
  std::copy(found.begin(), found.end(), buffer);
  *bufferSize = needed;
  if (searchType == ByRegisterNotify) LookupRegistration(searchKey)->queue.pop_front();
  return EFI_SUCCESS;
}

EFI_STATUS ProtocolDatabase::LocateHandleBuffer(Pool& pool, EFI_LOCATE_SEARCH_TYPE searchType,
                                                const EFI_GUID* protocol, void* searchKey, UINTN* noHandles,
                                                EFI_HANDLE** buffer) {
  if (noHandles == nullptr || buffer == nullptr) return EFI_INVALID_PARAMETER;
  *noHandles = 0;
  *buffer = nullptr;
  std::vector<EFI_HANDLE> found;
  EFI_STATUS status = Search(searchType, protocol, searchKey, found);
  if (EFI_ERROR(status)) return status;
  void* memory = nullptr;
  if (EFI_ERROR(pool.AllocatePool(EfiBootServicesData, found.size() * sizeof(EFI_HANDLE), &memory)))
    return EFI_OUT_OF_RESOURCES;
  auto* out = static_cast<EFI_HANDLE*>(memory);
  std::copy(found.begin(), found.end(), out);
  if (searchType == ByRegisterNotify) LookupRegistration(searchKey)->queue.pop_front();
  *buffer = out;
  *noHandles = found.size();
  return EFI_SUCCESS;
}

EFI_STATUS ProtocolDatabase::LocateProtocol(const EFI_GUID* protocol, void* registration, void** interface) {
  if (protocol == nullptr || interface == nullptr) return EFI_INVALID_PARAMETER;
  *interface = nullptr;
  if (registration != nullptr) {
    Registration* r = LookupRegistration(registration);
    if (r == nullptr || !RegistrationLive(*r) || !GuidEquals(r->protocol, *protocol)) return EFI_NOT_FOUND;
    if (r->queue.empty()) return EFI_NOT_FOUND;
    // Entries leave the queue when their interface is uninstalled, so the front is installed.
    *interface = r->queue.front().second->interface;
    r->queue.pop_front();
    return EFI_SUCCESS;
  }
  std::vector<EFI_HANDLE> found = HandlesWith(*protocol);
  if (found.empty()) return EFI_NOT_FOUND;
  *interface = Find(found.front(), *protocol);
  return EFI_SUCCESS;
}

EFI_STATUS ProtocolDatabase::LocateDevicePath(const EFI_GUID* protocol, EFI_DEVICE_PATH_PROTOCOL** devicePath,
                                              EFI_HANDLE* device) const {
  if (protocol == nullptr || devicePath == nullptr || *devicePath == nullptr) return EFI_INVALID_PARAMETER;
  const DevicePathWalk wanted = WalkFirstInstance(*devicePath);
  EFI_HANDLE best = nullptr;
  size_t bestNodes = 0;
  size_t bestBytes = 0;
  for (EFI_HANDLE candidate : HandlesWith(*protocol)) {
    const void* dp = Find(candidate, EFI_DEVICE_PATH_PROTOCOL_GUID);
    if (dp == nullptr) continue;
    const DevicePathWalk own = WalkFirstInstance(static_cast<const EFI_DEVICE_PATH_PROTOCOL*>(dp));
    if (!own.complete || !IsNodePrefix(own, wanted)) continue;
    // The first handle wins a tie.
    if (best == nullptr || own.nodes.size() > bestNodes) {
      best = candidate;
      bestNodes = own.nodes.size();
      bestBytes = own.endOffset;
    }
  }
  if (best == nullptr) return EFI_NOT_FOUND;
  if (device == nullptr) return EFI_INVALID_PARAMETER;
  *device = best;
  *devicePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(reinterpret_cast<UINT8*>(*devicePath) + bestBytes);
  return EFI_SUCCESS;
}

}  // namespace sim
