// Pad validity, ownership and the lock registers of a pad group.
#include "nvme_feature_policy/gpio_registers.h"
#include "nvme_feature_policy/sideband.h"

namespace {

constexpr UINT32 kPadsPerOwnershipRegister = 8;
constexpr UINT32 kOwnershipBitsPerPad = 4;
constexpr UINT32 kOwnershipMask = 0x3;
constexpr UINT32 kPadsPerLockRegister = 32;
constexpr UINT16 kLockRegisterStride = 8;

// Keeps only the row bits, so 0x802 gives row 2. The row is not checked against GroupCount here;
// callers do that first, through GpioGroupDwValid or its own range test.
const GpioGroupRow* GroupOfId(const GpioSiliconRow& Silicon, UINT32 GroupId) { return &Silicon.Groups[GroupId & 0x1F]; }

// The result can be GPIO_NO_REGISTER, which callers must rule out before adding a register index
// to it.
UINT16 LockOffset(const GpioGroupRow& Group, GpioLockKind Kind) {
  return Kind == GpioConfigLock ? Group.ConfigLockOffset : Group.OutputLockOffset;
}

}  // namespace

BOOLEAN GpioPadValid(GpioPad Pad) {
  const GpioSiliconRow& silicon = GpioTableForSilicon();
  if (GpioPadChipId(Pad) != silicon.ChipId) return FALSE;
  // The index has five bits and can reach 31, so it must be held against GroupCount before it
  // picks a row below.
  if (GpioPadGroupIndex(Pad) >= silicon.GroupCount) return FALSE;
  return GpioPadNumber(Pad) < silicon.Groups[GpioPadGroupIndex(Pad)].PadCount ? TRUE : FALSE;
}

EFI_STATUS GpioPadOwnership(GpioPad Pad, UINT32* Ownership) {
  if (!GpioPadValid(Pad)) return EFI_INVALID_PARAMETER;
  const GpioGroupRow& group = GpioTableForSilicon().Groups[GpioPadGroupIndex(Pad)];
  UINT32 number = GpioPadNumber(Pad);
  // Pad 13 lies in register 13 / 8 = 1, 4 bytes past the group's base, and its field starts at bit
  // (13 % 8) * 4 = 20.
  UINT16 offset = static_cast<UINT16>(group.OwnershipOffset + (number / kPadsPerOwnershipRegister) * 4);
  UINT32 value = SidebandWindowRead32(group.Port, offset);
  *Ownership = (value >> ((number % kPadsPerOwnershipRegister) * kOwnershipBitsPerPad)) & kOwnershipMask;
  return EFI_SUCCESS;
}

BOOLEAN GpioGroupDwValid(UINT32 GroupId, UINT32 RegisterIndex) {
  const GpioSiliconRow& silicon = GpioTableForSilicon();
  UINT32 first = UINT32{silicon.ChipId} << 8;
  // With chip 8 and 19 groups the accepted identifiers run from 0x800 to 0x812.
  UINT32 last = first | static_cast<UINT32>(silicon.GroupCount - 1);
  if (GroupId < first || GroupId > last || (GroupId & 0x1F) >= silicon.GroupCount) return FALSE;
  // RegisterIndex <= (PadCount - 1) / 32, without the wrap of an empty group.
  return RegisterIndex * kPadsPerLockRegister < GroupOfId(silicon, GroupId)->PadCount ? TRUE : FALSE;
}

EFI_STATUS GpioReadLockRegister(GpioLockKind Kind, UINT32 GroupId, UINT32 RegisterIndex, UINT32* Value) {
  if (!GpioGroupDwValid(GroupId, RegisterIndex)) return EFI_INVALID_PARAMETER;
  const GpioGroupRow& group = *GroupOfId(GpioTableForSilicon(), GroupId);
  UINT16 base = LockOffset(group, Kind);
  // Without this test the marker 0xFFFF would be used as a register offset.
  if (base == GPIO_NO_REGISTER) return EFI_UNSUPPORTED;
  *Value = SidebandWindowRead32(group.Port, static_cast<UINT16>(base + RegisterIndex * kLockRegisterStride));
  return EFI_SUCCESS;
}

EFI_STATUS GpioUpdateLockRegister(GpioLockKind Kind, UINT32 GroupId, UINT32 RegisterIndex, UINT32 AndMask,
                                  UINT32 OrMask) {
  if (!GpioGroupDwValid(GroupId, RegisterIndex)) return EFI_INVALID_PARAMETER;
  const GpioGroupRow& group = *GroupOfId(GpioTableForSilicon(), GroupId);
  UINT16 base = LockOffset(group, Kind);
  if (base == GPIO_NO_REGISTER) return EFI_UNSUPPORTED;
  UINT32 value = 0;
  if (EFI_ERROR(GpioReadLockRegister(Kind, GroupId, RegisterIndex, &value))) value = 0;
  // An AndMask of ~Bit with OrMask 0 clears one pad's lock; 0xFFFFFFFF with Bit sets it. The
  // register is shared by 32 pads, so the others' bits must be carried over from the value read.
  value = (value & AndMask) | OrMask;
  UINT8 response = 0;  // the status says all the caller needs
  return SidebandMessage(group.Port, base + RegisterIndex * kLockRegisterStride, SidebandOpGpioLockWrite, &value,
                         &response);
}
