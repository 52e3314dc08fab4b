/*
 * Runs the board driver once and turns what it leaves behind into plain data that outlives the
 * boot. RunBoard builds the boot, copies the two variables, lets Start run the driver, and passes
 * those copies to Read, which compares them with the variables as they stand afterwards and
 * collects the PCD tokens and the records they point at. The order matters: the first copies must
 * precede the driver, and the reading must finish before the boot is destroyed. A failed load, a
 * failing entry point or a bad record pointer ends in a BoardBootError.
 */
#include "tools/dxesim/board_publication.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "board_config/pcd_tokens.h"
#include "sim/core/address_namer.h"
#include "sim/core/boot_builder.h"
#include "sim/core/boot_ended.h"
#include "sim/image/firmware_file_path.h"
#include "sim/pi_services/pcd_store.h"
#include "sim/runtime/variable_services.h"
#include "sim/services/protocol_database.h"
#include "sim/services/status_name.h"
#include "uefi/guids.h"
#include "uefi/protocols/pci_enumeration_complete.h"

namespace dxesim {
namespace {

using sim::AddressNamer;

// The five variables and their PCD pairs, in the order they are reported.
struct OverridePair {
  std::string_view variable;
  UINTN recordsToken;
  UINTN countToken;
};
// Read walks this table from the top, so its order is the order of BoardPublication::overrides and
// of the printed report.
constexpr OverridePair kOverridePairs[] = {
    {"Setup", kPcdSetupOverrides, kPcdSetupOverrideCount},
    {"SaSetup", kPcdSaSetupOverrides, kPcdSaSetupOverrideCount},
    {"CpuSetup", kPcdCpuSetupOverrides, kPcdCpuSetupOverrideCount},
    {"PchSetup", kPcdPchSetupOverrides, kPcdPchSetupOverrideCount},
    {"MeSetup", kPcdMeSetupOverrides, kPcdMeSetupOverrideCount},
};

// The tokens that hold an address by what they are.
constexpr UINTN kAddressTokens[] = {
    kPcdSetupOverrides,   kPcdSaSetupOverrides, kPcdCpuSetupOverrides,    kPcdPchSetupOverrides,
    kPcdMeSetupOverrides, kPcdBoardRecords,     kPcdReportBoardIdAddress, kPcdPlatformPointerCopy,
};

// The same names twice, wide for the variable lookup and narrow for the report; one index serves
// both arrays and the `before` copies, so they must stay in step. The assertion below checks the
// lengths but not the order.
constexpr std::u16string_view kVariables[] = {u"SetupVolatileData", u"Setup"};
constexpr std::string_view kVariableNames[] = {"SetupVolatileData", "Setup"};
static_assert(std::size(kVariables) == std::size(kVariableNames));

std::string StatusText(EFI_STATUS status) { return std::string(sim::StatusName(status)); }

// Returns a copy, since the value taken before the driver runs has to survive the driver's writes.
// An absent variable gives none, which is distinct from one that is present with no bytes.
std::optional<std::vector<UINT8>> VariableBytes(const sim::Boot& boot, std::u16string_view name) {
  const sim::VariableValue* value = boot.variables->Find(SetupVariableGuid, name);
  if (value == nullptr) return std::nullopt;
  return value->data;
}

// Compares up to the longer of the two sizes, so growth and shrinkage show up as changes too. With
// {0, 5} before and {0, 7, 1} after, offset 0 is left out, offset 1 goes from 5 to 7, and offset 2
// goes from none to 1. An absent variable counts as size 0.
std::vector<ChangedByte> Differences(const std::optional<std::vector<UINT8>>& before,
                                     const std::optional<std::vector<UINT8>>& after) {
  const size_t beforeSize = before ? before->size() : 0, afterSize = after ? after->size() : 0;
  std::vector<ChangedByte> changes;
  for (size_t i = 0; i < std::max(beforeSize, afterSize); ++i) {
    ChangedByte change{i, std::nullopt, std::nullopt};
    if (i < beforeSize) change.before = (*before)[i];
    if (i < afterSize) change.after = (*after)[i];
    if (change.before != change.after) changes.push_back(change);
  }
  return changes;
}

// `count` records of `T` at the address a token holds, read only when they lie wholly in what
// holds the first of them.
template <typename T>
std::vector<T> ReadRecords(const AddressNamer& names, UINTN token, UINT64 address, UINT64 count) {
  // With no records the address is not looked at, so a null pointer with a count of 0 is accepted.
  if (count == 0) return {};
  // The count comes from the driver, so it is bounded before it is multiplied: a product that
  // wrapped round could pass the Holds check while the vector below was sized by the full count.
  const UINT64 limit = ~UINT64{0} / sizeof(T);
  if (count > limit || !names.Holds(address, count * sizeof(T)))
    throw BoardBootError("PCD token " + std::to_string(token) + " points at " +
                         names.Name(address).value_or("an address the boot does not own") + ", which does not hold " +
                         std::to_string(count) + " records of " + std::to_string(sizeof(T)) + " bytes");
  std::vector<T> records(count);
  if (count != 0) std::memcpy(records.data(), reinterpret_cast<const void*>(address), count * sizeof(T));
  return records;
}

// Returns only when the driver's entry point has succeeded and the protocol is installed; Read
// relies on both. A halt or reset on the way leaves as sim::BootEnded, which RunBoard catches.
void Start(sim::AssembledBoot& assembled) {
  EFI_BOOT_SERVICES* bs = assembled.SystemTable()->BootServices;
  std::vector<UINT8> path = sim::FirmwareFilePath(kBoardVolume, kBoardDriverFile);
  EFI_HANDLE image = nullptr;
  EFI_STATUS status = bs->LoadImage(FALSE, assembled.FirmwareCore(),
                                    reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(path.data()), nullptr, 0, &image);
  if (EFI_ERROR(status)) throw BoardBootError("the board driver could not be loaded: " + StatusText(status));
  status = bs->StartImage(image, nullptr, nullptr);
  if (EFI_ERROR(status)) throw BoardBootError("the board driver's entry point returned " + StatusText(status));
  // A null handle asks for a new one. This comes after the entry point has returned, so that a
  // notification the driver registered for this protocol there can still run before the results
  // are read.
  EFI_HANDLE handle = nullptr;
  status = assembled.GetBoot().protocols->InstallProtocolInterface(&handle, &EFI_PCI_ENUMERATION_COMPLETE_GUID,
                                                                   EFI_NATIVE_INTERFACE, nullptr);
  if (EFI_ERROR(status))
    throw BoardBootError("the PCI enumeration complete protocol could not be installed: " + StatusText(status));
}

BoardPublication Read(const sim::Boot& boot, const BoardFacts& facts,
                      std::span<const std::optional<std::vector<UINT8>>> before) {
  const AddressNamer names(boot);
  const sim::PcdStore& pcds = *boot.pcds;
  BoardPublication out;
  out.facts = facts;

  for (const OverridePair& pair : kOverridePairs) {
    // A token that was not set is skipped, while one set to null with a count of 0 still yields an
    // entry with an empty record list.
    if (!pcds.SetTokens().contains(pair.recordsToken)) continue;  // not published
    const UINT64 address = pcds.Value(pair.recordsToken);
    out.overrides.push_back(
        {pair.variable, names.Name(address).value_or("null"),
         ReadRecords<SetupOverrideRecord>(names, pair.recordsToken, address, pcds.Value(pair.countToken))});
  }
  if (pcds.SetTokens().contains(kPcdBoardRecords)) {
    const UINT64 address = pcds.Value(kPcdBoardRecords);
    out.boardRecords = PublishedBoardRecords{
        names.Name(address).value_or("null"),
        ReadRecords<BoardListRecord>(names, kPcdBoardRecords, address, pcds.Value(kPcdBoardRecordCount))};
  }
  for (UINTN token : pcds.SetTokens()) {
    TokenSet set;
    set.token = token;
    set.type = pcds.TypeOf(token).value_or(sim::PcdType::Uint8);
    set.value = pcds.Value(token);
    const auto bytes = pcds.Bytes(token);
    set.bytes.assign(bytes.begin(), bytes.end());
    // Whether a token is an address is decided by its number, since an address and an ordinary
    // number may share the same integer type.
    set.address = std::find(std::begin(kAddressTokens), std::end(kAddressTokens), token) != std::end(kAddressTokens);
    // A null address leaves the pointee empty, as does one that cannot be named; the report tells
    // the two apart by the value.
    if (set.address && set.value != 0) set.pointee = names.Name(set.value);
    out.tokens.push_back(std::move(set));
  }
  for (size_t i = 0; i < std::size(kVariables); ++i)
    out.variables.push_back({kVariableNames[i], Differences(before[i], VariableBytes(boot, kVariables[i]))});
  return out;
}

}  // namespace

BoardPublication RunBoard(const BoardFacts& facts, std::span<const UINT8> driverImage) {
  const sim::Machine machine = BoardMachine(facts, driverImage);
  try {
    sim::AssembledBoot assembled = sim::BootBuilder(machine).Build();
    const sim::Boot& boot = assembled.GetBoot();
    // Taken after Build and before Start, so that the differences cover only what happens once the
    // driver is loaded.
    std::optional<std::vector<UINT8>> before[std::size(kVariables)];
    for (size_t i = 0; i < std::size(kVariables); ++i) before[i] = VariableBytes(boot, kVariables[i]);
    Start(assembled);
    return Read(boot, facts, before);
  } catch (const sim::BootEnded& ended) {
    // Two outcomes are told apart: a halt, and any other reason, which is reported as a reset. A
    // BoardBootError from Start or Read is not caught here and reaches the caller unchanged.
    throw BoardBootError(ended.reason == sim::BootEnded::Reason::Halt
                             ? "the platform halted during the boot"
                             : "the driver reset the platform during the boot");
  }
}

}  // namespace dxesim
