/*
 * Lays HOBs end to end in one vector of 8-byte words. The Add methods build a body and pass it to
 * Append, which writes it over the end-of-list HOB, puts a new one behind it and has UpdateHandoff
 * refresh the addresses in the first HOB. For a HobSpec, Add picks the method by the kind of HOB,
 * and Placed first fills in the address of a volume that an FV HOB names. A HOB that is refused
 * throws before words_ changes, so the list stays complete and ended.
 */
#include "sim/pi_services/hob_list_builder.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <variant>

#include "sim/firmware/firmware_range_table.h"
#include "sim/services/guid_names.h"
#include "uefi/capsule.h"
#include "uefi/guids.h"

namespace sim {
namespace {

// A capsule shorter than its header is padded with zeros up to one, so that reading the header
// at the HOB's address stays inside the copy; the HOB's Length keeps the true size.
constexpr size_t kCapsuleHeaderSize = sizeof(EFI_CAPSULE_HEADER);

// The bytes of a HOB structure behind its generic header, which Append writes itself. T must begin
// with that header. The span points into `hob`, so the structure has to outlive the Append call.
template <typename T>
std::span<const UINT8> BodyOf(const T& hob) {
  return {reinterpret_cast<const UINT8*>(&hob) + sizeof(EFI_HOB_GENERIC_HEADER),
          sizeof(T) - sizeof(EFI_HOB_GENERIC_HEADER)};
}

// The place of the volume an FV HOB names: its address, and its FvLength unless the HOB gives
// a length of its own.
template <typename FvHob>
FvHob Placed(const FvHob& hob, const VolumeLocator& locate, const char* what) {
  // A HOB that names no volume keeps the address and length its description gives.
  if (!hob.volume) return hob;
  // An empty locator counts as one that knows no volume, so both cases end in the same exception.
  const std::optional<VolumeExtent> extent = locate ? locate(hob.volume->name) : std::nullopt;
  if (!extent)
    throw std::invalid_argument(std::string(what) + " names the firmware volume " + GuidToString(hob.volume->name) +
                                ", which the machine does not have");
  FvHob placed = hob;
  placed.baseAddress = extent->address;
  if (placed.length == 0) placed.length = extent->length;
  return placed;
}

}  // namespace

HobListBuilder::HobListBuilder() {
  EFI_HOB_HANDOFF_INFO_TABLE handoff{};
  handoff.Version = EFI_HOB_HANDOFF_TABLE_VERSION;
  handoff.BootMode = BOOT_WITH_FULL_CONFIGURATION;
  // Append takes the last word as its place to write, so this word must exist before the first
  // call; the handoff HOB then lands at index 0, where UpdateHandoff looks for it.
  words_.push_back(0);  // the end-of-list HOB, kept last by Append
  reinterpret_cast<EFI_HOB_GENERIC_HEADER*>(words_.data())[0] = {EFI_HOB_TYPE_END_OF_HOB_LIST,
                                                                 sizeof(EFI_HOB_GENERIC_HEADER), 0};
  Append(EFI_HOB_TYPE_HANDOFF, BodyOf(handoff), "handoff HOB");
}

void HobListBuilder::Append(UINT16 type, std::span<const UINT8> body, const char* what) {
  // Header and body, rounded up to a multiple of 8: a 20-byte body gives 8 + 20 + 7 = 35, cut to
  // 32. The largest body that passes the check below has 65520 bytes; one more rounds up to 65536,
  // which 16 bits cannot hold.
  const size_t length = (sizeof(EFI_HOB_GENERIC_HEADER) + body.size() + 7) & ~size_t{7};
  if (length > kMaxHobLength)
    throw std::invalid_argument(std::string(what) + ": " + std::to_string(length) +
                                " bytes do not fit a HOB (HobLength is 16 bits)");
  const size_t at = words_.size() - 1;  // over the end-of-list HOB
  // Room for the HOB and a new end-of-list word: with 8 words in use and a length of 32, `at` is 7
  // and the size becomes 7 + 4 + 1 = 12. The new words are zero, which leaves the padding behind
  // the body zero.
  words_.resize(at + length / 8 + 1, 0);
  auto* bytes = reinterpret_cast<UINT8*>(words_.data() + at);
  const EFI_HOB_GENERIC_HEADER header{type, static_cast<UINT16>(length), 0};
  std::memcpy(bytes, &header, sizeof header);
  if (!body.empty()) std::memcpy(bytes + sizeof header, body.data(), body.size());
  const EFI_HOB_GENERIC_HEADER end{EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(EFI_HOB_GENERIC_HEADER), 0};
  std::memcpy(&words_.back(), &end, sizeof end);
  UpdateHandoff();
}

// The list may have moved: the handoff HOB describes the buffer it now sits in.
void HobListBuilder::UpdateHandoff() {
  auto* handoff = reinterpret_cast<EFI_HOB_HANDOFF_INFO_TABLE*>(words_.data());
  if (handoff->Header.HobType != EFI_HOB_TYPE_HANDOFF) return;  // during construction
  const auto start = reinterpret_cast<EFI_PHYSICAL_ADDRESS>(words_.data());
  const auto end = start + Size();
  handoff->EfiMemoryBottom = start;
  handoff->EfiMemoryTop = end;
  // Bottom and top of free memory are equal: the buffer has no room behind the list for further
  // HOBs.
  handoff->EfiFreeMemoryBottom = end;
  handoff->EfiFreeMemoryTop = end;
  handoff->EfiEndOfHobList = end - sizeof(EFI_HOB_GENERIC_HEADER);
}

void HobListBuilder::AddGuid(const EFI_GUID& name, std::span<const UINT8> data) {
  // Checked here as well as in Append, so that the message can give the GUID and no body is built
  // for data that cannot fit.
  if (data.size() > kMaxGuidData)
    throw std::invalid_argument("GUID HOB " + GuidToString(name) + ": " + std::to_string(data.size()) +
                                " data bytes do not fit a HOB (at most " + std::to_string(kMaxGuidData) + ")");
  std::vector<UINT8> body(sizeof(EFI_GUID) + data.size());
  std::memcpy(body.data(), &name, sizeof name);
  if (!data.empty()) std::memcpy(body.data() + sizeof name, data.data(), data.size());
  Append(EFI_HOB_TYPE_GUID_EXTENSION, body, "GUID HOB");
}

void HobListBuilder::AddFv2(const Fv2HobSpec& fv) {
  EFI_HOB_FIRMWARE_VOLUME2 hob{};
  hob.BaseAddress = fv.baseAddress;
  hob.Length = fv.length;
  hob.FvName = fv.fvName;
  hob.FileName = fv.fileName;
  Append(EFI_HOB_TYPE_FV2, BodyOf(hob), "FV2 HOB");
}

void HobListBuilder::AddFv3(const Fv3HobSpec& fv) {
  EFI_HOB_FIRMWARE_VOLUME3 hob{};
  hob.BaseAddress = fv.baseAddress;
  hob.Length = fv.length;
  hob.AuthenticationStatus = fv.authenticationStatus;
  hob.ExtractedFv = fv.extractedFv ? TRUE : FALSE;
  hob.FvName = fv.fvName;
  hob.FileName = fv.fileName;
  Append(EFI_HOB_TYPE_FV3, BodyOf(hob), "FV3 HOB");
}

void HobListBuilder::AddCapsule(std::span<const UINT8> capsule) {
  // Rounded up to whole words: 30 bytes take (30 + 7) / 8 = 4 words.
  const size_t words = (std::max(capsule.size(), kCapsuleHeaderSize) + 7) / 8;
  auto copy = std::make_unique<UINT64[]>(words);  // zero-filled
  if (!capsule.empty()) std::memcpy(copy.get(), capsule.data(), capsule.size());
  EFI_HOB_UEFI_CAPSULE hob{};
  hob.BaseAddress = reinterpret_cast<EFI_PHYSICAL_ADDRESS>(copy.get());
  hob.Length = capsule.size();
  // The HOB holds the address of the array itself, which stays put when capsules_ grows, since
  // only the owning pointers move.
  capsules_.push_back(std::move(copy));
  Append(EFI_HOB_TYPE_UEFI_CAPSULE, BodyOf(hob), "capsule HOB");
}

void HobListBuilder::AddFirmwareRangeTable(const FirmwareRangeTableHobSpec& table, const VolumeLocator& locate) {
  // Stands in for an empty locator, so that FirmwareRangeTableData gets one it can call.
  const VolumeLocator none = [](const EFI_GUID&) { return std::optional<VolumeExtent>(); };
  AddGuid(FirmwareRangeTableGuid, FirmwareRangeTableData(table, locate ? locate : none));
}

void HobListBuilder::Add(const HobSpec& spec, const VolumeLocator& locate) {
  // One overload for each kind of HOB; a kind added to the variant without one does not compile.
  struct Visitor {
    HobListBuilder& b;
    const VolumeLocator& locate;
    void operator()(const GuidHobSpec& h) { b.AddGuid(h.name, h.data); }
    void operator()(const Fv2HobSpec& h) { b.AddFv2(Placed(h, locate, "an FV2 HOB")); }
    void operator()(const Fv3HobSpec& h) { b.AddFv3(Placed(h, locate, "an FV3 HOB")); }
    void operator()(const CapsuleHobSpec& h) { b.AddCapsule(h.bytes); }
    void operator()(const FirmwareRangeTableHobSpec& h) { b.AddFirmwareRangeTable(h, locate); }
  };
  std::visit(Visitor{*this, locate}, spec.hob);
}

void HobListBuilder::AddAll(std::span<const HobSpec> specs, int bootIndex, const VolumeLocator& locate) {
  // Goes in the order of the specs; when one throws, those before it are already in the list.
  for (const HobSpec& spec : specs)
    if (bootIndex == 0 || !spec.OnlyFirstBoot()) Add(spec, locate);
}

}  // namespace sim
