// EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL (UEFI 2.10, section 13.15): NVMe admin and I/O commands
// sent to one controller.
#pragma once
#include "uefi/device_path.h"

// Declares the interface for sending raw NVMe commands to a controller and getting back its
// completion entry. A caller fills an EFI_NVM_EXPRESS_COMMAND, points a command packet at it, at a
// completion structure and at any data buffer, and hands the packet to PassThru. The namespace
// functions enumerate the namespaces and translate between namespace IDs and device paths. Mode
// states the limits a caller has to respect, such as buffer alignment.
inline constexpr EFI_GUID EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL_GUID = {0x52C78312, 0x8EDC, 0x4233, {0x98, 0xF2, 0x1A, 0x1A, 0xA5, 0xE3, 0x88, 0xA5}};

// Mode attributes.
constexpr UINT32 EFI_NVM_EXPRESS_PASS_THRU_ATTRIBUTES_PHYSICAL = 0x0001;
constexpr UINT32 EFI_NVM_EXPRESS_PASS_THRU_ATTRIBUTES_LOGICAL = 0x0002;
// Without this bit PassThru blocks, whether or not an Event is given.
constexpr UINT32 EFI_NVM_EXPRESS_PASS_THRU_ATTRIBUTES_NONBLOCKIO = 0x0004;
constexpr UINT32 EFI_NVM_EXPRESS_PASS_THRU_ATTRIBUTES_CMD_SET_NVM = 0x0008;

struct EFI_NVM_EXPRESS_PASS_THRU_MODE {
  UINT32 Attributes;
  // Required alignment of the transfer and metadata buffers, a power of two; 0 and 1 both mean
  // none. With 4, a buffer at 0x1004 is accepted and one at 0x1002 is not.
  UINT32 IoAlign;
  // Laid out like the controller's version register, major number in the upper 16 bits and minor
  // in bits 8 to 15: 0x00010400 is 1.4.
  UINT32 NvmeVersion;
};
static_assert(sizeof(EFI_NVM_EXPRESS_PASS_THRU_MODE) == 12);

// FusedOperation values.
constexpr UINT32 NORMAL_CMD = 0x00;
// A fused pair runs as one atomic operation, so the first command needs its second right behind
// it.
constexpr UINT32 FUSED_FIRST_CMD = 0x01;
constexpr UINT32 FUSED_SECOND_CMD = 0x02;

// Command dword 0; the controller fills in the command identifier.
struct NVME_CDW0 {
  // Bit-fields fill from the low end: opcode 0x06 with FUSED_FIRST_CMD gives 0x00000106.
  UINT32 Opcode : 8;
  UINT32 FusedOperation : 2;
  UINT32 Reserved : 22;
};
static_assert(sizeof(NVME_CDW0) == 4);

// Flags: which of the optional command dwords are valid.
constexpr UINT8 CDW2_VALID = 0x01;
// The flags pack eight dwords into one byte, so bit numbers don't match dword numbers: bit 2
// already stands for Cdw10. A command using Cdw10 and Cdw11 sets 0x0C.
constexpr UINT8 CDW3_VALID = 0x02;
constexpr UINT8 CDW10_VALID = 0x04;
constexpr UINT8 CDW11_VALID = 0x08;
constexpr UINT8 CDW12_VALID = 0x10;
constexpr UINT8 CDW13_VALID = 0x20;
constexpr UINT8 CDW14_VALID = 0x40;
constexpr UINT8 CDW15_VALID = 0x80;

// Not the 64-byte submission entry of the hardware queue: there are no data pointers here, because
// the driver derives them from the buffers in the packet.
struct EFI_NVM_EXPRESS_COMMAND {
  NVME_CDW0 Cdw0;
  // A dword filled in below without its bit set here is not treated as valid.
  UINT8 Flags;
  UINT32 Nsid;
  UINT32 Cdw2;
  UINT32 Cdw3;
  UINT32 Cdw10;
  UINT32 Cdw11;
  UINT32 Cdw12;
  UINT32 Cdw13;
  UINT32 Cdw14;
  UINT32 Cdw15;
};
EFI_ASSERT_OFFSET(EFI_NVM_EXPRESS_COMMAND, Flags, 4);
EFI_ASSERT_OFFSET(EFI_NVM_EXPRESS_COMMAND, Nsid, 8);
EFI_ASSERT_OFFSET(EFI_NVM_EXPRESS_COMMAND, Cdw10, 20);
EFI_ASSERT_OFFSET(EFI_NVM_EXPRESS_COMMAND, Cdw11, 24);
static_assert(sizeof(EFI_NVM_EXPRESS_COMMAND) == 44);

