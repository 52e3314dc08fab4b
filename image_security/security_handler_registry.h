// The security handlers: every decision about an image is taken by a handler registered with an
// operation mask that says for which requests it runs. Measurement handlers stand at the tail,
// behind every other handler, each group in the order of registration.
#pragma once
#include "uefi/device_path.h"

// Operation-mask bits.
inline constexpr UINT32 SecOpVerifyImage = 0x00000001;     // with a file buffer
inline constexpr UINT32 SecOpBufferReserved = 0x00000002;  // with a file buffer; no handler here has it
inline constexpr UINT32 SecOpMeasureImage = 0x00000004;    // with a file buffer; kept at the tail
inline constexpr UINT32 SecOpPathCheck = 0x00000008;       // without a file buffer
inline constexpr UINT32 SecOpAuthState = 0x00000010;       // without a file buffer
inline constexpr UINT32 SecOpImageRequired = 0x80000000;   // the handler needs the image; no effect on dispatch

inline constexpr UINT32 SecOpBufferClass = SecOpVerifyImage | SecOpBufferReserved | SecOpMeasureImage;
inline constexpr UINT32 SecOpPathClass = SecOpPathCheck | SecOpAuthState;

// A handler refuses an image by returning an error status. File and FileBuffer may be null.
using SecurityHandler = EFI_STATUS (*)(UINT32 AuthenticationStatus, const EFI_DEVICE_PATH_PROTOCOL* File,
                                       void* FileBuffer, UINTN FileSize, BOOLEAN BootPolicy);

struct SecurityHandlerEntry {
  UINT32 OperationMask;
  SecurityHandler Handler;
};

struct SecurityHandlerRegistry {
  SecurityHandlerEntry* Entries;  // boot-services pool, owned by the registry
  UINT32 Count;
  UINT32 Capacity;   // grows in steps of kSecurityHandlerGrowth
  UINT32 TailCount;  // entries whose mask holds SecOpMeasureImage: the last TailCount ones
};

inline constexpr UINT32 kSecurityHandlerGrowth = 16;

// Puts Handler into the registry: a measurement handler behind every entry, any other behind
// the other non-measurement entries. EFI_OUT_OF_RESOURCES, with the registry as it was, when
// the storage cannot grow.
EFI_STATUS AddSecurityHandler(SecurityHandler Handler, UINT32 OperationMask);

// Runs, in registry order, each handler whose mask shares a bit with Operation and with the
// request's class (buffer class with a FileBuffer, path class without), passing the arguments
// unchanged. The first error ends the walk and is returned; warnings are passed over. A
// handler may register further handlers, which the walk then sees. EFI_INVALID_PARAMETER
// when File and FileBuffer are both null.
EFI_STATUS RunSecurityHandlers(UINT32 Operation, UINT32 AuthenticationStatus, const EFI_DEVICE_PATH_PROTOCOL* File,
                               void* FileBuffer, UINTN FileSize, BOOLEAN BootPolicy);
