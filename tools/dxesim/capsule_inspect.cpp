/*
 * Decodes a capsule file into a record of plain values and reports from that record what the file
 * holds and what the capsule driver would do with it. Inspect reads the file within a size bound,
 * InspectCapsule runs the validation functions and copies fields out as far as the checks allow,
 * and InspectionText or InspectionJson renders the result. The rule kept in the record decides
 * both the verdict and the exit status; warnings go to stderr and change neither. Copying has to
 * follow the checks, since the sizes and offsets that lead to the next bytes come from the file
 * itself.
 */
#include "sim/runtime/hex_text.h"
#include "tools/dxesim/capsule_inspect.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "capsule_update/capsule_validation.h"
#include "sim/devices/file_volume.h"
#include "sim/scenario/bounded_file.h"
#include "sim/services/guid_names.h"
#include "tools/dxesim/exit_status.h"
#include "uefi/guids.h"

namespace dxesim {
namespace {

using Json = nlohmann::ordered_json;

// No capsule file larger than a simulated disk's largest file can ever reach the driver.
constexpr size_t kMaxCapsuleFileBytes = sim::kMaxHostFileBytes;

// A capsule header's fields copied out of the file. ReadHeader fills it by position, so the order
// of these members must stay in step with its initialiser list: swapping two UINT32 members would
// compile and mislabel the values.
struct InspectedHeader {
  EFI_GUID guid{};
  UINT32 headerSize = 0;
  UINT32 flags = 0;
  UINT32 imageSize = 0;
};

struct InspectedItem {
  UINT64 offset = 0;  // from the FMP capsule header, as ItemOffsetList gives it
  UINT64 size = 0;
};

struct InspectedPayload {
  InspectedItem item;
  UINT32 version = 0;
  EFI_GUID typeId{};
  UINT8 imageIndex = 0;
  UINT32 imageSize = 0;
  UINT32 vendorCodeSize = 0;
  UINT64 hardwareInstanceField = 0;  // the bytes at offset 32, whatever the Version says
};

struct InspectedFmpHeader {
  UINT32 version = 0;
  UINT16 embeddedDriverCount = 0;
  UINT16 payloadItemCount = 0;
  std::vector<UINT64> itemOffsets;  // the entries of ItemOffsetList that lie inside the body
};

// The result that the printing works from. It holds copies and no pointers into the file. An empty
// optional or vector means that the part is absent or that decoding did not get that far, so a
// refused capsule still shows what was decoded before the refusal.
struct CapsuleInspection {
  UINT64 fileSize = 0;
  std::optional<InspectedHeader> header;  // none when the file is shorter than a capsule header
  bool wrapped = false;                   // of a wrapper kind, which the driver opens once
  std::optional<InspectedHeader> inner;   // the wrapped capsule, when it fits its wrapper
  bool fmp = false;                       // the capsule the driver processes is an FMP capsule
  bool deferred = false;                  // a kind the file pass leaves for the flash-update agent
  std::optional<InspectedFmpHeader> fmpHeader;
  std::vector<InspectedItem> drivers;      // known once the item offsets passed their checks
  std::vector<InspectedPayload> payloads;  // each whose image header lies inside its item
  CapsuleRule rule = CapsuleRuleNone;      // the first rule the capsule file breaks
};

// Copies a T out of the bytes with memcpy, because a field can lie at an address that T's
// alignment does not allow, where reading through a cast pointer would be undefined behaviour.
// Nothing is bounds-checked here: the caller must know that sizeof(T) bytes are present.
template <typename T>
T Read(const UINT8* at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

InspectedHeader ReadHeader(const EFI_CAPSULE_HEADER* capsule) {
  const auto* bytes = reinterpret_cast<const UINT8*>(capsule);
  return {Read<EFI_GUID>(bytes + offsetof(EFI_CAPSULE_HEADER, CapsuleGuid)),
          Read<UINT32>(bytes + offsetof(EFI_CAPSULE_HEADER, HeaderSize)),
          Read<UINT32>(bytes + offsetof(EFI_CAPSULE_HEADER, Flags)),
          Read<UINT32>(bytes + offsetof(EFI_CAPSULE_HEADER, CapsuleImageSize))};
}

bool IsDeferredKind(const EFI_GUID& guid) {
  for (const EFI_GUID& deferred : DeferredFlashGuids)
    if (GuidEquals(guid, deferred)) return true;
  return false;
}

// Whether the item offsets passed their checks, so that every item lies inside the body.
bool ItemsLieInBody(CapsuleRule rule) {
  // Besides no refusal at all, two refusals count: both concern a single payload, which is judged
  // after the offsets. A new rule that is checked after the offsets belongs in this list too;
  // without it, a capsule refused for that rule would show no drivers or payloads.
  return rule == CapsuleRuleNone || rule == CapsuleRulePayloadShorterThanHeader || rule == CapsuleRulePayloadBeyondItem;
}

// The caller must have made sure that the item holds at least FMP_PAYLOAD_IMAGE_OFFSET bytes: the
// last field read here, the hardware instance, starts at offset 32 and ends at 40. The image and
// vendor code sizes are copied as claimed, without a comparison with the item's size.
InspectedPayload ReadPayload(const FmpCapsuleItem& item, UINT64 offset) {
  using Header = EFI_FIRMWARE_MANAGEMENT_CAPSULE_IMAGE_HEADER;
  InspectedPayload p;
  p.item = {offset, item.Size};
  p.version = Read<UINT32>(item.Bytes + offsetof(Header, Version));
  p.typeId = Read<EFI_GUID>(item.Bytes + offsetof(Header, UpdateImageTypeId));
  p.imageIndex = Read<UINT8>(item.Bytes + offsetof(Header, UpdateImageIndex));
  p.imageSize = Read<UINT32>(item.Bytes + offsetof(Header, UpdateImageSize));
  p.vendorCodeSize = Read<UINT32>(item.Bytes + offsetof(Header, UpdateVendorCodeSize));
  p.hardwareInstanceField = Read<UINT64>(item.Bytes + offsetof(Header, UpdateHardwareInstance));
  return p;
}

// The FMP capsule header, the offsets inside the body and, once the offsets passed, the items.
CapsuleRule InspectFmpCapsule(const EFI_CAPSULE_HEADER* capsule, CapsuleInspection& in) {
  FmpCapsuleLayout layout{};
  const CapsuleRule rule = ValidateFmpCapsule(capsule, &layout);

  const UINT8* body = reinterpret_cast<const UINT8*>(capsule) + capsule->HeaderSize;
  // Unsigned arithmetic: a HeaderSize above CapsuleImageSize would wrap to an enormous body and
  // defeat the bounds below. The function is therefore called only after CheckCapsuleInMemory and
  // UnwrapCapsule have both returned CapsuleRuleNone.
  const UINT64 bodySize = UINT64{capsule->CapsuleImageSize} - capsule->HeaderSize;
  constexpr UINT64 kFmpHeaderBytes = sizeof(EFI_FIRMWARE_MANAGEMENT_CAPSULE_HEADER);
  if (bodySize < kFmpHeaderBytes) return rule;
  using Header = EFI_FIRMWARE_MANAGEMENT_CAPSULE_HEADER;
  InspectedFmpHeader& h = in.fmpHeader.emplace();
  h.version = Read<UINT32>(body + offsetof(Header, Version));
  h.embeddedDriverCount = Read<UINT16>(body + offsetof(Header, EmbeddedDriverCount));
  h.payloadItemCount = Read<UINT16>(body + offsetof(Header, PayloadItemCount));
  const UINT64 itemCount = UINT64{h.embeddedDriverCount} + h.payloadItemCount;
  // The counts come from the file, so the list is also cut at the end of the body. With the 8-byte
  // header, a body of 24 bytes and a claimed count of 3, entry 0 ends at 16 and entry 1 at 24,
  // while entry 2 would end at 32, so two offsets are kept.
  for (UINT64 i = 0; i < itemCount && kFmpHeaderBytes + 8 * (i + 1) <= bodySize; ++i)
    h.itemOffsets.push_back(Read<UINT64>(body + kFmpHeaderBytes + 8 * i));
  // Past this point the item offsets have passed their checks, which also means that itemOffsets
  // is complete and can be indexed up to the sum of both counts.
  if (!ItemsLieInBody(rule)) return rule;

  // The checks fill the layout only for a capsule that passes them all; one refused for a
  // payload has the same layout, its offsets having passed.
  layout = {capsule, body, static_cast<UINTN>(bodySize), h.embeddedDriverCount, h.payloadItemCount};
  for (UINT16 k = 0; k < h.embeddedDriverCount; ++k)
    in.drivers.push_back({h.itemOffsets[k], FmpCapsuleItemAt(layout, k).Size});
  for (UINT16 k = 0; k < h.payloadItemCount; ++k) {
    // Drivers and payloads share one offset list with the drivers first: with 2 embedded drivers,
    // payload 0 is item 2.
    const UINTN index = UINTN{h.embeddedDriverCount} + k;
    const FmpCapsuleItem item = FmpCapsuleItemAt(layout, index);
    // The list ends at a payload without a whole image header, so that each entry keeps its index.
    if (item.Size < FMP_PAYLOAD_IMAGE_OFFSET) break;
    in.payloads.push_back(ReadPayload(item, h.itemOffsets[index]));
  }
  return rule;
}

// In the order of the driver's file pass: the file's length, then what the processing checks.
CapsuleInspection InspectCapsule(std::span<const UINT8> file) {
  CapsuleInspection in;
  in.fileSize = file.size();
  const CapsuleRule fileRule = CheckCapsuleFile(file.data(), file.size());
  in.rule = fileRule;
  // Without a whole capsule header there is no field to read, so `header` stays empty and only the
  // file's size and the rule are reported.
  if (fileRule == CapsuleRuleShorterThanHeader) return in;
  const auto* outer = reinterpret_cast<const EFI_CAPSULE_HEADER*>(file.data());
  in.header = ReadHeader(outer);
  in.wrapped = IsWrapperCapsule(outer);
  in.deferred = IsDeferredKind(in.header->guid);
  // A first answer from the outer header, for the early return below; after unwrapping it is
  // replaced by the answer for the capsule inside.
  in.fmp = IsFmpCapsule(outer);
  // A capsule that claims more than the file holds cannot be read any further.
  if (CheckCapsuleInMemory(file.data(), file.size()) != CapsuleRuleNone) return in;

  const EFI_CAPSULE_HEADER* capsule = nullptr;
  CapsuleRule rule = UnwrapCapsule(outer, &capsule);
  if (rule == CapsuleRuleNone && capsule != outer) in.inner = ReadHeader(capsule);
  // After a refused wrapper, `capsule` is the wrapper itself, which is no FMP capsule.
  in.fmp = IsFmpCapsule(capsule);
  if (rule == CapsuleRuleNone && in.fmp) rule = InspectFmpCapsule(capsule, in);
  // The rule about the file's length wins over whatever the processing found. A file of 5000 bytes
  // with a CapsuleImageSize of 4096 can pass the check in memory and be decoded further, yet it is
  // still reported as refused for its length.
  if (fileRule == CapsuleRuleNone) in.rule = rule;
  return in;
}

// Versions 0 and 2 pass in silence. The number in each warning is the position in `payloads`,
// which matches the payload's index in the capsule because decoding stops at the first payload
// without a whole image header instead of skipping it.
std::vector<std::string> InspectionWarnings(const CapsuleInspection& in) {
  std::vector<std::string> warnings;
  for (size_t k = 0; k < in.payloads.size(); ++k) {
    const UINT32 version = in.payloads[k].version;
    const std::string head = "payload " + std::to_string(k) + ": image header Version " + std::to_string(version);
    const std::string tail =
        "; the driver takes the image at offset 40 whatever the Version, so the image "
        "reported here may be shifted";
    if (version == 1)
      warnings.push_back(head + ": the standard's Version 1 header is 32 bytes, with the image behind it" + tail);
    else if (version >= 3)
      warnings.push_back(head +
                         ": from Version 3 on the standard's header has an 8-byte field at offset 40, with "
                         "the image behind it" +
                         tail);
  }
  return warnings;
}

// The hardware instance the driver matches with: from Version 2 on, the field; below, any.
std::optional<UINT64> MatchedHardwareInstance(const InspectedPayload& p) {
  // No value and zero both match any instance but are kept apart for the output: a Version 1
  // header yields nothing, shown as null in JSON, and a Version 2 header with the field at 0
  // yields 0.
  if (p.version < 2) return std::nullopt;
  return p.hardwareInstanceField;
}

std::string KindText(const CapsuleInspection& in, const InspectedHeader& header, bool outer) {
  if (outer && in.wrapped) return "  (wrapper)";
  if (GuidEquals(header.guid, EFI_FIRMWARE_MANAGEMENT_CAPSULE_ID_GUID)) return "  (FMP capsule)";
  return "";
}

// What the driver does with a capsule that passes its checks: from memory, and as a file.
std::string VerdictText(const CapsuleInspection& in) {
  if (in.rule != CapsuleRuleNone) return std::string("rejected: ") + CapsuleRuleText(in.rule);
  const std::string taken = in.fmp ? "the capsule driver takes this capsule"
                                   : "not an FMP capsule; the capsule driver hands it to the capsule handler "
                                     "installed under its GUID, if there is one";
  if (!in.deferred) return "valid: " + taken;
  return "valid: as a capsule file it is left on the disk for the flash-update agent; from memory, " + taken;
}

void PrintHeader(std::string& out, const CapsuleInspection& in, const InspectedHeader& h, bool outer) {
  out += "  CapsuleGuid       " + sim::GuidToString(h.guid) + KindText(in, h, outer) + "\n";
  out += "  HeaderSize        " + std::to_string(h.headerSize) + "\n";
  out += "  Flags             " + sim::HexText(h.flags, 8) + "\n";
  out += "  CapsuleImageSize  " + std::to_string(h.imageSize) + "\n";
}

std::string Bytes(UINT64 n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

std::string InspectionText(const CapsuleInspection& in, const std::string& name) {
  std::string out = name + ": " + Bytes(in.fileSize) + "\n";
  if (in.header) {
    out += "capsule header\n";
    PrintHeader(out, in, *in.header, true);
  }
  if (in.inner) {
    out += "wrapped capsule\n";
    PrintHeader(out, in, *in.inner, false);
  }
  if (in.fmpHeader) {
    const InspectedFmpHeader& h = *in.fmpHeader;
    out += "FMP capsule header\n";
    out += "  Version              " + std::to_string(h.version) + "\n";
    out += "  EmbeddedDriverCount  " + std::to_string(h.embeddedDriverCount) + "\n";
    out += "  PayloadItemCount     " + std::to_string(h.payloadItemCount) + "\n";
    out += "  ItemOffsetList      ";
    for (UINT64 offset : h.itemOffsets) out += " " + sim::HexText(offset);
    // Fewer offsets than the two counts promise means that the list ran past the body; the note
    // keeps a short list from looking complete.
    const size_t listed = UINTN{h.embeddedDriverCount} + h.payloadItemCount;
    if (h.itemOffsets.size() < listed) out += " (the rest lies past the body)";
    out += "\n";
  }
  for (size_t k = 0; k < in.drivers.size(); ++k)
    out += "driver " + std::to_string(k) + ": " + Bytes(in.drivers[k].size) + " at offset " +
           sim::HexText(in.drivers[k].offset) + "\n";
  for (size_t k = 0; k < in.payloads.size(); ++k) {
    const InspectedPayload& p = in.payloads[k];
    const std::optional<UINT64> instance = MatchedHardwareInstance(p);
    out += "payload " + std::to_string(k) + ": " + Bytes(p.item.size) + " at offset " + sim::HexText(p.item.offset) + "\n";
    out += "  Version                 " + std::to_string(p.version) + "\n";
    out += "  UpdateImageTypeId       " + sim::GuidToString(p.typeId) + "\n";
    out += "  UpdateImageIndex        " + std::to_string(p.imageIndex) + "\n";
    out += "  UpdateImageSize         " + std::to_string(p.imageSize) + "\n";
    out += "  UpdateVendorCodeSize    " + std::to_string(p.vendorCodeSize) + "\n";
    out += "  UpdateHardwareInstance  " +
           (instance ? sim::HexText(*instance) + (*instance == 0 ? " (any)" : "") : std::string("none below Version 2 (any)")) +
           "\n";
  }
  out += VerdictText(in) + "\n";
  return out;
}

Json HeaderValue(const std::optional<InspectedHeader>& h, UINT32 InspectedHeader::*field) {
  return h ? Json((*h).*field) : Json(nullptr);
}

// The top-level keys are the same for every file, with null or an empty array where nothing was
// decoded. The GUID, sizes and flags are the outer header's even when `wrapped` is true, whereas
// `fmp` tells about the capsule inside once the wrapper has been opened.
Json InspectionJson(const CapsuleInspection& in) {
  Json j;
  j["guid"] = in.header ? Json(sim::GuidToString(in.header->guid)) : Json(nullptr);
  j["header_size"] = HeaderValue(in.header, &InspectedHeader::headerSize);
  j["flags"] = HeaderValue(in.header, &InspectedHeader::flags);
  j["image_size"] = HeaderValue(in.header, &InspectedHeader::imageSize);
  j["wrapped"] = in.wrapped;
  j["fmp"] = in.fmp;
  j["valid"] = in.rule == CapsuleRuleNone;
  j["error"] = in.rule == CapsuleRuleNone ? Json(nullptr) : Json(CapsuleRuleText(in.rule));
  j["drivers"] = Json::array();
  for (const InspectedItem& driver : in.drivers) j["drivers"].push_back({{"size", driver.size}});
  j["payloads"] = Json::array();
  for (const InspectedPayload& p : in.payloads) {
    const std::optional<UINT64> instance = MatchedHardwareInstance(p);
    j["payloads"].push_back({{"version", p.version},
                             {"type_id", sim::GuidToString(p.typeId)},
                             {"index", p.imageIndex},
                             {"image_size", p.imageSize},
                             {"vendor_code_size", p.vendorCodeSize},
                             {"hardware_instance", instance ? Json(*instance) : Json(nullptr)}});
  }
  return j;
}

struct InspectOptions {
  bool json = false;
  std::string file;
};

int Inspect(const InspectOptions& options) {
  const sim::scenario::FileRead read = sim::scenario::ReadBoundedFile(options.file, kMaxCapsuleFileBytes);
  // A file that cannot be read is not a refused capsule, so it gets the usage status and not the
  // error status that stands for a refusal.
  if (!read.error.empty()) {
    std::fprintf(stderr, "dxesim capsule inspect: %s: %s\n", options.file.c_str(), read.error.c_str());
    return exit_status::kUsage;
  }
  const CapsuleInspection inspection = InspectCapsule(read.bytes);
  for (const std::string& warning : InspectionWarnings(inspection))
    std::fprintf(stderr, "dxesim capsule inspect: warning: %s\n", warning.c_str());
  const std::string text =
      options.json ? InspectionJson(inspection).dump(2) + "\n" : InspectionText(inspection, options.file);
  std::fputs(text.c_str(), stdout);
  // Output is buffered, so a full disk may show only at the flush, while ferror catches a write
  // that failed earlier. Either one makes the status an error even for a valid capsule, since the
  // reader did not get the whole report.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "dxesim capsule inspect: the output could not be written in full\n");
    return exit_status::kError;
  }
  return inspection.rule == CapsuleRuleNone ? exit_status::kOk : exit_status::kError;
}

}  // namespace

void AddCapsuleInspectCommand(CLI::App& capsule, int& exitCode) {
  CLI::App* inspect =
      capsule.add_subcommand("inspect", "Decode a capsule file and say whether the capsule driver would take it");
  // Shared ownership, because CLI11 writes the parsed values through references to these members
  // after this function has returned. The callback's copy of the pointer keeps them alive;
  // exitCode is captured by reference and must outlive the parsing.
  auto options = std::make_shared<InspectOptions>();
  inspect->add_flag("--json", options->json, "Print the decoded capsule as one JSON document");
  inspect->add_option("FILE", options->file, "The capsule file")->required();
  inspect->footer(
      "The verdict comes from the capsule driver's own checks, in the order its file pass makes them; a refused "
      "capsule names the rule it breaks. A payload header of Version 1, or of 3 and above, gets a warning: the "
      "driver takes every image at offset 40 of its payload item, where the standard's layout of that Version puts "
      "it elsewhere.\n"
      "Exit status: 0 the driver takes the capsule, 1 it refuses it, 2 the file cannot be read or bad usage.");
  inspect->callback([options, &exitCode] { exitCode = Inspect(*options); });
}

}  // namespace dxesim
