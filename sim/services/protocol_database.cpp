/*
 * Keeps the handles of a simulated boot, the interfaces installed on them, the opens recorded on
 * each interface, and the registrations that wait for new installations. An EFI_HANDLE is the
 * address of its Handle and is looked up in byHandle_ before it is used; a registration key works
 * the same way through byRegistration_. Installing first makes room in every matching
 * registration's queue, then commits the interface, queues it and signals the events;
 * LocateHandle, LocateHandleBuffer and LocateProtocol take entries out again. The queues hold
 * plain pointers to interfaces, so each removal must go through Remove, which clears them from the
 * queues first.
 */
#include "sim/services/protocol_database.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "sim/core/boot.h"
#include "sim/core/boot_log.h"
#include "sim/services/device_path_walk.h"
#include "sim/services/event_system.h"
#include "sim/services/guid_names.h"
#include "sim/services/log_record.h"
#include "sim/services/pool.h"
#include "sim/services/reserve_one_more.h"
#include "uefi/guids.h"
#include "uefi/protocols/device_path.h"

namespace sim {

// One record stands for all opens with the same agent, controller and attributes; openCount says
// how many there were.
struct ProtocolDatabase::OpenRecord {
  EFI_HANDLE agent = nullptr;
  EFI_HANDLE controller = nullptr;
  UINT32 attributes = 0;
  UINT32 openCount = 0;
};

// Handles own these through unique_ptr, so the address stays fixed while the list grows.
// Registration queues and the GUID pointers given out by ProtocolsPerHandle rely on that.
struct ProtocolDatabase::Interface {
  EFI_GUID protocol;
  void* interface = nullptr;
  UINT64 installSequence = 0;    // orders handles within a protocol; kept by a reinstall
  std::vector<OpenRecord> opens;  // in the order they were made
};

// Its address is the EFI_HANDLE callers hold. A handle that loses its last interface is marked not
// live but stays allocated, so its address cannot come back as a different handle and a stale
// value keeps failing Lookup.
struct ProtocolDatabase::Handle {
  UINT64 number = 0;
  bool live = true;
  std::vector<std::unique_ptr<Interface>> interfaces;  // in installation order
};

// Its address is the key returned by RegisterProtocolNotify. Entries before head have been taken
// and must not be read, since their interfaces may be gone.
struct ProtocolDatabase::Registration {
  struct Entry {
    Handle* handle;
    const Interface* interface;
  };
  EFI_GUID protocol;
  EFI_EVENT event = nullptr;
  // Installations not yet returned: queue[head] onwards. A vector, so that room for the next
  // one can be made before an installation is committed.
  std::vector<Entry> queue;
  size_t head = 0;

