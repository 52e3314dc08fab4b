// Silicon identification: the PCH (bus 0, device 31, function 0) through the memory-mapped PCI
// configuration window, and the processor through CPUID leaf 1. Read afresh at each call.
#pragma once
#include "uefi/base_types.h"

inline constexpr UINTN PCI_CONFIG_WINDOW_BASE = 0xC0000000;

// Address of a bus-0 configuration register in the memory-mapped window.
constexpr UINTN PciConfigAddress(UINTN Device, UINTN Function, UINTN Offset) {
  return PCI_CONFIG_WINDOW_BASE + (Device << 15) + (Function << 12) + Offset;
}

inline constexpr UINT8 PCH_SERIES_1 = 1;
inline constexpr UINT8 PCH_SERIES_2 = 2;
inline constexpr UINT8 PCH_SERIES_UNKNOWN = 0xFF;

// From the PCH device ID: 1, 2, or 0xFF for unrecognised silicon (a missing bridge included).
UINT8 PchSeries();

// The PCH revision ID, translated to the revision code for series 2.
UINT8 PchRevisionCode();

// CPUID leaf 1 EAX without the stepping (family and model fields), and the stepping (0-15).
UINT32 CpuSignature();
UINT32 CpuStepping();
