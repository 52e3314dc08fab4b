// The two bounded waits of the EC channel and the writes they guard.
#include "nvme_feature_policy/ec_channel.h"
#include "platform/hw.h"
#include "support/cpu/delay.h"

namespace {

// The command's waits count elapsed microseconds, the data byte's wait counts passes; both
// stop at the same number, so the data wait lasts 15 times longer.
constexpr UINT32 kWaitLimit = 0x20000;
constexpr UINT64 kCommandPollMicroseconds = 10;
constexpr UINT64 kDataPollMicroseconds = 15;

UINT8 ReadStatus() { return HwIoRead8(EC_COMMAND_PORT); }

// Reads and discards data bytes until the output buffer is empty. EFI_TIMEOUT once 131,072 us
// have passed, also when the pass that reached them found the buffer empty.
EFI_STATUS DrainOutputBuffer(UINT8* Status) {
  UINT32 elapsed = 0;
  while ((*Status & EC_STATUS_OBF) != 0) {
    if (elapsed >= kWaitLimit) return EFI_TIMEOUT;
    (void)DelayMicroseconds(kCommandPollMicroseconds);
    (void)HwIoRead8(EC_DATA_PORT);  // the stale byte is of no use
    *Status = ReadStatus();
    elapsed += kCommandPollMicroseconds;
  }
  return elapsed >= kWaitLimit ? EFI_TIMEOUT : EFI_SUCCESS;
}

// Polls the status every PollMicroseconds until the EC has taken the last byte, adding
// CounterStep to a counter at each pass. False once the counter has reached the limit, also
// when the pass that reached it found the buffer empty.
bool InputBufferEmptied(UINT8* Status, UINT64 PollMicroseconds, UINT32 CounterStep) {
  UINT32 counter = 0;
  while ((*Status & EC_STATUS_IBF) != 0) {
    if (counter >= kWaitLimit) return false;
    (void)DelayMicroseconds(PollMicroseconds);
    *Status = ReadStatus();
    counter += CounterStep;
  }
  return counter < kWaitLimit;
}

}  // namespace

EFI_STATUS EcSendCommand() {
  UINT8 status = ReadStatus();
  if (EFI_STATUS s = DrainOutputBuffer(&status); EFI_ERROR(s)) return s;
  if (!InputBufferEmptied(&status, kCommandPollMicroseconds, kCommandPollMicroseconds)) return EFI_TIMEOUT;
  HwIoWrite8(EC_COMMAND_PORT, EC_COMMAND_NVME_MODE);
  return EFI_SUCCESS;
}

EFI_STATUS EcSendData(UINT8 Value) {
  UINT8 status = ReadStatus();
  if (!InputBufferEmptied(&status, kDataPollMicroseconds, 1)) return EFI_DEVICE_ERROR;
  HwIoWrite8(EC_DATA_PORT, Value);
  return EFI_SUCCESS;
}