  bool Empty() const { return head == queue.size(); }
  const Entry& Front() const { return queue[head]; }
  void PopFront() {
    // The queue must not be empty on entry. Taken entries stay in place until the queue runs out
    // or 64 have gone, which avoids shifting the rest on each call: with 100 entries, 63 calls
    // only move head, and the 64th erases 64 and leaves 36.
    if (++head < queue.size() && head < 64) return;
    // Drop what was taken (erasing allocates nothing).
    queue.erase(queue.begin(), queue.begin() + static_cast<ptrdiff_t>(head));
    head = 0;
  }
  void Drop(const Interface* gone) {
    // The search starts at head: removing entries before it would shift the rest and make head
    // skip entries not yet returned.
    queue.erase(std::remove_if(queue.begin() + static_cast<ptrdiff_t>(head), queue.end(),
                               [&](const Entry& e) { return e.interface == gone; }),
                queue.end());
  }
};

namespace {

constexpr UINT32 kByDriverExclusive = EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE;

EFI_HANDLE CurrentImage() { return HasActiveBoot() ? ActiveBoot().currentImage : nullptr; }

// Opens that keep an interface in use: only a driver-model disconnect would end them.
bool HoldsInterface(UINT32 attributes) {
  // Opens by handle protocol, get protocol and test protocol do not count; they never block an
  // uninstall and disappear with the interface.
  return (attributes & (EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE |
                        EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER)) != 0;
}

std::string AttributesName(UINT32 attributes) {
  switch (attributes) {
    case EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER:
      return "BY_CHILD_CONTROLLER";
    case EFI_OPEN_PROTOCOL_BY_DRIVER:
      return "BY_DRIVER";
    case EFI_OPEN_PROTOCOL_EXCLUSIVE:
      return "EXCLUSIVE";
    case kByDriverExclusive:
      return "BY_DRIVER|EXCLUSIVE";
    default:
      return "attributes " + std::to_string(attributes);
  }
}

// True when every node of `prefix` equals the node at the same position of `path`.
bool IsNodePrefix(const DevicePathWalk& prefix, const DevicePathWalk& path) {
  // A path with no nodes is a prefix of every path.
  if (prefix.nodes.size() > path.nodes.size()) return false;
  for (size_t i = 0; i < prefix.nodes.size(); ++i) {
    const auto& p = prefix.nodes[i];
    const auto& n = path.nodes[i];
    // Lengths are compared first, so memcmp reads no further than either node.
    if (p.length != n.length || std::memcmp(p.bytes, n.bytes, p.length) != 0) return false;
  }
  return true;
}

bool SameNodes(const DevicePathWalk& a, const DevicePathWalk& b) {
  // With equal node counts, being a prefix means being equal.
  return a.nodes.size() == b.nodes.size() && IsNodePrefix(a, b);
}

}  // namespace

ProtocolDatabase::ProtocolDatabase(EventSystem& events, BootLog* log) : events_(events), log_(log) {}
ProtocolDatabase::~ProtocolDatabase() = default;

// Makes a handle with no interfaces, which Lookup accepts at once but AllHandles leaves out until
// something is installed on it. Room in handles_ is made before the map entry: a failure after the
// emplace would leave byHandle_ pointing at a destroyed handle.
EFI_HANDLE ProtocolDatabase::CreateHandle() {
  auto h = std::make_unique<Handle>();
  Handle* raw = h.get();
  ReserveOneMore(handles_);
  byHandle_.emplace(raw, raw);  // the last step that can fail
  raw->number = handles_.size() + 1;
  handles_.push_back(std::move(h));
  return raw;
}

// The caller's value is only compared as a map key and never dereferenced, so any pointer may be
// passed.
ProtocolDatabase::Handle* ProtocolDatabase::Lookup(EFI_HANDLE handle) const {
  auto it = byHandle_.find(handle);
  if (it == byHandle_.end() || !it->second->live) return nullptr;
  return it->second;
}

bool ProtocolDatabase::IsHandle(EFI_HANDLE handle) const { return Lookup(handle) != nullptr; }

// At most one interface can match, because Install refuses a protocol the handle already has.
ProtocolDatabase::Interface* ProtocolDatabase::FindOn(const Handle& h, const EFI_GUID& protocol) const {
  for (const auto& i : h.interfaces)
    if (GuidEquals(i->protocol, protocol)) return i.get();
  return nullptr;
}

void* ProtocolDatabase::Find(EFI_HANDLE handle, const EFI_GUID& protocol) const {
  Handle* h = Lookup(handle);
  if (h == nullptr) return nullptr;
  Interface* i = FindOn(*h, protocol);
  // Null also results when the protocol is installed with a null interface pointer; a caller that
  // must tell the two apart needs FindOn.
  return i == nullptr ? nullptr : i->interface;
}

std::string ProtocolDatabase::HandleName(EFI_HANDLE handle) const {
  // Uses the map and not Lookup, so a handle that is no longer live still gets its number in
  // messages.
  auto it = byHandle_.find(handle);
  if (it == byHandle_.end()) return "unknown handle";
  std::string text = "handle " + std::to_string(it->second->number);
  if (imageNamer_) {
    if (std::string image = imageNamer_(handle); !image.empty()) text += " (" + image + ")";
  }
  if (describer_) {
    if (std::string own = describer_(handle); !own.empty()) text += " " + own;
  }
  return text;
}

std::string ProtocolDatabase::ActorName(EFI_HANDLE handle) const {
  if (handle == nullptr) return "firmware core";
  if (imageNamer_) {
    if (std::string image = imageNamer_(handle); !image.empty()) return image;
  }
  return HandleName(handle);
}

void ProtocolDatabase::Log(std::string_view action, const EFI_GUID& protocol, const Handle& h,
                           std::string_view why) const {
  AddRecord(log_, log_category::kProtocol, [&] {
    // The cast only turns the reference back into the handle value that the maps and namers take;
    // nothing is modified through it.
    EFI_HANDLE handle = const_cast<Handle*>(&h);
    std::string text = std::string(action) + " " + GuidName(protocol) + " on " + HandleName(handle) + " by " +
                       ActorName(CurrentImage());
    // A reason marks the action as refused, as in "uninstall ... on handle 3 by firmware core
    // refused: open BY_DRIVER by handle 5"; without one the action is logged as done.
    if (!why.empty()) text += std::string(" refused: ") + std::string(why);
    return LogLine{std::move(text), MakeFields(LogField{"protocol", GuidName(protocol)}, LogField{"handle", h.number})};
  });
}

bool ProtocolDatabase::RegistrationLive(const Registration& r) const { return events_.IsEvent(r.event); }

// Picks the registrations to notify and makes room for one entry in each queue, so that Notify can
// append after the change is committed. Registrations whose event is closed are skipped and their
// queues stop growing.
std::vector<ProtocolDatabase::Registration*> ProtocolDatabase::PrepareNotify(const EFI_GUID& protocol) {
  std::vector<Registration*> out;
  for (const auto& r : registrations_) {
    if (!RegistrationLive(*r) || !GuidEquals(r->protocol, protocol)) continue;
    ReserveOneMore(r->queue);
    out.push_back(r.get());
  }
  return out;
}

void ProtocolDatabase::Notify(std::span<Registration* const> registrations, Handle& h, const Interface& i) {
  for (Registration* r : registrations) r->queue.push_back({&h, &i});  // room made by PrepareNotify
  // Queued first, signalled after: a notification that runs at once already finds every
  // registration's queue up to date. A notification may close a later registration's event;
  // signalling a closed event does nothing.
  for (Registration* r : registrations) (void)events_.SignalEvent(r->event);
}

// A null *handle asks for a new handle. The new Handle belongs to fresh until the commit, so an
// early failure destroys it, and *handle is written only on success.
EFI_STATUS ProtocolDatabase::Install(EFI_HANDLE* handle, const EFI_GUID* protocol, void* interface) {
  if (handle == nullptr || protocol == nullptr) return EFI_INVALID_PARAMETER;
  Handle* h = nullptr;
  std::unique_ptr<Handle> fresh;
  if (*handle != nullptr) {
    h = Lookup(*handle);
    if (h == nullptr) return EFI_INVALID_PARAMETER;
    // One interface per protocol and handle: FindOn and the uninstall calls identify an interface
    // by its GUID alone and depend on this.
    if (FindOn(*h, *protocol) != nullptr) return EFI_INVALID_PARAMETER;
  } else {
    fresh = std::make_unique<Handle>();
    h = fresh.get();
  }
  // Everything that can fail comes before the first change.
  auto record = std::make_unique<Interface>();
  record->protocol = *protocol;
  record->interface = interface;
  ReserveOneMore(h->interfaces);
  const std::vector<Registration*> notified = PrepareNotify(*protocol);
  if (fresh) {
    ReserveOneMore(handles_);
    byHandle_.emplace(h, h);  // the last step that can fail
    h->number = handles_.size() + 1;
    handles_.push_back(std::move(fresh));
  }
  // Numbered only now, so a failed install uses no sequence number.
  record->installSequence = nextInstallSequence_++;
  Interface* raw = record.get();
  h->interfaces.push_back(std::move(record));
  *handle = h;
  // Logged, and *handle stored, before Notify, since a notification may run inside it and use the
  // database itself.
  Log("install", *protocol, *h);
  Notify(notified, *h, *raw);
  return EFI_SUCCESS;
}

EFI_STATUS ProtocolDatabase::InstallProtocolInterface(EFI_HANDLE* handle, const EFI_GUID* protocol,
                                                      EFI_INTERFACE_TYPE interfaceType, void* interface) {
  if (interfaceType != EFI_NATIVE_INTERFACE) return EFI_INVALID_PARAMETER;
  return Install(handle, protocol, interface);
}

// Compares whole paths, so a path that merely begins with the wanted one does not count as
// present.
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
  // All pairs are checked before the first install. Two device path pairs in one call are not
  // caught here but by Install, because both would go on the same handle.
  for (const ProtocolInterface& p : pairs) {
    if (p.protocol == nullptr) return EFI_INVALID_PARAMETER;
    if (GuidEquals(*p.protocol, EFI_DEVICE_PATH_PROTOCOL_GUID) && p.interface != nullptr &&
        DevicePathPresent(static_cast<const EFI_DEVICE_PATH_PROTOCOL*>(p.interface)))
      return EFI_ALREADY_STARTED;
  }
  // Notifications wait until every pair is in (or the call is undone): none runs inside the
  // loop, so the loop can only fail by a status or a host allocation.
  EventSystem::RaisedLevel raised(events_, TPL_NOTIFY);
  const EFI_HANDLE original = *handle;
  // When the caller passes a null handle, the first Install fills in target and the later pairs
  // join that same handle.
  EFI_HANDLE target = original;
  EFI_STATUS status = EFI_SUCCESS;
  size_t installed = 0;
  try {
    // installed counts the pairs that are in and lives outside the try block, so the undo below
    // also has it after an exception. A failure at index 2 leaves it at 2, and pairs 1 and 0 are
    // removed.
    for (; installed < pairs.size(); ++installed) {
      status = Install(&target, pairs[installed].protocol, pairs[installed].interface);
      if (EFI_ERROR(status)) break;
    }
  } catch (const std::bad_alloc&) {
    status = EFI_OUT_OF_RESOURCES;
  }
  if (EFI_ERROR(status)) {
    // Undone in reverse order; these interfaces are new, so nothing holds them open.
    if (Handle* h = Lookup(target)) {
      // If the first install on a new handle failed, target is still null and there is nothing to
      // undo. Events already signalled stay signalled, but Remove takes this call's entries out of
      // the queues, so the waiting notifications do not find them.
      for (size_t i = installed; i-- > 0;)
        if (const Interface* rec = FindOn(*h, *pairs[i].protocol)) Remove(*h, *rec);
    }
    *handle = original;
  } else {
    *handle = target;
  }
  // The level drops only after *handle has its final value, so the held-back notifications run
  // against the finished result.
  raised.Restore();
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
    // The caller must name the interface pointer as well as the protocol; a mismatch counts as not
    // installed.
    if (rec == nullptr || rec->interface != pairs[i].interface) return EFI_INVALID_PARAMETER;
    for (const OpenRecord& o : rec->opens) {
      if (!HoldsInterface(o.attributes)) continue;
      Log("uninstall", *pairs[i].protocol, *h, "open " + AttributesName(o.attributes) + " by " + ActorName(o.agent));
      return EFI_INVALID_PARAMETER;
    }
    // A protocol listed twice would pass the lookup both times, as nothing is removed yet, and the
    // second removal below would then dereference a null FindOn result.
    for (size_t j = 0; j < i; ++j)
      if (GuidEquals(*pairs[j].protocol, *pairs[i].protocol)) return EFI_INVALID_PARAMETER;
  }
  // h remains usable after its last interface goes, because Remove only marks the handle as not
  // live.
  for (const ProtocolInterface& p : pairs) Remove(*h, *FindOn(*h, *p.protocol));
  return EFI_SUCCESS;
}

