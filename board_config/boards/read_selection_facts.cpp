/*
 * Takes one snapshot of the board identifier and silicon state for the rules to test.
 */
#include "board_config/boards/selection_facts.h"
#include "board_config/pcd_tokens.h"
#include "platform/hw.h"
#include "support/cpu/silicon.h"
#include "support/pcd/pcd_service_get.h"

namespace {
constexpr UINTN kDev20Fn3VendorId = PciConfigAddress(20, 3, 0);
constexpr UINT16 kAbsentVendorId = 0xFFFF;
}  // namespace

SelectionFacts ReadSelectionFacts() {
  SelectionFacts facts = {};
  // Needs the PCD service; ConfigureBoard returns earlier when there is none.
  facts.BoardId = PcdServiceGet()->Get16(kPcdBoardId);
  facts.PchSeries = PchSeries();
  facts.PchRevisionCode = PchRevisionCode();
  facts.CpuSignature = CpuSignature();
  facts.CpuStepping = CpuStepping();
  // A PCI configuration read that no function answers returns all ones.
  facts.Dev20Fn3Present = HwMmioRead16(kDev20Fn3VendorId) != kAbsentVendorId;
  return facts;
}
