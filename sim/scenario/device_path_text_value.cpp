/*
 * Parses the text form of a UEFI device path into its binary nodes. The text is split at '/', and
 * each piece becomes one node: through a table of fixed layouts, through a few hand-written forms,
 * or as a file path when it does not look like Name(...). The builders create a zeroed node, fill
 * in its fields and set the length last, once the size is final. All errors are ValueErrors, those
 * from inside a node quoting its text.
 */
#include "sim/scenario/device_path_text_value.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <optional>
#include <string>

#include "sim/runtime/hex_digit.h"
#include "sim/runtime/utf16.h"
#include "sim/scenario/guid_value.h"
#include "sim/scenario/scenario_error.h"
#include "uefi/device_path.h"

namespace sim::scenario {
namespace {

// How one argument of a node text is written into the node.
enum class FieldKind : UINT8 {
  // U8 to U64 are numbers written little-endian in that width.
  U8,
  U16,
  U32,
  U64,
  Guid,
  HexTail,  // optional: hex bytes that end the node and make it longer
  Mac,      // hex bytes, up to the 32 of the address field
  Eui64,    // eight hex pairs joined by '-', written from the last one down
};

// The offset counts from the start of the node, so the first byte after the 4-byte header is 4. A
// HexTail is appended at the end of the node and its offset is not read.
struct Field {
  FieldKind kind;
  UINT8 offset;
};

// A node text with a fixed layout: its name, the node's type, subtype and length (without a
// hex tail), a 32-bit value written at offset 4 before the fields (an ACPI node's HID), and the
// arguments in text order.
struct NodeForm {
  std::string_view name;
  UINT8 type;
  UINT8 subType;
  UINT8 length;
  // 0 means that there is no preset and leaves those bytes to the fields.
  UINT32 preset;
  // Follows the order of the text, not of the bytes: Pci(0x1F,0x2) writes 0x1F at offset 5 and 2
  // at offset 4.
  std::array<Field, 4> fields;
  // Bounds the use of `fields`. The unused entries are zeroed, which reads as a U8 at offset 0 and
  // would overwrite the node's type.
  UINT8 fieldCount;
};

using F = FieldKind;
// Packs a PNP product number into an ACPI HID, with the compressed letters "PNP" in the low half:
// 0x0A03 gives 0x0A0341D0.
constexpr UINT32 Pnp(UINT16 product) { return UINT32{product} << 16 | 0x41D0; }

// name, type, subtype, length, preset at 4, fields, count
constexpr NodeForm kNodeForms[] = {
    {"PciRoot", ACPI_DEVICE_PATH, ACPI_DP, 12, Pnp(0x0A03), {{{F::U32, 8}}}, 1},
    {"PcieRoot", ACPI_DEVICE_PATH, ACPI_DP, 12, Pnp(0x0A08), {{{F::U32, 8}}}, 1},
    {"Floppy", ACPI_DEVICE_PATH, ACPI_DP, 12, Pnp(0x0604), {{{F::U32, 8}}}, 1},
    {"Keyboard", ACPI_DEVICE_PATH, ACPI_DP, 12, Pnp(0x0301), {{{F::U32, 8}}}, 1},
    {"Serial", ACPI_DEVICE_PATH, ACPI_DP, 12, Pnp(0x0501), {{{F::U32, 8}}}, 1},
    {"ParallelPort", ACPI_DEVICE_PATH, ACPI_DP, 12, Pnp(0x0401), {{{F::U32, 8}}}, 1},
    {"Pci", HARDWARE_DEVICE_PATH, HW_PCI_DP, 6, 0, {{{F::U8, 5}, {F::U8, 4}}}, 2},
    {"PcCard", HARDWARE_DEVICE_PATH, HW_PCCARD_DP, 5, 0, {{{F::U8, 4}}}, 1},
    {"MemoryMapped", HARDWARE_DEVICE_PATH, HW_MEMMAP_DP, 24, 0, {{{F::U32, 4}, {F::U64, 8}, {F::U64, 16}}}, 3},
    {"VenHw", HARDWARE_DEVICE_PATH, HW_VENDOR_DP, 20, 0, {{{F::Guid, 4}, {F::HexTail, 20}}}, 2},
    {"Ctrl", HARDWARE_DEVICE_PATH, HW_CONTROLLER_DP, 8, 0, {{{F::U32, 4}}}, 1},
    {"Scsi", MESSAGING_DEVICE_PATH, MSG_SCSI_DP, 8, 0, {{{F::U16, 4}, {F::U16, 6}}}, 2},
    {"USB", MESSAGING_DEVICE_PATH, MSG_USB_DP, 6, 0, {{{F::U8, 4}, {F::U8, 5}}}, 2},
    {"VenMsg", MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, 20, 0, {{{F::Guid, 4}, {F::HexTail, 20}}}, 2},
    {"MAC", MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, 37, 0, {{{F::Mac, 4}, {F::U8, 36}}}, 2},
    {"Sata", MESSAGING_DEVICE_PATH, MSG_SATA_DP, 10, 0, {{{F::U16, 4}, {F::U16, 6}, {F::U16, 8}}}, 3},
    {"NVMe", MESSAGING_DEVICE_PATH, MSG_NVME_NAMESPACE_DP, 16, 0, {{{F::U32, 4}, {F::Eui64, 8}}}, 2},
    {"CDROM", MEDIA_DEVICE_PATH, MEDIA_CDROM_DP, 24, 0, {{{F::U32, 4}, {F::U64, 8}, {F::U64, 16}}}, 3},
    {"VenMedia", MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, 20, 0, {{{F::Guid, 4}, {F::HexTail, 20}}}, 2},
    {"Media", MEDIA_DEVICE_PATH, MEDIA_PROTOCOL_DP, 20, 0, {{{F::Guid, 4}}}, 1},
    {"FvFile", MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP, 20, 0, {{{F::Guid, 4}}}, 1},
    {"Fv", MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_VOL_DP, 20, 0, {{{F::Guid, 4}}}, 1},
    {"Offset", MEDIA_DEVICE_PATH, MEDIA_RELATIVE_OFFSET_RANGE_DP, 24, 0, {{{F::U64, 8}, {F::U64, 16}}}, 2},
};
// Has to change together with the table when a form is added or removed.
static_assert(sizeof(kNodeForms) / sizeof(kNodeForms[0]) == 23);

// The generic form's names, by node type; "Path" takes the type as its first argument.
struct GenericName {
  std::string_view name;
  UINT8 type;
};
constexpr GenericName kGenericNames[] = {
    {"HardwarePath", HARDWARE_DEVICE_PATH}, {"AcpiPath", ACPI_DEVICE_PATH}, {"Msg", MESSAGING_DEVICE_PATH},
    {"MediaPath", MEDIA_DEVICE_PATH},       {"BbsPath", BBS_DEVICE_PATH},
};

// The length field of a node header has 16 bits.
constexpr size_t kMaxNodeLength = 0xFFFF;

using Node = std::vector<UINT8>;

[[noreturn]] void Fail(std::string_view node, const std::string& problem) {
  throw ValueError("device path node \"" + std::string(node) + "\": " + problem);
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Returns at least one part and keeps empty ones: "a,,b" gives three, and an empty text gives one
// empty part. The parts are views into `text` and must not outlive it.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    const size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// The whole text has to be digits, with no sign and no spaces. A bare "0x" is too short for the
// hex prefix, is read as decimal, stops at the x and is refused.
UINT64 Number(std::string_view node, std::string_view text, UINT64 max) {
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::string_view digits = hex ? text.substr(2) : text;
  UINT64 value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, hex ? 16 : 10);
  if (digits.empty() || error == std::errc::invalid_argument || end != digits.data() + digits.size())
    Fail(node, "expected a number (decimal or 0x hex), found \"" + std::string(text) + "\"");
  // On overflow from_chars still moves past all the digits but leaves `value` at 0, so the error
  // code has to be tested as well as the maximum.
  if (error == std::errc::result_out_of_range || value > max)
    Fail(node, "\"" + std::string(text) + "\" is larger than " + std::to_string(max));
  return value;
}

// Takes digit pairs without separators, so "0A03" gives 0A 03. An empty text gives no bytes and is
// not an error.
std::vector<UINT8> HexBytes(std::string_view node, std::string_view text) {
  if (text.size() % 2 != 0)
    Fail(node, "expected hex bytes, found an odd number of digits in \"" + std::string(text) + "\"");
  std::vector<UINT8> bytes;
  for (size_t i = 0; i < text.size(); i += 2) {
    const int high = HexDigitValue(text[i]), low = HexDigitValue(text[i + 1]);
    if (high < 0 || low < 0) Fail(node, "expected hex bytes, found \"" + std::string(text) + "\"");
    bytes.push_back(static_cast<UINT8>(high << 4 | low));
  }
  return bytes;
}

// Writes `width` bytes, lowest first: 0x1234 in two bytes becomes 34 12. The node must already
// reach to offset + width, as nothing is grown or checked here.
void Put(Node& out, size_t offset, UINT64 value, size_t width) {
  for (size_t i = 0; i < width; ++i) out[offset + i] = static_cast<UINT8>(value >> (8 * i));
}

// Copies the GUID as EFI_GUID lies in memory, which is the form a node holds.
void PutGuid(Node& out, size_t offset, std::string_view node, std::string_view text) {
  const std::optional<EFI_GUID> guid = ParseRegistryGuid(text);
  if (!guid) Fail(node, "expected a GUID (8-4-4-4-12 hex digits), found \"" + std::string(text) + "\"");
  const auto* bytes = reinterpret_cast<const UINT8*>(&*guid);
  std::copy(bytes, bytes + sizeof(EFI_GUID), out.begin() + static_cast<std::ptrdiff_t>(offset));
}

// `length` includes the header and must be at least 2. The length bytes at offsets 2 and 3 stay
// zero until SetLength, and fields that no argument fills stay zero for good.
Node Header(UINT8 type, UINT8 subType, size_t length) {
  Node node(length, 0);
  node[0] = type;
  node[1] = subType;
  return node;
}

// Call it after the last byte is added, since it records the size the node has now. `text` is only
// quoted in the error.
void SetLength(Node& node, std::string_view text) {
  if (node.size() > kMaxNodeLength) Fail(text, "longer than a node's 65535 bytes");
  Put(node, 2, node.size(), 2);
}

// Builds a node from its table entry: checks the argument count, writes the preset, then places
// each argument by its field's kind.
Node FixedNode(const NodeForm& form, std::string_view text, const std::vector<std::string_view>& args) {
  const bool tail = form.fields[form.fieldCount - 1].kind == FieldKind::HexTail;
  // Only a hex tail may be left out, and it has to be the last field. VenHw has two fields, so it
  // takes one or two arguments.
  const size_t required = form.fieldCount - (tail ? 1 : 0);
  if (args.size() < required || args.size() > form.fieldCount)
    Fail(text,
         std::string(form.name) + " takes " +
             (tail ? std::to_string(required) + " or " + std::to_string(form.fieldCount) : std::to_string(required)) +
             " arguments, found " + std::to_string(args.size()));
  Node node = Header(form.type, form.subType, form.length);
  if (form.preset != 0) Put(node, 4, form.preset, 4);
  // Runs over the arguments, not the fields, so a tail left out is simply not reached.
  for (size_t i = 0; i < args.size(); ++i) {
    const Field field = form.fields[i];
    switch (field.kind) {
      case FieldKind::U8:
        Put(node, field.offset, Number(text, args[i], 0xFF), 1);
        break;
      case FieldKind::U16:
        Put(node, field.offset, Number(text, args[i], 0xFFFF), 2);
        break;
      case FieldKind::U32:
        Put(node, field.offset, Number(text, args[i], 0xFFFFFFFF), 4);
        break;
      case FieldKind::U64:
        Put(node, field.offset, Number(text, args[i], UINT64(-1)), 8);
        break;
      case FieldKind::Guid:
        PutGuid(node, field.offset, text, args[i]);
        break;
      case FieldKind::HexTail: {
        const std::vector<UINT8> bytes = HexBytes(text, args[i]);
        // Lengthens the node past the form's fixed length: VenHw with three tail bytes has 23
        // instead of 20.
        node.insert(node.end(), bytes.begin(), bytes.end());
        break;
      }
      case FieldKind::Mac: {
        const std::vector<UINT8> bytes = HexBytes(text, args[i]);
        // More than 32 bytes would run into the interface type at offset 36. A shorter address
        // leaves the rest of its field zero.
        if (bytes.size() > 32) Fail(text, "a MAC address has at most 32 bytes");
        std::copy(bytes.begin(), bytes.end(), node.begin() + field.offset);
        break;
      }
      case FieldKind::Eui64: {
        const std::vector<std::string_view> pairs = Split(args[i], '-');
        if (pairs.size() != 8) Fail(text, "expected an EUI-64 as eight hex pairs joined by '-'");
        for (size_t p = 0; p < 8; ++p) {
          const std::vector<UINT8> byte = HexBytes(text, pairs[p]);
          if (byte.size() != 1) Fail(text, "expected an EUI-64 as eight hex pairs joined by '-'");
          // The first pair goes to the highest offset: for NVMe, whose field starts at 8, pair 0
          // lands at 15 and pair 7 at 8.
          node[field.offset + 7 - p] = byte[0];
        }
        break;
      }
    }
  }
  SetLength(node, text);
  return node;
}

// HD(partition,GPT,guid,start,size), HD(partition,MBR,signature,start,size), or
// HD(partition,signature type,0,start,size).
Node HardDriveNode(std::string_view text, const std::vector<std::string_view>& args) {
  if (args.size() != 5) Fail(text, "HD takes 5 arguments, found " + std::to_string(args.size()));
  Node node = Header(MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, 42);
  // The arguments are not in the order of the bytes: start and size, written last, come before the
  // signature in the node. The signature at 24 has 16 bytes, of which an MBR signature fills the
  // first four.
  Put(node, 4, Number(text, args[0], 0xFFFFFFFF), 4);
  Put(node, 8, Number(text, args[3], UINT64(-1)), 8);
  Put(node, 16, Number(text, args[4], UINT64(-1)), 8);
  if (args[1] == "GPT") {
    PutGuid(node, 24, text, args[2]);
    node[40] = 2;  // GPT partition table
    node[41] = 2;  // GUID signature
  } else if (args[1] == "MBR") {
    Put(node, 24, Number(text, args[2], 0xFFFFFFFF), 4);
    node[40] = 1;  // PC-AT MBR
    node[41] = 1;  // 32-bit signature
  } else {
    // Any other signature type is given as a number, and the partition format at offset 40 keeps
    // its zero from Header.
    node[41] = static_cast<UINT8>(Number(text, args[1], 0xFF));
    if (Number(text, args[2], 0) != 0) Fail(text, "a signature type other than GPT or MBR has signature 0");
  }
  SetLength(node, text);
  return node;
}

// Acpi(PNPxxxx,uid) or Acpi(hid,uid).
Node AcpiNode(std::string_view text, const std::vector<std::string_view>& args) {
  if (args.size() != 2) Fail(text, "Acpi takes 2 arguments, found " + std::to_string(args.size()));
  UINT32 hid = 0;
  // PNP0A03 is exactly seven characters, so HexBytes gets four digits and returns the two bytes
  // read below: 0A and 03 give 0x0A03. Anything else is taken as the raw 32-bit HID, so 0x0A0341D0
  // names the same device.
  if (args[0].size() == 7 && args[0].substr(0, 3) == "PNP") {
    const std::vector<UINT8> product = HexBytes(text, args[0].substr(3));
    hid = Pnp(static_cast<UINT16>(product[0] << 8 | product[1]));
  } else {
    hid = static_cast<UINT32>(Number(text, args[0], 0xFFFFFFFF));
  }
  Node node = Header(ACPI_DEVICE_PATH, ACPI_DP, 12);
  Put(node, 4, hid, 4);
  Put(node, 8, Number(text, args[1], 0xFFFFFFFF), 4);
  SetLength(node, text);
  return node;
}

// Name(subtype[,hex]) for a type's generic name, Path(type,subtype[,hex]).
Node GenericNode(std::string_view text, std::optional<UINT8> type, const std::vector<std::string_view>& args) {
  // The index of the subtype argument: 0 when the name already fixes the type, 1 for Path, whose
  // first argument is the type.
  const size_t first = type ? 0 : 1;
  if (args.size() < first + 1 || args.size() > first + 2)
    Fail(text, std::string(type ? "the generic form takes a subtype and hex data"
                                : "Path takes a type, a subtype and hex data"));
  const UINT8 nodeType = type ? *type : static_cast<UINT8>(Number(text, args[0], 0xFF));
  // An end node inside the path would cut it short for whoever walks it.
  if (nodeType == END_DEVICE_PATH_TYPE) Fail(text, "an end node is added, not written");
  Node node = Header(nodeType, static_cast<UINT8>(Number(text, args[first], 0xFF)), 4);
  if (args.size() == first + 2) {
    const std::vector<UINT8> bytes = HexBytes(text, args[first + 1]);
    node.insert(node.end(), bytes.begin(), bytes.end());
  }
  SetLength(node, text);
  return node;
}

// A file-path node: the name in UTF-16 with its terminator.
Node FilePathNode(std::string_view text) {
  const std::optional<std::u16string> name = Utf8ToUtf16(text);
  if (!name) Fail(text, "a file name that is not UTF-8");
  Node node = Header(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, 4);
  for (char16_t c : *name) {
    // Each unit goes in low byte first. For "a.efi" the node takes 4 bytes of header, 10 of name
    // and 2 of terminator, so 16.
    node.push_back(static_cast<UINT8>(c));
    node.push_back(static_cast<UINT8>(c >> 8));
  }
  node.insert(node.end(), {0, 0});
  SetLength(node, text);
  return node;
}

// Tells a node name from a file name. Requiring a letter first and only letters and digits after
// it keeps names with dots, backslashes or spaces out.
bool IsName(std::string_view text) {
  if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) return false;
  for (char c : text)
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  return true;
}

Node ParseNode(std::string_view text) {
  const size_t open = text.find('(');
  // Name(...) with a name of letters and digits; anything else names a file.
  if (open == std::string_view::npos || text.back() != ')' || !IsName(text.substr(0, open))) return FilePathNode(text);
  const std::string_view name = text.substr(0, open);
  // Leaves out both parentheses: in "Pci(0x1,0x0)", 12 characters with the opening one at 3, the 7
  // characters "0x1,0x0" remain.
  const std::string_view inside = text.substr(open + 1, text.size() - open - 2);
  std::vector<std::string_view> args;
  // Split would turn an empty text into one empty argument, so Name() is caught first and counts
  // as having none.
  if (!Trim(inside).empty())
    for (std::string_view arg : Split(inside, ',')) args.push_back(Trim(arg));

  // Names are compared exactly, with upper and lower case distinct.
  for (const NodeForm& form : kNodeForms)
    if (form.name == name) return FixedNode(form, text, args);
  if (name == "HD") return HardDriveNode(text, args);
  if (name == "Acpi") return AcpiNode(text, args);
  if (name == "Path") return GenericNode(text, std::nullopt, args);
  for (const GenericName& generic : kGenericNames)
    if (generic.name == name) return GenericNode(text, generic.type, args);
  std::string known;
  for (const NodeForm& form : kNodeForms) known += std::string(form.name) + ", ";
  // A text shaped like Name(...) does not fall back to a file path, so a mistyped node is
  // reported. A file called "setup(1)" ends here too.
  Fail(text, "no node is called " + std::string(name) + " (known: " + known +
                 "HD, Acpi, HardwarePath, AcpiPath, Msg, MediaPath, BbsPath, Path)");
}

}  // namespace

// Joins the nodes in text order and closes the path with one end node, so the text itself never
// writes one.
std::vector<UINT8> ParseDevicePathText(std::string_view text) {
  if (Trim(text).empty()) throw ValueError("expected a device path, found an empty text");
  std::vector<UINT8> path;
  // The split happens before parentheses are looked at, so a '/' cannot be part of an argument or
  // a file name.
  for (std::string_view node : Split(text, '/')) {
    node = Trim(node);
    // A '/' at the start or end of the text also leaves an empty piece and fails here.
    if (node.empty()) throw ValueError("device path \"" + std::string(text) + "\": an empty node between '/'");
    const Node bytes = ParseNode(node);
    path.insert(path.end(), bytes.begin(), bytes.end());
  }
  // The end node is a bare header; its last two bytes are its own length, 4, low byte first.
  path.insert(path.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, END_DEVICE_PATH_LENGTH, 0});
  return path;
}

}  // namespace sim::scenario