// The interface must be on h. It is destroyed here, so neither the caller nor the code after the
// erase may use the reference again; that is why the queues are cleared and the entry logged
// first.
void ProtocolDatabase::Remove(Handle& h, const Interface& gone) {
  // An installation not yet returned to a registration goes with the interface, and so do the
  // opens recorded on it.
  for (const auto& r : registrations_) r->Drop(&gone);
  Log("uninstall", gone.protocol, h);
  h.interfaces.erase(std::find_if(h.interfaces.begin(), h.interfaces.end(),
                                  [&](const auto& i) { return i.get() == &gone; }));
  if (h.interfaces.empty()) h.live = false;
}

EFI_STATUS ProtocolDatabase::Uninstall(Handle& h, const EFI_GUID& protocol, void* interface) {
  const Interface* rec = FindOn(h, protocol);
  if (rec == nullptr || rec->interface != interface) return EFI_NOT_FOUND;
  // The first open that holds the interface decides the refusal and is the one named in the log;
  // nothing has changed by then.
  for (const OpenRecord& o : rec->opens) {
    if (!HoldsInterface(o.attributes)) continue;
    Log("uninstall", protocol, h, "open " + AttributesName(o.attributes) + " by " + ActorName(o.agent));
    return EFI_ACCESS_DENIED;
  }
  Remove(h, *rec);
  return EFI_SUCCESS;
}

