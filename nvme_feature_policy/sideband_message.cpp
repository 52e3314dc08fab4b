// One message through the sideband bridge's message registers (bus 0, device 31, function 1):
// wait for the channel, load address, opcode, routing and data, start, wait, read the outcome.
#include "nvme_feature_policy/sideband.h"
#include "nvme_feature_policy/sideband_tables.h"
#include "support/cpu/silicon.h"

namespace {

constexpr UINTN kBridgeDevice = 31;
constexpr UINTN kBridgeFunction = 1;

// Bridge registers.
constexpr UINTN kVendorIdRegister = 0x00;
constexpr UINTN kAddressRegister = 0xD0;  // port in bits 24-31, offset bits 0-15 below
constexpr UINTN kDataRegister = 0xD4;
constexpr UINTN kStatusCommandRegister = 0xD8;  // 16 bits: busy, completion status, opcode
constexpr UINTN kRoutingRegister = 0xDA;
constexpr UINTN kAddressHighRegister = 0xDC;  // offset bits 16-31

constexpr UINT16 kBridgeAbsent = 0xFFFF;
constexpr UINT16 kBusy = 0x0001;
constexpr UINT16 kLowBits = 0x007F;  // bits 0-6, kept when the opcode is loaded
constexpr UINT16 kRoutingWord = 0xF000;
constexpr UINT32 kBusyPollLimit = 0x0FFFFFFF;

UINTN BridgeRegister(UINTN Offset) { return PciConfigAddress(kBridgeDevice, kBridgeFunction, Offset); }

const SidebandOpcodeRow* FindOpcode(UINT8 Opcode) {
  for (const SidebandOpcodeRow& row : SidebandOpcodeTable) {
    if (row.Opcode == Opcode) return &row;
  }
  return nullptr;
}

// Polls the status word, without delay, until the busy bit is clear; *StatusWord gets the
// value that showed it clear. EFI_TIMEOUT after kBusyPollLimit reads that all showed it set.
EFI_STATUS WaitWhileBusy(UINT16* StatusWord) {
  for (UINT32 reads = 0; reads < kBusyPollLimit; ++reads) {
    UINT16 value = HwMmioRead16(BridgeRegister(kStatusCommandRegister));
    if ((value & kBusy) == 0) {
      *StatusWord = value;
      return EFI_SUCCESS;
    }
  }
  return EFI_TIMEOUT;
}

void LoadMessage(UINT8 Port, UINT64 Offset, UINT8 Opcode, UINT32 Value) {
  HwMmioWrite32(BridgeRegister(kAddressRegister), (UINT32{Port} << 24) | static_cast<UINT32>(Offset & 0xFFFF));
  HwMmioWrite32(BridgeRegister(kAddressHighRegister), static_cast<UINT32>(Offset >> 16));
  UINT16 statusCommand = HwMmioRead16(BridgeRegister(kStatusCommandRegister));
  HwMmioWrite16(BridgeRegister(kStatusCommandRegister),
                static_cast<UINT16>((UINT16{Opcode} << 8) | (statusCommand & kLowBits)));
  HwMmioWrite16(BridgeRegister(kRoutingRegister), kRoutingWord);
  HwMmioWrite32(BridgeRegister(kDataRegister), Value);
}

void StartMessage() {
  UINT16 statusCommand = HwMmioRead16(BridgeRegister(kStatusCommandRegister));
  HwMmioWrite16(BridgeRegister(kStatusCommandRegister), statusCommand | kBusy);
}

}  // namespace

EFI_STATUS SidebandMessage(UINT8 Port, UINT64 Offset, UINT8 Opcode, UINT32* Data, UINT8* Response) {
  const SidebandOpcodeRow* opcode = FindOpcode(Opcode);
  if (opcode == nullptr || Data == nullptr || Response == nullptr) return EFI_INVALID_PARAMETER;
  if (HwMmioRead16(BridgeRegister(kVendorIdRegister)) == kBridgeAbsent) return EFI_DEVICE_ERROR;

  UINT16 statusWord = 0;
  // A transaction still in flight.
  if (EFI_STATUS s = WaitWhileBusy(&statusWord); EFI_ERROR(s)) return s;
  *Response = SidebandResponseNotSent;
  LoadMessage(Port, Offset, Opcode, opcode->Direction == SidebandDataWrite ? *Data : 0);
  StartMessage();
  if (EFI_STATUS s = WaitWhileBusy(&statusWord); EFI_ERROR(s)) return s;

  UINT8 completion = (statusWord >> 1) & 3;
  *Response = completion;
  if (EFI_STATUS s = SidebandCompletionTable[completion]; EFI_ERROR(s)) return s;
  if (opcode->Direction == SidebandDataRead) *Data = HwMmioRead32(BridgeRegister(kDataRegister));
  return EFI_SUCCESS;
}
