// Setting a pad's output level, with its locks released around the configuration write.
#include "nvme_feature_policy/gpio.h"
#include "nvme_feature_policy/gpio_registers.h"
#include "nvme_feature_policy/sideband.h"

namespace {

constexpr UINT32 kPadsPerLockRegister = 32;
constexpr UINT16 kPadConfigStride = 16;
constexpr UINT32 kOutputLevelBit = 0x1;

// Clears the pad's bit in a lock register when it is set. TRUE when a release was sent, so
// the bit must be set again: a release whose message failed may still have reached the
// register, and setting a set bit again changes nothing.
BOOLEAN ReleaseLockIfSet(GpioLockKind Kind, UINT32 GroupId, UINT32 RegisterIndex, UINT32 Bit) {
  UINT32 lock = 0;
  if (EFI_ERROR(GpioReadLockRegister(Kind, GroupId, RegisterIndex, &lock))) return FALSE;  // no such lock
  if ((lock & Bit) == 0) return FALSE;
  (void)GpioUpdateLockRegister(Kind, GroupId, RegisterIndex, ~Bit, 0);  // not reported
  return TRUE;
}

void RestoreLock(GpioLockKind Kind, UINT32 GroupId, UINT32 RegisterIndex, UINT32 Bit) {
  // Not reported: a failed restore leaves the bit clear.
  (void)GpioUpdateLockRegister(Kind, GroupId, RegisterIndex, 0xFFFFFFFF, Bit);
}

void WriteOutputLevel(GpioPad Pad, UINT32 Level) {
  const GpioGroupRow& group = GpioTableForSilicon().Groups[GpioPadGroupIndex(Pad)];
  UINT16 offset = static_cast<UINT16>(group.PadConfigOffset + GpioPadNumber(Pad) * kPadConfigStride);
  UINT32 config = SidebandWindowRead32(group.Port, offset);
  SidebandWindowWrite32(group.Port, offset, (config & ~kOutputLevelBit) | Level);
}

}  // namespace

EFI_STATUS GpioSetOutputLevel(GpioPad Pad, UINT32 Level) {
  if (!GpioPadValid(Pad)) return EFI_INVALID_PARAMETER;
  UINT32 owner = 0;
  if (EFI_STATUS s = GpioPadOwnership(Pad, &owner); EFI_ERROR(s)) return s;
  if (owner != GpioOwnerHost) return EFI_UNSUPPORTED;

  UINT32 groupId = GpioPadGroupId(Pad);
  UINT32 registerIndex = GpioPadNumber(Pad) / kPadsPerLockRegister;
  UINT32 bit = 1u << (GpioPadNumber(Pad) % kPadsPerLockRegister);
  // Only a level beyond 0 and 1 touches the configuration lock.
  BOOLEAN configReleased =
      (Level & ~kOutputLevelBit) != 0 && ReleaseLockIfSet(GpioConfigLock, groupId, registerIndex, bit);
  BOOLEAN outputReleased = ReleaseLockIfSet(GpioOutputLock, groupId, registerIndex, bit);

  WriteOutputLevel(Pad, Level);

  // Configuration lock first, then output lock.
  if (configReleased) RestoreLock(GpioConfigLock, groupId, registerIndex, bit);
  if (outputReleased) RestoreLock(GpioOutputLock, groupId, registerIndex, bit);
  return EFI_SUCCESS;
}