EFI_STATUS ProtocolDatabase::UninstallProtocolInterface(EFI_HANDLE handle, const EFI_GUID* protocol,
                                                        void* interface) {
  if (protocol == nullptr) return EFI_INVALID_PARAMETER;
  Handle* h = Lookup(handle);
  if (h == nullptr) return EFI_INVALID_PARAMETER;
  return Uninstall(*h, *protocol, interface);
}

// Swaps the pointer inside the existing record, so the interface keeps its place in installation
// order. A registration that has not taken the earlier installation then has two entries for one
// record, and LocateProtocol returns the new pointer for both.
EFI_STATUS ProtocolDatabase::ReinstallProtocolInterface(EFI_HANDLE handle, const EFI_GUID* protocol,
                                                        void* oldInterface, void* newInterface) {
  if (protocol == nullptr) return EFI_INVALID_PARAMETER;
  Handle* h = Lookup(handle);
  if (h == nullptr) return EFI_INVALID_PARAMETER;
  Interface* rec = FindOn(*h, *protocol);
  if (rec == nullptr || rec->interface != oldInterface) return EFI_NOT_FOUND;
  for (const OpenRecord& o : rec->opens) {
    if (!HoldsInterface(o.attributes)) continue;
    Log("reinstall", *protocol, *h, "open " + AttributesName(o.attributes) + " by " + ActorName(o.agent));
    return EFI_ACCESS_DENIED;
  }
  // Room is made before the opens are cleared, so a failed host allocation leaves the old
  // interface and its opens untouched.
  const std::vector<Registration*> notified = PrepareNotify(*protocol);
  // The old interface's remaining opens (none holds it) end with it.
  rec->opens.clear();
  rec->interface = newInterface;
  Log("reinstall", *protocol, *h);
  Notify(notified, *h, *rec);
  return EFI_SUCCESS;
}