// The controller's completion queue entry: DW3 holds the phase tag (bit 16), the status code
// (bits 17-24) and the status code type (bits 25-27).
struct EFI_NVM_EXPRESS_COMPLETION {
  UINT32 DW0;
  UINT32 DW1;
  UINT32 DW2;
  // Extract the status by shift and mask: 0x00050000 has the phase tag set, (DW3 >> 17) & 0xFF
  // gives status code 2, and the type is 0.
  UINT32 DW3;
};
static_assert(sizeof(EFI_NVM_EXPRESS_COMPLETION) == 16);

// QueueType values.
constexpr UINT8 NVME_ADMIN_QUEUE = 0x00;
constexpr UINT8 NVME_IO_QUEUE = 0x01;

// CommandTimeout is in units of 100 ns; 0 waits without bound.
struct EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET {
  // One second is 10,000,000.
  UINT64 CommandTimeout;
  void* TransferBuffer;
  // Updated on return to the number of bytes transferred, so reload it before reusing the packet.
  UINT32 TransferLength;
  void* MetadataBuffer;
  UINT32 MetadataLength;
  UINT8 QueueType;
  // In non-blocking use the command, the completion and the buffers must all stay alive until the
  // event is signaled.
  EFI_NVM_EXPRESS_COMMAND* NvmeCmd;
  EFI_NVM_EXPRESS_COMPLETION* NvmeCompletion;
};
EFI_ASSERT_OFFSET(EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET, TransferLength, 16);
// MetadataLength ends at 36, so the one-byte QueueType follows directly and is padded up to the
// pointer at 40.
EFI_ASSERT_OFFSET(EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET, QueueType, 36);
EFI_ASSERT_OFFSET(EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET, NvmeCmd, 40);
EFI_ASSERT_OFFSET(EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET, NvmeCompletion, 48);
static_assert(sizeof(EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET) == 56);

struct EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL;

// A null Event makes PassThru blocking. NamespaceId 0 addresses the controller (admin commands).
using EFI_NVM_EXPRESS_PASS_THRU_PASSTHRU = EFI_STATUS(EFIAPI*)(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL* This,
                                                               UINT32 NamespaceId,
                                                               EFI_NVM_EXPRESS_PASS_THRU_COMMAND_PACKET* Packet,
                                                               EFI_EVENT Event);
using EFI_NVM_EXPRESS_PASS_THRU_GET_NEXT_NAMESPACE = EFI_STATUS(EFIAPI*)(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL* This,
                                                                         UINT32* NamespaceId);
using EFI_NVM_EXPRESS_PASS_THRU_BUILD_DEVICE_PATH = EFI_STATUS(EFIAPI*)(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL* This,
                                                                        UINT32 NamespaceId,
                                                                        EFI_DEVICE_PATH_PROTOCOL** DevicePath);
using EFI_NVM_EXPRESS_PASS_THRU_GET_NAMESPACE = EFI_STATUS(EFIAPI*)(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL* This,
                                                                    EFI_DEVICE_PATH_PROTOCOL* DevicePath,
                                                                    UINT32* NamespaceId);

struct EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL {
  EFI_NVM_EXPRESS_PASS_THRU_MODE* Mode;
  EFI_NVM_EXPRESS_PASS_THRU_PASSTHRU PassThru;
  // Start with *NamespaceId at 0xFFFFFFFF, then pass each returned ID back in until EFI_NOT_FOUND.
  EFI_NVM_EXPRESS_PASS_THRU_GET_NEXT_NAMESPACE GetNextNamespace;
  // Allocates the device path node; the caller frees it.
  EFI_NVM_EXPRESS_PASS_THRU_BUILD_DEVICE_PATH BuildDevicePath;
  EFI_NVM_EXPRESS_PASS_THRU_GET_NAMESPACE GetNamespace;
};
EFI_ASSERT_OFFSET(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL, PassThru, 8);
static_assert(sizeof(EFI_NVM_EXPRESS_PASS_THRU_PROTOCOL) == 40);
