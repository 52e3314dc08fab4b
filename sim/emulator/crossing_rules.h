// Where a guest function pointer meets native code: which arguments of a native call a guest
// makes carry guest code that native code will call, and how many slots of an interface a guest
// installs are its members. Only what a parameter's type says is a function pointer (or an
// interface) crosses: a narrow argument (UINT8, UINT16, BOOLEAN) leaves the upper bits of its
// register as the guest had them, and those may well look like a code address.
#pragma once
#include <cstddef>
#include <unordered_map>

#include "sim/core/boot.h"
#include "uefi/base_types.h"

namespace sim {

struct NativeCallShape {
  enum class Kind : UINT8 {
    Plain,             // nothing crosses
    FunctionArgument,  // `argument` is a function pointer
    InstallOne,        // (handle, GUID, ..., interface): argument 1 the GUID, 3 the interface
    InstallMany,       // (handle, GUID, interface, ..., null): the pairs from argument 1
    UnloadImage,       // the image's Unload, which the guest may have set
  };
  Kind kind = Kind::Plain;
  size_t argument = 0;
};

class CrossingRules {
 public:
  // Interfaces of a protocol not known here: at most this many slots are members.
  static constexpr size_t kUnknownInterfaceSlots = 32;

  // The boot must outlive the rules.
  explicit CrossingRules(const Boot& boot) : boot_(boot) {}

  // The shape of a call of `target`, a native function the guest calls.
  NativeCallShape ShapeOf(UINT64 target);
  // How many leading 8-byte slots of an interface of that protocol are members; `protocol` is
  // a guest's argument, read only where it is readable memory.
  static size_t InterfaceSlots(UINT64 protocol);

 private:
  NativeCallShape ProtocolMemberShape(UINT64 target) const;

  const Boot& boot_;
  // Protocol members met so far, by address: a native function is the same member for the boot.
  std::unordered_map<UINT64, NativeCallShape> members_;
};

}  // namespace sim