// Looks the interface up without recording an open, so this use never shows in
// OpenProtocolInformation. An unknown handle gives EFI_INVALID_PARAMETER, a known one without the
// protocol EFI_UNSUPPORTED.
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
                                          EFI_HANDLE agentHandle, EFI_HANDLE controllerHandle, UINT32 attributes) {
  if (protocol == nullptr) return EFI_INVALID_PARAMETER;
  // A test open may pass a null interface pointer, so *interface is neither cleared nor written
  // for it.
  const bool test = attributes == EFI_OPEN_PROTOCOL_TEST_PROTOCOL;
  if (!test) {
    if (interface == nullptr) return EFI_INVALID_PARAMETER;
    *interface = nullptr;
  }
  Handle* h = Lookup(handle);
  if (h == nullptr) return EFI_INVALID_PARAMETER;
  // The whole value is matched, not single bits, so any combination other than BY_DRIVER with
  // EXCLUSIVE is refused.
  switch (attributes) {
    case EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL:
    case EFI_OPEN_PROTOCOL_GET_PROTOCOL:
    case EFI_OPEN_PROTOCOL_TEST_PROTOCOL:
      break;
    case EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER:
      // A child controller must be a different handle from the one whose protocol is opened.
      if (!IsHandle(agentHandle) || !IsHandle(controllerHandle) || controllerHandle == handle)
        return EFI_INVALID_PARAMETER;
      break;
    case EFI_OPEN_PROTOCOL_BY_DRIVER:
    case kByDriverExclusive:
      if (!IsHandle(agentHandle) || !IsHandle(controllerHandle)) return EFI_INVALID_PARAMETER;
      break;
    case EFI_OPEN_PROTOCOL_EXCLUSIVE:
      // A plain exclusive open needs an agent but no controller.
      if (!IsHandle(agentHandle)) return EFI_INVALID_PARAMETER;
      break;
    default:
      return EFI_INVALID_PARAMETER;
  }
  Interface* rec = FindOn(*h, *protocol);
  if (rec == nullptr) return EFI_UNSUPPORTED;

  bool byDriver = false;
  bool exclusive = false;
  OpenRecord* same = nullptr;  // an open by this agent for this controller with these attributes
  for (OpenRecord& o : rec->opens) {
    const bool exact = o.agent == agentHandle && o.controller == controllerHandle && o.attributes == attributes;
    if (exact) same = &o;
    // Covers BY_DRIVER with and without EXCLUSIVE. An exact repeat returns here without raising
    // openCount; its attributes cannot be the test value, so interface is known to be non-null.
    if ((o.attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0) {
      // The driver has it already: it keeps using the interface it holds.
      if (exact) {
        *interface = rec->interface;
        return EFI_ALREADY_STARTED;
      }
      byDriver = true;
    }
    if ((o.attributes & EFI_OPEN_PROTOCOL_EXCLUSIVE) != 0) exclusive = true;
  }
  // With a BY_DRIVER open held by one agent, another agent's BY_DRIVER or EXCLUSIVE request gets
  // EFI_ACCESS_DENIED, while its GET_PROTOCOL request succeeds. A repeated plain EXCLUSIVE open is
  // denied even to the agent that holds it.
  switch (attributes) {
    case EFI_OPEN_PROTOCOL_BY_DRIVER:
      if (byDriver || exclusive) return EFI_ACCESS_DENIED;
      break;
    case EFI_OPEN_PROTOCOL_EXCLUSIVE:
    case kByDriverExclusive:
      // Over a BY_DRIVER open, the holder would have to be disconnected first; nothing here can
      // disconnect a driver.
      if (byDriver || exclusive) return EFI_ACCESS_DENIED;
      break;
    default:
      break;
  }
  // An open without an agent is not recorded.
  if (agentHandle != nullptr) {
    // same points into rec->opens and is still valid because nothing has been added since the
    // scan. Three equal GET_PROTOCOL opens give one record with openCount 3.
    if (same != nullptr) {
      ++same->openCount;
    } else {
      rec->opens.push_back({agentHandle, controllerHandle, attributes, 1});  // the only step that can fail
    }
  }
  if (!test) *interface = rec->interface;
  return EFI_SUCCESS;
}

EFI_STATUS ProtocolDatabase::CloseProtocol(EFI_HANDLE handle, const EFI_GUID* protocol, EFI_HANDLE agentHandle,
                                           EFI_HANDLE controllerHandle) {
  if (protocol == nullptr) return EFI_INVALID_PARAMETER;
  Handle* h = Lookup(handle);
  if (h == nullptr || !IsHandle(agentHandle)) return EFI_INVALID_PARAMETER;
  if (controllerHandle != nullptr && !IsHandle(controllerHandle)) return EFI_INVALID_PARAMETER;
  Interface* rec = FindOn(*h, *protocol);
  if (rec == nullptr) return EFI_NOT_FOUND;
  // Attributes and openCount are ignored: one close ends every open this agent made for this
  // controller, even a record counted three times. A null controller matches only opens recorded
  // with a null controller.
  const size_t removed = std::erase_if(rec->opens, [&](const OpenRecord& o) {
    return o.agent == agentHandle && o.controller == controllerHandle;
  });
  return removed == 0 ? EFI_NOT_FOUND : EFI_SUCCESS;
}

// Copies the opens into a pool block that the caller releases with FreePool. The outputs are
// written only on success; an interface without opens gives a count of 0 and a zero-byte
// allocation.
EFI_STATUS ProtocolDatabase::OpenProtocolInformation(Pool& pool, EFI_HANDLE handle, const EFI_GUID* protocol,
                                                     EFI_OPEN_PROTOCOL_INFORMATION_ENTRY** entryBuffer,
                                                     UINTN* entryCount) const {
  if (protocol == nullptr || entryBuffer == nullptr || entryCount == nullptr) return EFI_INVALID_PARAMETER;
  Handle* h = Lookup(handle);
  const Interface* rec = h == nullptr ? nullptr : FindOn(*h, *protocol);
  if (rec == nullptr) return EFI_NOT_FOUND;
  void* buffer = nullptr;
  if (EFI_ERROR(pool.AllocatePool(EfiBootServicesData, rec->opens.size() * sizeof(EFI_OPEN_PROTOCOL_INFORMATION_ENTRY),
                                  &buffer)))
    return EFI_OUT_OF_RESOURCES;
  auto* out = static_cast<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY*>(buffer);
  for (size_t i = 0; i < rec->opens.size(); ++i) {
    const OpenRecord& o = rec->opens[i];
    out[i] = {o.agent, o.controller, o.attributes, o.openCount};
  }
  *entryBuffer = out;
  *entryCount = rec->opens.size();
  return EFI_SUCCESS;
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
  // Only the array belongs to the caller. The GUIDs it points to are inside the interface records,
  // so each pointer is good only until that protocol is uninstalled.
  for (size_t i = 0; i < h->interfaces.size(); ++i) out[i] = &h->interfaces[i]->protocol;
  *protocolBuffer = out;
  *protocolBufferCount = h->interfaces.size();
  return EFI_SUCCESS;
}

// Existing installations are queued but the event is not signalled for them, so a caller that
// wants them must search with the key right after registering.
EFI_STATUS ProtocolDatabase::RegisterProtocolNotify(const EFI_GUID* protocol, EFI_EVENT event, void** registration) {
  if (protocol == nullptr || registration == nullptr || !events_.IsEvent(event)) return EFI_INVALID_PARAMETER;
  auto r = std::make_unique<Registration>();
  r->protocol = *protocol;
  r->event = event;
  // Seeded with the installations already present, in installation order.
  for (const auto& h : handles_) {
    if (!h->live) continue;
    if (const Interface* i = FindOn(*h, *protocol)) r->queue.push_back({h.get(), i});
  }
  // handles_ is in creation order, which can differ: if handle 1 got the protocol as installation
  // 9 and handle 2 as installation 4, handle 2 has to come first.
  std::sort(r->queue.begin(), r->queue.end(), [](const Registration::Entry& a, const Registration::Entry& b) {
    return a.interface->installSequence < b.interface->installSequence;
  });
  Registration* raw = r.get();
  ReserveOneMore(registrations_);
  byRegistration_.emplace(raw, raw);  // the last step that can fail
  registrations_.push_back(std::move(r));
  *registration = raw;
  return EFI_SUCCESS;
}

ProtocolDatabase::Registration* ProtocolDatabase::LookupRegistration(void* key) const {
  auto it = byRegistration_.find(key);
  return it == byRegistration_.end() ? nullptr : it->second;
}

// Lists what is waiting without taking it. A handle appears twice if its interface was reinstalled
// before the first entry was taken.
std::vector<EFI_HANDLE> ProtocolDatabase::PendingHandles(void* registration) const {
  std::vector<EFI_HANDLE> out;
  const Registration* r = LookupRegistration(registration);
  if (r == nullptr || !RegistrationLive(*r)) return out;
  for (size_t i = r->head; i < r->queue.size(); ++i) out.push_back(r->queue[i].handle);
  return out;
}

std::vector<EFI_HANDLE> ProtocolDatabase::HandlesWith(const EFI_GUID& protocol) const {
  std::vector<std::pair<UINT64, EFI_HANDLE>> found;
  for (const auto& h : handles_) {
    if (!h->live) continue;
    if (const Interface* i = FindOn(*h, protocol)) found.emplace_back(i->installSequence, h.get());
  }
  // Sequence numbers are unique, so the order is fully determined. LocateDevicePath relies on it
  // to settle ties.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<EFI_HANDLE> out;
  out.reserve(found.size());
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
    // The global qualifier is needed because the member function AllHandles hides the enum
    // constant of that name.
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
      // The entry stays queued because the caller may still fail on a small buffer or a failed
      // allocation; it calls PopFront itself once the handle is delivered. A closed event gives
      // EFI_NOT_FOUND, an unknown key EFI_INVALID_PARAMETER.
      if (RegistrationLive(*r) && !r->Empty()) out.push_back(r->Front().handle);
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
  // With 8-byte handles, three results need 24 bytes; a caller passing 16 gets
  // EFI_BUFFER_TOO_SMALL and 24 in *bufferSize. The null buffer test comes later, so a size of 0
  // with a null buffer works as a size query.
  if (*bufferSize < needed) {
    *bufferSize = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (buffer == nullptr) return EFI_INVALID_PARAMETER;
  std::copy(found.begin(), found.end(), buffer);
  *bufferSize = needed;
  // Taken only after the copy, so a call that reported too small a buffer finds the same handle
  // again. The lookup cannot be null here, since Search has already accepted the key.
  if (searchType == ByRegisterNotify) LookupRegistration(searchKey)->PopFront();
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
  // Comes after the allocation, so running out of memory does not lose the pending installation.
  if (searchType == ByRegisterNotify) LookupRegistration(searchKey)->PopFront();
  *buffer = out;
  *noHandles = found.size();
  return EFI_SUCCESS;
}

EFI_STATUS ProtocolDatabase::LocateProtocol(const EFI_GUID* protocol, void* registration, void** interface) {
  if (protocol == nullptr || interface == nullptr) return EFI_INVALID_PARAMETER;
  *interface = nullptr;
  // With a registration, each successful call takes one entry and the next call moves on; without
  // one, no queue is touched and repeated calls return the same instance while nothing changes.
  if (registration != nullptr) {
    Registration* r = LookupRegistration(registration);
    // The protocol must be the one registered for, otherwise the front entry's interface would be
    // returned under the wrong GUID.
    if (r == nullptr || !RegistrationLive(*r) || !GuidEquals(r->protocol, *protocol)) return EFI_NOT_FOUND;
    if (r->Empty()) return EFI_NOT_FOUND;
    // Entries leave the queue when their interface is uninstalled, so the front is installed.
    *interface = r->Front().interface->interface;
    r->PopFront();
    return EFI_SUCCESS;
  }
  // The first instance in installation order.
  const Interface* first = nullptr;
  // One pass keeps the lowest sequence number, with no need for the sorted list that HandlesWith
  // builds.
  for (const auto& h : handles_) {
    if (!h->live) continue;
    const Interface* i = FindOn(*h, *protocol);
    if (i != nullptr && (first == nullptr || i->installSequence < first->installSequence)) first = i;
  }
  if (first == nullptr) return EFI_NOT_FOUND;
  *interface = first->interface;
  return EFI_SUCCESS;
}

// Finds the handle with the longest device path that begins the caller's path, then moves
// *devicePath past the matched part. For a wanted path A/B/C and handles at A and A/B, the second
// wins and *devicePath is left at C.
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
    // A path whose walk did not complete is passed over, as its end offset is needed to advance
    // the caller's pointer.
    if (!own.complete || !IsNodePrefix(own, wanted)) continue;
    // The first handle wins a tie.
    if (best == nullptr || own.nodes.size() > bestNodes) {
      best = candidate;
      bestNodes = own.nodes.size();
      // The matched nodes are byte for byte the same in both paths, so the offset of this path's
      // end is also the offset of the first unmatched node in the caller's path. Matching nodes of
      // 12 and 6 bytes move the pointer by 18.
      bestBytes = own.endOffset;
    }
  }
  if (best == nullptr) return EFI_NOT_FOUND;
  // Tested only after the search, so a path without a match reports EFI_NOT_FOUND even when device
  // is null. Neither output has been written by then.
  if (device == nullptr) return EFI_INVALID_PARAMETER;
  *device = best;
  *devicePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(reinterpret_cast<UINT8*>(*devicePath) + bestBytes);
  return EFI_SUCCESS;
}

}  // namespace sim
