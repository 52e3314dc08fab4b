// Each key maps onto the field of the machine description it stands for: every case loads a
// scenario and compares it with the same machine built in C++, and every key the format takes
// has a case.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>
#include <string>

#include "sim/devices/boot_option_builder.h"
#include "sim/devices/pci_option_rom.h"
#include "sim/machine/embedded_images.h"
#include "sim/scenario/scenario_schema.h"
#include "tests/sim/scenario/scenario_fixture.h"
#include "uefi/file_info.h"
#include "uefi/guids.h"

namespace sim::test {
namespace {

// One table drives two of the three tests here. The first writes the text of a row to a file in a
// temporary directory, loads it, and compares the result with a default machine that the row's
// function has edited. The second walks the tables of the schema and looks up their value keys
// among the headings and key names the rows claim to cover. The third loads scenarios that set
// nothing. The fixture puts the drivers, data files and variable files that the rows refer to in
// place before a test body runs.
constexpr EFI_GUID kGuidA = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
// GUID_B spells these bytes in lower case and GUID_C spells its own in upper case, so between them
// the rows check that both letter cases parse to the same binary form.
constexpr EFI_GUID kGuidB = {0xAAAAAAAA, 0xBBBB, 0xCCCC, {0xDD, 0xDD, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}};
#define GUID_A "11111111-2222-3333-4444-555555555555"
#define GUID_B "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee"
// The last ten bytes all differ here, unlike in kGuidA, whose groups repeat one digit. A parser
// that swapped bytes within 0x1234 or within the final eight bytes would still get kGuidA right,
// but not this one.
constexpr EFI_GUID kGuidC = {0xC0C0C0C0, 0x1234, 0x5678, {0x9A, 0xBC, 0xDE, 0xF0, 0x12, 0x34, 0x56, 0x78}};
#define GUID_C "C0C0C0C0-1234-5678-9ABC-DEF012345678"

// The bytes behind the embedded driver "FakeDriver". The fixture builds its image entry from the
// begin and end of this array, so the array has to have static lifetime and cannot move into a
// function.
const UINT8 kFakeImage[] = {'M', 'Z', 0x90, 0x00, 0x03};
// The content of drivers/DirDriver.efi. It differs from kFakeImage after the first two bytes, so a
// driver taken from the directory instead of the embedded list, or the other way round, makes the
// comparison fail.
const std::vector<UINT8> kDirImage = {'M', 'Z', 0xD1, 0xD2};
// The content of blob.bin, which SetUp writes beside the scenario. Rows that say data = { file =
// "blob.bin" } expect these three bytes.
const std::vector<UINT8> kBlob = {9, 8, 7};
// A device path made of nothing but its end node: type 0x7F, subtype 0xFF, and the length 4 as a
// 16-bit number with the low byte first. The rows write the same path as hex "7FFF0400" and as a
// list of numbers.
const std::vector<UINT8> kEndOnly = {0x7F, 0xFF, 0x04, 0x00};
// The three bits are 1, 2 and 4, so the value is 7, the same number that begins the Lang file
// written in SetUp.
constexpr UINT32 kNvBsRt = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// Turns the array into the vector that the image fields of the machine hold, with a fresh copy for
// each expected value.
std::vector<UINT8> Fake() { return {std::begin(kFakeImage), std::end(kFakeImage)}; }

// The stand-in PE images of the examples, by absolute path, and read as the loader reads them.
#define EXAMPLE_IMAGE(name) DXE_SOURCE_DIR "/examples/images/" name
// The stream buffer iterators hand over raw bytes, where formatted reading would skip those that
// look like white space. The braces pick the constructor taking two iterators, since an iterator
// cannot become a UINT8. A file that cannot be opened yields an empty vector and no error, so a
// wrong name shows up only in the comparison.
std::vector<UINT8> ExampleImage(const char* name) {
  std::ifstream in(std::string(DXE_SOURCE_DIR "/examples/images/") + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One row of the mapping table. The heading has to match the title of the schema table letter for
// letter, because the coverage test looks up the pair of heading and key. Words in the key list
// that are no keys, such as "twice", do no harm: they are stored but not looked up. The text is a
// whole scenario and may set further keys that the loader or the expected machine needs. The views
// point at string literals, so a row must not be built from temporary strings.
struct MappingCase {
  std::string_view table;  // the heading of the table the keys belong to
  std::string_view keys;   // the keys the case sets, separated by spaces
  std::string_view text;
  std::function<void(Machine&)> expect;  // what the keys change in a machine of defaults
};

// A key added to the schema needs a row here, or the coverage test fails. The function of a row
// has to describe everything its text sets, including keys that are there just to make the
// scenario complete, because whole machines are compared. A key may appear in several rows. Tables
// that repeat in a text are expected in the order in which they are written.
const MappingCase kCases[] = {
    {"[machine]", "name", "[machine]\nname = \"lab board\"\n", [](Machine& m) { m.name = "lab board"; }},
    {"[machine]", "boot-limit", "[machine]\nboot-limit = 3\n", [](Machine& m) { m.bootLimit = 3; }},
    {"[machine]", "board-type", "[machine]\nboard-type = 3\n", [](Machine& m) { m.boardType = 3; }},
    {"[machine]", "system-table-revision", "[machine]\nsystem-table-revision = 0x1FFFF\n",
     [](Machine& m) { m.systemTableRevision = 0x1FFFF; }},

    {"[hardware]", "pch-vendor-id", "[hardware]\npch-vendor-id = 0x1022\n",
     [](Machine& m) { m.hardware.pchVendorId = 0x1022; }},
    {"[hardware]", "pch-device-id", "[hardware]\npch-device-id = 0x7A88\n",
     [](Machine& m) { m.hardware.pchDeviceId = 0x7A88; }},
    {"[hardware]", "pch-revision-id", "[hardware]\npch-revision-id = 0x12\n",
     [](Machine& m) { m.hardware.pchRevisionId = 0x12; }},
    {"[hardware]", "cpuid-leaf1-eax", "[hardware]\ncpuid-leaf1-eax = 0x906A4\n",
     [](Machine& m) { m.hardware.cpuidLeaf1Eax = 0x906A4; }},
    {"[hardware]", "interrupts-enabled", "[hardware]\ninterrupts-enabled = false\n",
     [](Machine& m) { m.hardware.interruptsEnabled = false; }},
    {"[hardware]", "pm-timer-ticks-per-read", "[hardware]\npm-timer-ticks-per-read = 4\n",
     [](Machine& m) { m.hardware.pmTimerTicksPerRead = 4; }},
    {"[hardware]", "pause-ns", "[hardware]\npause-ns = 250\n", [](Machine& m) { m.hardware.pauseNanoseconds = 250; }},
    {"[hardware]", "clock-epoch", "[hardware]\nclock-epoch = 2030-06-15T12:34:56.5+02:00\n",
     [](Machine& m) { m.hardware.clockEpoch = {2030, 6, 15, 12, 34, 56, 0, 500000000, 120, 0, 0}; }},
    {"[hardware]", "clock-daylight", "[hardware]\nclock-daylight = 3\n",
     [](Machine& m) { m.hardware.clockEpoch.Daylight = 3; }},

    {"[[hardware.cpuid]]", "leaf", "[[hardware.cpuid]]\nleaf = 7\n",
     [](Machine& m) { m.hardware.cpuidLeaves.push_back({.leaf = 7}); }},
    {"[[hardware.cpuid]]", "eax ebx ecx edx",
     "[[hardware.cpuid]]\nleaf = 0x80000001\neax = 1\nebx = 2\necx = 3\nedx = 0xFFFFFFFF\n",
     [](Machine& m) {
       // The order is leaf, eax, ebx, ecx, edx. The values 1, 2 and 3 differ so that swapped
       // registers show, and 0x80000001 and 0xFFFFFFFF need all 32 bits, so a field read as a
       // signed 32-bit number would not do.
       m.hardware.cpuidLeaves.push_back({0x80000001, 1, 2, 3, 0xFFFFFFFF});
     }},

    {"[[hardware.pci]]", "device function", "[[hardware.pci]]\ndevice = 28\nfunction = 4\n",
     [](Machine& m) { m.hardware.pciFunctions.push_back({.device = 28, .function = 4}); }},
    {"[[hardware.pci]]", "vendor-id device-id revision-id class-code header-type",
     "[[hardware.pci]]\ndevice = 29\nfunction = 0\nvendor-id = 0x144D\ndevice-id = 0xA808\nrevision-id = 2\n"
     "class-code = 0x010802\nheader-type = 0x80\n",
     [](Machine& m) {
       // The positions are device, function, vendor, device id, revision, class code, header type
       // and config patches. The class code is one 24-bit number with the base class on top:
       // 0x010802 is class 01, subclass 08, interface 02. The top bit of the header type, 0x80,
       // marks a device with several functions.
       m.hardware.pciFunctions.push_back({29, 0, 0x144D, 0xA808, 2, 0x010802, 0x80, {}});
     }},
    {"[[hardware.pci.config]]", "offset data",
     "[[hardware.pci]]\ndevice = 28\nfunction = 0\n[[hardware.pci.config]]\noffset = 0x19\ndata = [1, 2]\n"
     "[[hardware.pci.config]]\noffset = 0xFFF\ndata = [3]\n",
     [](Machine& m) {
       // Two patches on one function, kept in the order of the file. The first starts at an odd
       // offset. The second puts one byte at 0xFFF, the last offset of a 4 KiB configuration
       // space, since 0xFFF + 1 = 0x1000.
       m.hardware.pciFunctions.push_back({.device = 28, .function = 0, .config = {{0x19, {1, 2}}, {0xFFF, {3}}}});
     }},
    {"[hardware.embedded-controller]",
     "present pending-output-bytes output-stuck status-reads-to-take-byte input-full-at-start input-stuck",
     "[hardware.embedded-controller]\npresent = false\npending-output-bytes = 3\noutput-stuck = true\n"
     "status-reads-to-take-byte = 40\ninput-full-at-start = true\ninput-stuck = true\n",
     [](Machine& m) { m.hardware.embeddedController = {false, 3, true, 40, true, true}; }},
    {"[hardware.sideband-bridge]", "completion-status busy-reads stuck-busy busy-reads-at-start stuck-busy-at-start",
     "[hardware.sideband-bridge]\ncompletion-status = 2\nbusy-reads = 5\nstuck-busy = true\n"
     "busy-reads-at-start = 7\nstuck-busy-at-start = true\n",
     [](Machine& m) { m.hardware.sidebandBridge = {{2, 5, true}, {}, 7, true}; }},
    // A message takes what it does not say from the bridge's keys, whichever comes first.
    {"[[hardware.sideband-bridge.message]]", "number completion-status busy-reads stuck-busy",
     "[hardware.sideband-bridge]\nbusy-reads = 4\n[[hardware.sideband-bridge.message]]\nnumber = 2\n"
     "completion-status = 1\n[[hardware.sideband-bridge.message]]\nnumber = 5\nbusy-reads = 0\nstuck-busy = true\n",
     [](Machine& m) { m.hardware.sidebandBridge = {{0, 4, false}, {{2, {1, 4, false}}, {5, {0, 0, true}}}}; }},
    {"[[hardware.gpio-pad]]", "pad owner config-lock output-lock config",
     "[[hardware.gpio-pad]]\npad = 0x08020005\n[[hardware.gpio-pad]]\npad = 0x080C0053\nowner = 1\n"
     "config-lock = true\noutput-lock = true\nconfig = 0x44000201\n",
     [](Machine& m) { m.hardware.gpioPads = {{.pad = 0x08020005}, {0x080C0053, 1, true, true, 0x44000201}}; }},
    {"[[hardware.gpio-pad]]", "pad",  // series 2, named by the PCH's keys or by its function at 31:0
     "[hardware]\npch-device-id = 0xA088\n[[hardware.gpio-pad]]\npad = 0x0911005A\n",
     [](Machine& m) {
       // The device id is in the text for the sake of the pad, yet it is a setting of its own, so
       // the expected machine has to carry both.
       m.hardware.pchDeviceId = 0xA088;
       m.hardware.gpioPads = {{.pad = 0x0911005A}};
     }},
    {"[[hardware.gpio-pad]]", "pad",
     "[[hardware.pci]]\ndevice = 31\nfunction = 0\ndevice-id = 0xA09F\n[[hardware.gpio-pad]]\npad = 0x09000019\n",
     [](Machine& m) {
       // The id stays on the function at 31:0. hardware.pchDeviceId is expected to keep its
       // default, so loading must not copy 0xA09F into it.
       m.hardware.pciFunctions.push_back({.device = 31, .function = 0, .deviceId = 0xA09F});
       m.hardware.gpioPads = {{.pad = 0x09000019}};
     }},
    {"[[hardware.sideband]]", "port offset value",
     "[[hardware.sideband]]\nport = 0x80\noffset = 0\nvalue = 0x300\n"
     "[[hardware.sideband]]\nport = 0xFF\noffset = 0xFFFC\nvalue = 0xFFFFFFFF\n",
     [](Machine& m) {
       // The second register sits at the upper ends: port 0xFF is the largest byte, and offset
       // 0xFFFC is the last 32-bit register in a 16-bit space, as 0xFFFC + 4 = 0x10000.
       m.hardware.sidebandRegisters = {{0x80, 0, 0x300}, {0xFF, 0xFFFC, 0xFFFFFFFF}};
     }},

    {"[[firmware-volume]]", "guid", "[[firmware-volume]]\nguid = \"" GUID_A "\"\n",
     [](Machine& m) {
       // With no name key the readable name stays empty; it is not made up from the GUID.
       m.firmwareVolumes.push_back({kGuidA, "", {}});
     }},
    {"[[firmware-volume]]", "name", "[[firmware-volume]]\nguid = \"" GUID_A "\"\nname = \"recovery\"\n",
     [](Machine& m) {
       // The GUID comes first and the readable name second. In the C++ type it is the GUID that
       // the member called name holds, as the rows with designated members show.
       m.firmwareVolumes.push_back({kGuidA, "recovery", {}});
     }},
    {"[[firmware-volume.file]]", "guid driver",
     "[[firmware-volume]]\nguid = \"" GUID_A "\"\n[[firmware-volume.file]]\nguid = \"" GUID_B
     "\"\ndriver = \"FakeDriver\"\n"
     "[[firmware-volume.file]]\nguid = \"" GUID_A "\"\ndriver = \"DirDriver\"\n",
     [](Machine& m) {
       // The driver key supplies both the bytes and the name of a file. "FakeDriver" is found
       // among the embedded images of the fixture and "DirDriver" as drivers/DirDriver.efi, which
       // the text names without its extension. Neither entry states a type, so Driver is what a
       // file with a driver key gets.
       m.firmwareVolumes.push_back({kGuidA,
                                    "",
                                    {{kGuidB, "FakeDriver", FirmwareFileType::Driver, Fake()},
                                     {kGuidA, "DirDriver", FirmwareFileType::Driver, kDirImage}}});
     }},
    {"[[firmware-volume.file]]", "name type data",
     "[[firmware-volume]]\nguid = \"" GUID_A "\"\n[[firmware-volume.file]]\nguid = \"" GUID_B "\"\n"
     "data = { file = \"blob.bin\" }\ntype = \"application\"\n"
     "[[firmware-volume.file]]\nguid = \"" GUID_A "\"\nname = \"table\"\ntype = \"raw\"\ndata = [5]\n"
     "[[firmware-volume.file]]\nguid = \"" GUID_A "\"\ntype = \"driver\"\ndata = [6]\n",
     [](Machine& m) {
       // Shows where a name comes from when data is given. The first file has no name key and
       // takes "blob.bin" from its data file, the second has one, and the third has inline bytes
       // and stays unnamed. The second and third share kGuidA, and both are expected to remain: a
       // repeated GUID neither replaces nor merges files.
       m.firmwareVolumes.push_back({kGuidA,
                                    "",
                                    {{kGuidB, "blob.bin", FirmwareFileType::Application, kBlob},
                                     {kGuidA, "table", FirmwareFileType::Raw, {5}},
                                     {kGuidA, "", FirmwareFileType::Driver, {6}}}});
     }},

    {"[[hob]] type = \"guid\"", "type guid data",
     "[[hob]]\ntype = \"guid\"\nguid = \"" GUID_A "\"\ndata = [1, 2, 3]\n[[hob]]\ntype = \"guid\"\nguid = \"" GUID_B
     "\"\n",
     [](Machine& m) {
       // The first HOB carries three bytes. The second leaves data out, which gives an empty
       // payload and not an error.
       m.hobs.push_back({GuidHobSpec{kGuidA, {1, 2, 3}}});
       m.hobs.push_back({GuidHobSpec{kGuidB, {}}});
     }},
    {"[[hob]] type = \"fv2\"", "type base-address length fv-name file-name",
     "[[hob]]\ntype = \"fv2\"\nbase-address = 0xFF000000\nlength = 0x100000\nfv-name = \"" GUID_A "\"\n"
     "file-name = \"" GUID_B "\"\n",
     [](Machine& m) {
       // The volume name comes before the file name. This row gives them kGuidA and kGuidB, and
       // the fv3 row gives them the other way round.
       m.hobs.push_back({Fv2HobSpec{0xFF000000, 0x100000, kGuidA, kGuidB}});
     }},
    {"[[hob]] type = \"fv3\"", "type base-address length authentication-status extracted-fv fv-name file-name",
     "[[hob]]\ntype = \"fv3\"\nbase-address = 0x1000\nlength = 0x2000\nauthentication-status = 0x10\n"
     "extracted-fv = true\nfv-name = \"" GUID_B "\"\nfile-name = \"" GUID_A "\"\n",
     [](Machine& m) {
       // The order is base address, length, authentication status, the extracted flag, volume name
       // and file name. Leaving the volume key out leaves the reference to a described volume
       // unset.
       m.hobs.push_back({Fv3HobSpec{0x1000, 0x2000, 0x10, true, kGuidB, kGuidA}});
     }},
    {"[[hob]] type = \"capsule\"", "type data", "[[hob]]\ntype = \"capsule\"\ndata = { file = \"blob.bin\" }\n",
     [](Machine& m) { m.hobs.push_back({CapsuleHobSpec{kBlob}}); }},

    // Where the volumes lie and who vouches for them; images from outside; outside components.
    {"[machine]", "boot-phases", "[machine]\nboot-phases = [\"dispatch-drivers\", \"end-of-dxe\", \"boot-options\"]\n",
     [](Machine& m) {
       // The list is assigned and not appended, so a scenario that names its phases replaces the
       // default sequence as a whole, and the phases it leaves out do not come back.
       m.bootPhases = {BootPhase::DispatchDrivers, BootPhase::EndOfDxe, BootPhase::BootOptions};
     }},
    {"[machine]", "boot-phases verification-ready twice",
     "[machine]\nboot-phases = [\"verification-ready\", \"dispatch-drivers\", \"verification-ready\"]\n",
     [](Machine& m) {
       // A phase may occur twice, here on both sides of the driver dispatch. The sequence
       // therefore has to be kept as a list: a set would lose the repeat and the order.
       m.bootPhases = {BootPhase::VerificationReady, BootPhase::DispatchDrivers, BootPhase::VerificationReady};
     }},
    {"[machine]", "boot-phases pci-enumeration-complete twice",
     "[machine]\nboot-phases = [\"dispatch-drivers\", \"pci-enumeration-complete\", \"pci-enumeration-complete\"]\n",
     [](Machine& m) {
       // The repeats stand next to each other here, so folding equal neighbours into one would
       // fail this row.
       m.bootPhases = {BootPhase::DispatchDrivers, BootPhase::PciEnumerationComplete,
                       BootPhase::PciEnumerationComplete};
     }},
    {"[machine]", "boot-phases capsule-trigger twice",
     "[machine]\nboot-phases = [\"dispatch-drivers\", \"capsule-trigger\", \"capsule-trigger\"]\n",
     [](Machine& m) {
       m.bootPhases = {BootPhase::DispatchDrivers, BootPhase::CapsuleTrigger, BootPhase::CapsuleTrigger};
     }},
    {"[[firmware-volume]]", "path-form unpacked-from install-phase length",
     "[[firmware-volume]]\nguid = \"" GUID_A "\"\npath-form = \"memory-mapped\"\n"
     "[[firmware-volume]]\nguid = \"" GUID_B "\"\npath-form = \"nested\"\nunpacked-from = \"" GUID_A "\"\n"
     "install-phase = \"ready-to-boot\"\nlength = 0x40000\n"
     "[[firmware-volume]]\nguid = \"" GUID_C "\"\npath-form = \"volume\"\nunpacked-from = \"" GUID_B "\"\n",
     [](Machine& m) {
       // The member called name holds the GUID. Setting just the members that the text mentions
       // leaves the others at their defaults, which the comparison then checks too.
       m.firmwareVolumes.push_back({.name = kGuidA, .pathForm = FirmwareVolumePathForm::MemoryMapped});
       // The parent is recorded as a reference by GUID, not as a position in the list or a copy of
       // the volume.
       m.firmwareVolumes.push_back({.name = kGuidB,
                                    .pathForm = FirmwareVolumePathForm::Nested,
                                    .unpackedFrom = FirmwareVolumeRef{kGuidA},
                                    .installPhase = BootPhase::ReadyToBoot,
                                    .length = 0x40000});
       // The text says path-form = "volume", but the expected value leaves the form out, so
       // "volume" has to be the default. The references form a chain, with C unpacked from B and B
       // from A.
       m.firmwareVolumes.push_back({.name = kGuidC, .unpackedFrom = FirmwareVolumeRef{kGuidB}});
     }},
    {"[[hob]] type = \"fv2\"", "volume",
     "[[firmware-volume]]\nguid = \"" GUID_A "\"\n[[hob]]\ntype = \"fv2\"\nvolume = \"" GUID_A "\"\nfv-name = \"" GUID_B
     "\"\nfile-name = \"" GUID_B "\"\n[[hob]]\ntype = \"fv2\"\nvolume = \"" GUID_A "\"\nbase-address = 0x10\n"
     "length = 0x1000\nfv-name = \"" GUID_B "\"\nfile-name = \"" GUID_A "\"\n",
     [](Machine& m) {
       m.firmwareVolumes.push_back({.name = kGuidA});
       // With a volume reference the address and length may be left out. They are then expected as
       // 0: loading does not fill in a place for the volume, and the reference carries the
       // information.
       m.hobs.push_back({Fv2HobSpec{0, 0, kGuidB, kGuidB, FirmwareVolumeRef{kGuidA}}});
       // Here the address and length are given together with the reference. Both are kept as
       // written, so neither one overrides the other at this stage.
       m.hobs.push_back({Fv2HobSpec{0x10, 0x1000, kGuidB, kGuidA, FirmwareVolumeRef{kGuidA}}});
     }},
    {"[[hob]] type = \"fv3\"", "volume",
     "[[firmware-volume]]\nguid = \"" GUID_A "\"\n[[hob]]\ntype = \"fv3\"\nvolume = \"" GUID_A "\"\nfv-name = \"" GUID_B
     "\"\nfile-name = \"" GUID_B "\"\nextracted-fv = true\n",
     [](Machine& m) {
       m.firmwareVolumes.push_back({.name = kGuidA});
       // The same holds for the fv3 form: address, length and authentication status are 0 because
       // the text leaves them out, while the extracted flag and the reference are set.
       m.hobs.push_back({Fv3HobSpec{0, 0, 0, true, kGuidB, kGuidB, FirmwareVolumeRef{kGuidA}}});
     }},
    {"[[hob]] type = \"firmware-range-table\"", "type record-size stride",
     "[[hob]]\ntype = \"firmware-range-table\"\n[[hob]]\ntype = \"firmware-range-table\"\nrecord-size = 24\nstride = "
     "16\n",
     [](Machine& m) {
       // A table with no keys of its own is valid and equals a default spec. The row with records
       // below states what those defaults are: records of 40 bytes at a stride of 48.
       m.hobs.push_back({FirmwareRangeTableHobSpec{}});
       // The stride of 16 is smaller than the record size of 24. Loading takes the two numbers as
       // they stand, without raising the stride to fit a record.
       m.hobs.push_back({FirmwareRangeTableHobSpec{24, 16, {}}});
     }},
    {"[[hob.record]]", "volume signed guid base-address size attributes",
     "[[firmware-volume]]\nguid = \"" GUID_A "\"\n[[hob]]\ntype = \"firmware-range-table\"\n"
     "[[hob.record]]\nvolume = \"" GUID_A "\"\nsigned = true\n"
     "[[hob.record]]\nguid = \"" GUID_B "\"\nbase-address = 0xFF000000\nsize = 0x10000\nattributes = 0x201\n",
     [](Machine& m) {
       m.firmwareVolumes.push_back({.name = kGuidA});
       // The 40 and 48 are written out although the text sets neither. In the first record signed
       // = true turns into attribute 0x200, next to the reference to the volume. The second has no
       // volume, hence nullopt, and gives its GUID, address, size and attributes directly. There
       // 0x201 is taken whole, with the 0x200 bit already in it.
       m.hobs.push_back({FirmwareRangeTableHobSpec{40,
                                                   48,
                                                   {{.volume = FirmwareVolumeRef{kGuidA}, .attributes = 0x200},
                                                    {std::nullopt, kGuidB, 0xFF000000, 0x10000, 0x201}}}});
     }},
    {"[[external-image]]", "path driver",
     "[[external-image]]\npath = { hex = \"7FFF0400\" }\ndriver = \"FakeDriver\"\n",
     [](Machine& m) {
       // As with a file in a volume, the driver key gives the image its bytes and its name at
       // once.
       m.externalImages.push_back({kEndOnly, Fake(), "FakeDriver"});
     }},
    {"[[external-image]]", "data name phase boot-option",
     "[[external-image]]\npath = { hex = \"7FFF0400\" }\ndata = { file = \"blob.bin\" }\n"
     "[[external-image]]\npath = [0x7F, 0xFF, 4, 0]\ndata = [1]\nname = \"loader\"\nphase = \"end-of-dxe\"\n"
     "[[external-image]]\npath = [0x7F, 0xFF, 4, 0]\ndata = [2]\nphase = \"none\"\nboot-option = true\n",
     [](Machine& m) {
       // Neither name nor phase is given: the name falls back to that of the data file, and the
       // phase stays at the default of the spec.
       m.externalImages.push_back({kEndOnly, kBlob, "blob.bin"});
       m.externalImages.push_back({kEndOnly, {1}, "loader", BootPhase::EndOfDxe});
       // The phase "none" becomes an empty optional, which is a value of its own and not the name
       // of a boot phase. Inline bytes bring no file name, so the name stays empty.
       m.externalImages.push_back({kEndOnly, {2}, "", std::nullopt, true});
     }},
    {"[outside]", "tcg", "[outside]\ntcg = true\n", [](Machine& m) { m.outside.tcg = true; }},
    {"[[outside.platform-image-check.rule]]", "path verdict status",
     "[outside.platform-image-check]\n[[outside.platform-image-check.rule]]\npath = \"PciRoot(0x0)/Pci(0x1C,0x0)\"\n"
     "[[outside.platform-image-check.rule]]\npath = \"Fv(" GUID_A ")\"\nverdict = 0\nstatus = \"EFI_ACCESS_DENIED\"\n",
     [](Machine& m) {
       // The first rule gives a path alone, so its verdict and status come from the defaults. The
       // second sets all three. The paths are kept as text in the order of the file; they are not
       // turned into device path bytes here.
       m.outside.platformImageCheck =
           PlatformImageCheckSpec{{{"PciRoot(0x0)/Pci(0x1C,0x0)"}, {"Fv(" GUID_A ")", 0, EFI_ACCESS_DENIED}}};
     }},
    {"[outside.image-measure]", "disks",
     "[outside]\ntcg = false\n[outside.image-measure]\ndisks = [\"PciRoot(0x0)/Pci(0x17,0x0)/Sata(0x0,0xFFFF,0x0)\"]\n"
     "[outside.platform-image-check]\n",
     [](Machine& m) {
       // The text also says tcg = false. It is absent here because false is the default, as the
       // row with tcg = true shows by having to differ from it.
       m.outside.imageMeasure = ImageMeasureSpec{{"PciRoot(0x0)/Pci(0x17,0x0)/Sata(0x0,0xFFFF,0x0)"}};
       // A bare heading is enough to bring the component into being with no rules. That differs
       // from leaving the table out, where the member stays unset.
       m.outside.platformImageCheck = PlatformImageCheckSpec{};
     }},

    {"[[pcd]]", "token type value",
     "[[pcd]]\ntoken = 442\ntype = \"UINT8\"\nvalue = 3\n[[pcd]]\ntoken = 0x1000\ntype = \"UINT16\"\nvalue = 0xFFFF\n"
     "[[pcd]]\ntoken = 2\ntype = \"UINT32\"\nvalue = 0xFFFFFFFF\n[[pcd]]\ntoken = 3\ntype = \"UINT64\"\n"
     "value = 0x7FFFFFFFFFFFFFFF\n[[pcd]]\ntoken = 4\ntype = \"BOOLEAN\"\nvalue = true\n",
     [](Machine& m) {
       // The members are token, type, number and bytes. 0xFFFF and 0xFFFFFFFF are the largest
       // values of their types. The 64-bit entry stops at 0x7FFFFFFFFFFFFFFF because a TOML
       // integer is signed. A true in the text is stored as the number 1.
       m.pcds.entries = {{442, PcdType::Uint8, 3, {}},
                         {0x1000, PcdType::Uint16, 0xFFFF, {}},
                         {2, PcdType::Uint32, 0xFFFFFFFF, {}},
                         {3, PcdType::Uint64, 0x7FFFFFFFFFFFFFFF, {}},
                         {4, PcdType::Bool, 1, {}}};
     }},
    {"[[pcd]]", "data", "[[pcd]]\ntoken = 9\ntype = \"VOID*\"\ndata = { text16 = \"Hi\" }\n",
     [](Machine& m) {
       // A pointer entry keeps its content in the bytes, with the number left at 0. "Hi" as text16
       // takes four bytes, low byte first, and no terminating zero is added.
       m.pcds.entries = {{9, PcdType::Pointer, 0, {'H', 0, 'i', 0}}};
     }},

    {"[variable-limits]", "non-volatile-bytes volatile-bytes maximum-variable-bytes",
     "[variable-limits]\nnon-volatile-bytes = 0x20000\nvolatile-bytes = 4096\nmaximum-variable-bytes = 1024\n",
     [](Machine& m) {
       m.variables.limits = {0x20000, 4096, 1024};
     }},
    {"[efivars]", "directory", "[efivars]\ndirectory = \"efivars\"\n",
     [](Machine& m) {
       // The variables come from the files SetUp writes under efivars. Lang has four bytes of
       // attributes followed by the three letters, so its data is just those letters.
       AddNvVariable(m, u"Lang", EFI_GLOBAL_VARIABLE, "eng");
       // The files SecureBoot and SetupMode set these fields from their last byte, 1 and 0. They
       // are not expected as stored variables beside Lang.
       m.variables.secureBoot = 1;
       m.variables.setupMode = 0;
     }},
    {"[[variable]]", "name guid data",
     "[[variable]]\nname = \"BootOrder\"\nguid = \"EFI_GLOBAL_VARIABLE\"\ndata = [1, 0]\n",
     [](Machine& m) {
       // No attributes are given, so the loader has to arrive at the same ones that AddNvVariable
       // uses. The data is raw: the two bytes 1, 0 are the single 16-bit entry 0x0001.
       AddNvVariable(m, u"BootOrder", EFI_GLOBAL_VARIABLE, std::vector<UINT8>{1, 0});
     }},
    {"[[variable]]", "attributes",
     "[[variable]]\nname = \"db\"\nguid = \"EFI_IMAGE_SECURITY_DATABASE_GUID\"\nattributes = \"NV | BS | RT | AT\"\n"
     "data = [0xA1]\n",
     [](Machine& m) {
       // The helper returns a reference to the variable it added, which lets the row replace its
       // attributes afterwards. The names NV, BS, RT and AT stand for 1, 2, 4 and 0x20, so the
       // value is 0x27.
       AddNvVariable(m, u"db", EFI_IMAGE_SECURITY_DATABASE_GUID, std::vector<UINT8>{0xA1}).attributes =
           kNvBsRt | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;
     }},
    {"[[volatile-variable]]", "name guid data",
     "[[volatile-variable]]\nname = \"SetupVolatileData\"\nguid = \"SetupVariableGuid\"\ndata = { hex = \"00 01\" }\n",
     [](Machine& m) {
       // A volatile variable without attributes gets boot service access alone. The blank inside
       // the hex text separates digits and adds no byte, so "00 01" is two bytes.
       m.variables.bootVolatile = {{u"SetupVolatileData", SetupVariableGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS, {0, 1}}};
     }},
    {"[[volatile-variable]]", "attributes",
     "[[volatile-variable]]\nname = \"Facts\"\nguid = \"" GUID_A "\"\nattributes = \"BS | RT\"\ndata = [7]\n"
     "[[volatile-variable]]\nname = \"Facts\"\nguid = \"" GUID_B "\"\nattributes = 2\ndata = [8]\n",
     [](Machine& m) {
       // The two share a name but not a GUID, and both stay, because a variable is identified by
       // the pair. Attributes may be names or a number: "BS | RT" is 6, and 2 is boot service
       // access.
       m.variables.bootVolatile = {
           {u"Facts", kGuidA, EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS, {7}},
           {u"Facts", kGuidB, EFI_VARIABLE_BOOTSERVICE_ACCESS, {8}}};
     }},
    {"Data values", "hex text text16 file zeros",
     "[[variable]]\nname = \"H\"\nguid = \"" GUID_A "\"\ndata = { hex = \"DE ad\" }\n"
     "[[variable]]\nname = \"T\"\nguid = \"" GUID_A "\"\ndata = { text = \"ok\" }\n"
     "[[variable]]\nname = \"W\"\nguid = \"" GUID_A "\"\ndata = { text16 = \"ok\" }\n"
     "[[variable]]\nname = \"F\"\nguid = \"" GUID_A "\"\ndata = { file = \"blob.bin\" }\n"
     "[[variable]]\nname = \"Z\"\nguid = \"" GUID_A "\"\ndata = { zeros = 3 }\n",
     [](Machine& m) {
       // Hex digits may be of either case and may be spaced apart: "DE ad" is 0xDE, 0xAD.
       AddNvVariable(m, u"H", kGuidA, std::vector<UINT8>{0xDE, 0xAD});
       AddNvVariable(m, u"T", kGuidA, "ok");
       AddNvVariable(m, u"W", kGuidA, std::vector<UINT8>{'o', 0, 'k', 0});
       AddNvVariable(m, u"F", kGuidA, kBlob);
       // The round brackets matter: they make three zero bytes, while braces would make a vector
       // holding the single byte 3.
       AddNvVariable(m, u"Z", kGuidA, std::vector<UINT8>(3));
     }},
    {"[secure-boot]", "secure-boot setup-mode audit-mode",
     "[secure-boot]\nsecure-boot = 1\nsetup-mode = 0\naudit-mode = 1\n",
     [](Machine& m) {
       m.variables.secureBoot = 1;
       m.variables.setupMode = 0;
       m.variables.auditMode = 1;
     }},
    {"[[variable-fault]]", "name guid read-status write-status",
     "[[variable-fault]]\nname = \"Setup\"\nguid = \"SetupVariableGuid\"\nread-status = \"EFI_DEVICE_ERROR\"\n"
     "[[variable-fault]]\nname = \"db\"\nguid = \"EFI_IMAGE_SECURITY_DATABASE_GUID\"\nwrite-status = "
     "\"EFI_WRITE_PROTECTED\"\n",
     [](Machine& m) {
       // The last two values are the statuses for reading and for writing. The one the text leaves
       // out is EFI_SUCCESS, so a variable can fail one way and still work the other.
       m.variables.faults = {{u"Setup", SetupVariableGuid, EFI_DEVICE_ERROR, EFI_SUCCESS},
                             {u"db", EFI_IMAGE_SECURITY_DATABASE_GUID, EFI_SUCCESS, EFI_WRITE_PROTECTED}};
     }},
    {"[allocation-faults]", "fail-nth", "[allocation-faults]\nfail-nth = 12\n",
     [](Machine& m) { m.allocationFaults.failNth = 12; }},
    {"[[allocation-faults.rule]]", "image min-size max-size",
     "[[allocation-faults.rule]]\nimage = \"BoardConfigDriver\"\n[[allocation-faults.rule]]\nmin-size = 4096\n"
     "[[allocation-faults.rule]]\nmax-size = 16\n",
     [](Machine& m) {
       // Each rule sets a single condition and leaves the others at their defaults, which shows
       // that none of the three keys requires another.
       m.allocationFaults.rules = {{.image = "BoardConfigDriver"}, {.minSize = 4096}, {.maxSize = 16}};
     }},
    {"[crypto-service]", "present", "[crypto-service]\npresent = false\n",
     [](Machine& m) { m.cryptoService = false; }},
    // Devices and boot options.
    {"[[pci-device]]", "name device function", "[[pci-device]]\nname = \"gpu\"\ndevice = 2\nfunction = 0\n",
     [](Machine& m) {
       // The node is the pair of device and function. The root number and the bridges of the path
       // keep their defaults when the text does not give them.
       m.pciDevices.push_back({.name = "gpu", .path = {.node = {2, 0}}});
     }},
    {"[[pci-device]]",
     "root segment bus vendor-id device-id revision-id class-code header-type attributes supported-attributes "
     "option-rom option-rom-name",
     "[[pci-device]]\nname = \"nic\"\nroot = 1\ndevice = 0\nfunction = 1\nsegment = 2\nbus = 3\nvendor-id = 0x10EC\n"
     "device-id = 0x8168\nrevision-id = 0x15\nclass-code = 0x020000\nheader-type = 0x80\n"
     "attributes = \"EMBEDDED_ROM | EFI_PCI_IO_ATTRIBUTE_IO\"\nsupported-attributes = 0x4700\n"
     "option-rom = [0x55, 0xAA, 0x01]\noption-rom-name = \"PXE ROM\"\n",
     [](Machine& m) {
       // The path holds the root number, the bridges and the node, in that order. Attribute names
       // work with or without the EFI_PCI_IO_ATTRIBUTE_ prefix: EMBEDDED_ROM is 0x4000 and IO is
       // 0x100, which makes 0x4100. The supported attributes are given as a number. The ROM bytes
       // are taken as they are, with their name set by its own key.
       m.pciDevices.push_back({"nic",
                               {1, {}, {0, 1}},
                               2,
                               3,
                               0x10EC,
                               0x8168,
                               0x15,
                               0x020000,
                               0x80,
                               {},
                               0x4100,
                               0x4700,
                               {0x55, 0xAA, 0x01},
                               "PXE ROM"});
     }},
    {"[[pci-device]]", "option-rom-images",
     "[[pci-device]]\nname = \"gpu\"\ndevice = 2\nfunction = 0\noption-rom-images = [{ file = \"" EXAMPLE_IMAGE(
         "rom-driver.efi") "\" }, { file = \"" EXAMPLE_IMAGE("loader.efi") "\" }]\nvendor-id = 0x10DE\n"
                                                                           "device-id = 0x2684\nclass-code = "
                                                                           "0x030000\n",
     [](Machine& m) {
       // The ROM is built with the vendor id, device id and class code of the device. In the text
       // these keys follow option-rom-images, so the loader must not depend on having met them
       // first. The order of the images matters as well, as they are passed on as a list.
       const std::vector<std::vector<UINT8>> images = {ExampleImage("rom-driver.efi"), ExampleImage("loader.efi")};
       m.pciDevices.push_back({.name = "gpu",
                               .path = {.node = {2, 0}},
                               .vendorId = 0x10DE,
                               .deviceId = 0x2684,
                               .classCode = 0x030000,
                               .optionRom = MakePciOptionRom(images, 0x10DE, 0x2684, 0x030000)});
     }},
    {"[[pci-device.bridge]]", "device function",
     "[[pci-device]]\nname = \"a\"\nbridge = [{ device = 0x1C, function = 4 }, { device = 0, function = 0 }]\n"
     "device = 0\nfunction = 0\nbus = 2\n[[pci-device]]\nname = \"b\"\ndevice = 0\nfunction = 0\n"
     "[[pci-device.bridge]]\ndevice = 0x1D\nfunction = 0\n",
     [](Machine& m) {
       // The bridges may be written as inline tables or under headings of their own, and device
       // "b" uses the second form. Their order is kept, since it is the route from the root to the
       // device. Bus 2 belongs to device "a" alone.
       m.pciDevices.push_back({.name = "a", .path = {0, {{0x1C, 4}, {0, 0}}, {0, 0}}, .bus = 2});
       m.pciDevices.push_back({.name = "b", .path = {0, {{0x1D, 0}}, {0, 0}}});
     }},
    {"[[pci-device.config]]", "offset data",
     "[[pci-device]]\nname = \"gpu\"\ndevice = 2\nfunction = 0\n[[pci-device.config]]\noffset = 0x2C\n"
     "data = [0x28, 0x10]\n[[pci-device.config]]\noffset = 0xFFF\ndata = [1]\n",
     [](Machine& m) {
       // The data is bytes and not a number: 0x28, 0x10 reads back as 0x1028 in a 16-bit register,
       // whose low byte comes first.
       m.pciDevices.push_back(
           {.name = "gpu", .path = {.node = {2, 0}}, .config = {{0x2C, {0x28, 0x10}}, {0xFFF, {1}}}});
     }},

    {"[pci-device.nvme]", "feature-d8 namespaces",
     "[[pci-device]]\nname = \"ssd\"\nbridge = [{ device = 29, function = 2 }]\ndevice = 0\nfunction = 0\nbus = 2\n"
     "[pci-device.nvme]\nfeature-d8 = true\nnamespaces = [1, 3, 0xFFFFFFFE]\n",
     [](Machine& m) {
       // The namespace ids need not be consecutive. 0xFFFFFFFE is the highest that can name a
       // single namespace, because NVMe uses 0xFFFFFFFF to address them all.
       m.pciDevices.push_back({.name = "ssd",
                               .path = {0, {{29, 2}}, {0, 0}},
                               .bus = 2,
                               .nvme = NvmeControllerSpec{.featureD8 = true, .namespaces = {1, 3, 0xFFFFFFFE}}});
     }},
    {"[pci-device.nvme.get-features]", "answer status",
     "[[pci-device]]\nname = \"ssd\"\ndevice = 0\nfunction = 0\n[pci-device.nvme]\nnamespaces = []\n"
     "[pci-device.nvme.get-features]\nanswer = \"fail\"\nstatus = \"EFI_NO_RESPONSE\"\n"
     "[pci-device.nvme.set-features]\nanswer = \"timeout\"\n",
     [](Machine& m) {
       // The empty list is written out on purpose: naming the member replaces whatever default it
       // has, so namespaces = [] has to give a controller without namespaces.
       NvmeControllerSpec nvme{.namespaces = {}};
       nvme.getFeatures = {.kind = NvmeAnswerSpec::Kind::Fail, .status = EFI_NO_RESPONSE};
       nvme.setFeatures = {.kind = NvmeAnswerSpec::Kind::Timeout};
       m.pciDevices.push_back({.name = "ssd", .path = {.node = {0, 0}}, .nvme = nvme});
     }},
    {"[pci-device.nvme.get-features]", "status-code status-code-type",
     "[[pci-device]]\nname = \"ssd\"\ndevice = 0\nfunction = 0\n[pci-device.nvme.get-features]\n"
     "answer = \"error-status\"\nstatus-code = 0x0D\nstatus-code-type = 1\n",
     [](Machine& m) {
       // The text has no heading for the controller itself. The table below it is enough to create
       // one, and its namespaces stay at their defaults.
       NvmeControllerSpec nvme;
       nvme.getFeatures = {.kind = NvmeAnswerSpec::Kind::ErrorStatus, .statusCode = 0x0D, .statusCodeType = 1};
       m.pciDevices.push_back({.name = "ssd", .path = {.node = {0, 0}}, .nvme = nvme});
     }},
    {"[pci-device.nvme.set-features]", "answer status status-code status-code-type",
     "[[pci-device]]\nname = \"a\"\ndevice = 0\nfunction = 0\n[pci-device.nvme.set-features]\nanswer = \"no-echo\"\n"
     "[[pci-device]]\nname = \"b\"\ndevice = 1\nfunction = 0\n[pci-device.nvme.set-features]\nanswer = \"fail\"\n"
     "status = \"0x8000000000000012\"\n"
     "[[pci-device]]\nname = \"c\"\ndevice = 2\nfunction = 0\n[pci-device.nvme.set-features]\n"
     "answer = \"error-status\"\nstatus-code = 0\nstatus-code-type = 7\n",
     [](Machine& m) {
       // Three devices, as a controller has one answer for set-features. The status of "b" is a
       // quoted string because 0x8000000000000012 does not fit a signed TOML integer. The status
       // code 0 of "c" is kept as given and is not taken for a missing key.
       NvmeControllerSpec a, b, c;
       a.setFeatures = {.kind = NvmeAnswerSpec::Kind::NoEcho};
       b.setFeatures = {.kind = NvmeAnswerSpec::Kind::Fail, .status = EFI_STATUS{0x8000000000000012}};
       c.setFeatures = {.kind = NvmeAnswerSpec::Kind::ErrorStatus, .statusCode = 0, .statusCodeType = 7};
       m.pciDevices.push_back({.name = "a", .path = {.node = {0, 0}}, .nvme = a});
       m.pciDevices.push_back({.name = "b", .path = {.node = {1, 0}}, .nvme = b});
       m.pciDevices.push_back({.name = "c", .path = {.node = {2, 0}}, .nvme = c});
     }},

    {"[[disk]]", "name", "[[disk]]\nname = \"ssd\"\n", [](Machine& m) { m.disks.push_back({.name = "ssd"}); }},
    {"[[disk]]", "removable controller interface port block-size media-id block-count guid",
     "[[pci-device]]\nname = \"xhci\"\ndevice = 0x14\nfunction = 0\n[[disk]]\nname = \"stick\"\nremovable = true\n"
     "controller = \"xhci\"\ninterface = \"usb\"\nport = 4\nblock-size = 4096\nmedia-id = 7\nblock-count = 0x10000\n"
     "guid = \"" GUID_A "\"\n[[disk]]\nname = \"hdd\"\nremovable = true\ninterface = \"sata\"\nport = 0x1000\n",
     [](Machine& m) {
       m.pciDevices.push_back({.name = "xhci", .path = {.node = {0x14, 0}}});
       // The order is name, removable, controller, interface, port, block size, media id, block
       // count, GUID and partitions. With these numbers the disk holds 0x10000 * 4096 bytes, which
       // is 256 MiB. The controller is referred to by name, so the PCI device has to be part of
       // the scenario.
       m.disks.push_back({"stick", true, "xhci", DiskInterface::Usb, 4, 4096, 7, 0x10000, kGuidA, {}});
       m.disks.push_back({.name = "hdd", .removable = true, .interface = DiskInterface::Sata, .port = 0x1000});
     }},
    {"[[disk.partition]]", "name type-guid guid attributes size file-system label",
     "[[disk]]\nname = \"ssd\"\n[[disk.partition]]\nname = \"EFI system partition\"\nlabel = \"ESP\"\n"
     "[[disk.partition]]\nname = \"data\"\ntype-guid = \"" GUID_A "\"\nguid = \"" GUID_B "\"\n"
     "attributes = \"0x8000000000000001\"\nsize = 0x300000\nfile-system = false\n"
     "[[disk.partition]]\nattributes = \"REQUIRED | LEGACY_BIOS_BOOTABLE\"\n",
     [](Machine& m) {
       // The key label goes into volumeLabel, while name is the name of the partition. The type
       // and the GUID are left to the defaults.
       PartitionSpec esp{.name = "EFI system partition", .volumeLabel = "ESP"};
       // The attributes are a quoted string in the text because bit 63 is set, which a signed TOML
       // integer cannot express. An empty label is expected, as the partition asks for no file
       // system and gives none.
       PartitionSpec data{"data", kGuidA, kGuidB, 0x8000000000000001, 0x300000, false, "", {}};
       // REQUIRED is bit 0 and LEGACY_BIOS_BOOTABLE is bit 2, so the sum is 1 + 4 = 5.
       PartitionSpec legacy{.attributes = 5};
       m.disks.push_back({.name = "ssd", .partitions = {esp, data, legacy}});
     }},
    {"[[disk.partition]]", "writable power-loss-write power-loss-boot",
     "[[disk]]\nname = \"ssd\"\n[[disk.partition]]\nwritable = true\npower-loss-write = 2\npower-loss-boot = 1\n"
     "[[disk.partition]]\nwritable = false\n",
     [](Machine& m) {
       PartitionSpec esp;
       esp.writable = true;
       esp.powerLossWrite = 2;
       esp.powerLossBoot = 1;
       // The second partition says writable = false and is compared with an untouched spec, so
       // false has to be the default.
       m.disks.push_back({.name = "ssd", .partitions = {esp, {}}});
     }},
    {"[[disk.partition.file]]", "path data host-file attributes name",
     "[[disk]]\nname = \"ssd\"\n[[disk.partition]]\n[[disk.partition.file]]\npath = '\\EFI\\BOOT\\BOOTX64.EFI'\n"
     "data = { file = \"blob.bin\" }\nattributes = \"READ_ONLY | ARCHIVE\"\nname = \"boot loader\"\n"
     "[[disk.partition.file]]\npath = \"/EFI/Linux/\"\n"
     "[[disk.partition.file]]\npath = \"loader.efi\"\nhost-file = \"" EXAMPLE_IMAGE("loader.efi") "\"\n"
                                                                                                  "attributes = 0x20\n",
     [](Machine& m) {
       PartitionSpec esp;
       // Paths are kept as written, with either kind of slash and with the trailing one. READ_ONLY
       // is 1 and ARCHIVE is 0x20, which makes 0x21. A host-file is recorded as a path and its
       // bytes are not loaded into the data, in contrast to data = { file = ... }.
       esp.files = {{"\\EFI\\BOOT\\BOOTX64.EFI", kBlob, "", 0x21, "boot loader"},
                    {.path = "/EFI/Linux/"},
                    {.path = "loader.efi", .hostPath = EXAMPLE_IMAGE("loader.efi"), .attributes = 0x20}};
       m.disks.push_back({.name = "ssd", .partitions = {esp}});
     }},

    {"[[network-device]]", "name controller mac if-type boot-image boot-image-name",
     "[[pci-device]]\nname = \"nic\"\ndevice = 0x1F\nfunction = 6\n[[network-device]]\nname = \"lan\"\n"
     "controller = \"nic\"\nmac = \"00:1b:21:AA:BB:CC\"\nif-type = 6\nboot-image = [1, 2]\n"
     "boot-image-name = \"netboot\"\n[[network-device]]\nname = \"wifi\"\nmac = \"00-1B-21-AA-BB-CD\"\n"
     "boot-image = { file = \"blob.bin\" }\n",
     [](Machine& m) {
       m.pciDevices.push_back({.name = "nic", .path = {.node = {0x1F, 6}}});
       // The address may be written with colons or with hyphens, and with digits of either case.
       // The next device leaves out the controller, the interface type and the image name, and
       // gets an empty string, 1 and the name of its data file.
       m.networkDevices.push_back({"lan", "nic", {0x00, 0x1B, 0x21, 0xAA, 0xBB, 0xCC}, 6, {1, 2}, "netboot"});
       m.networkDevices.push_back({"wifi", "", {0x00, 0x1B, 0x21, 0xAA, 0xBB, 0xCD}, 1, kBlob, "blob.bin"});
     }},
    {"[firmware-load-file]", "", "[firmware-load-file]\n",
     [](Machine& m) { m.firmwareLoadFile = FirmwareLoadFileSpec{}; }},
    {"[[firmware-load-file.file]]", "guid name driver data",
     "[[firmware-load-file.file]]\nguid = \"" GUID_A "\"\ndriver = \"FakeDriver\"\n[[firmware-load-file.file]]\n"
     "guid = \"" GUID_B "\"\nname = \"Setup\"\ndata = [7]\n[[firmware-load-file.file]]\nguid = \"SetupVariableGuid\"\n"
     "data = { file = \"blob.bin\" }\n",
     [](Machine& m) {
       // The three files get their names in three ways: from the driver, from the name key and
       // from the data file. The last one also shows that a GUID may be given by its symbolic
       // name.
       m.firmwareLoadFile = FirmwareLoadFileSpec{
           {{kGuidA, "FakeDriver", Fake()}, {kGuidB, "Setup", {7}}, {SetupVariableGuid, "blob.bin", kBlob}}};
     }},

    {"[[boot-option]]", "number attributes description disk partition file short-form optional-data",
     "[[disk]]\nname = \"ssd\"\n[[disk.partition]]\n[[disk.partition]]\n[[boot-option]]\nnumber = 0x1A\n"
     "attributes = \"ACTIVE | HIDDEN\"\ndescription = \"Fixed disk\"\ndisk = \"ssd\"\npartition = 2\n"
     "file = '\\EFI\\BOOT\\BOOTX64.EFI'\nshort-form = true\noptional-data = { hex = \"DEAD\" }\n"
     "[[boot-option]]\nnumber = 2\ndisk = \"ssd\"\nfile = \"/EFI/a.efi\"\n",
     [](Machine& m) {
       m.disks.push_back({.name = "ssd", .partitions = {{}, {}}});
       // Partition numbers start at 1, so 2 is the last of the two partitions above. The
       // backslashes in the path survive because the text puts it in single quotes, where TOML
       // knows no escapes.
       AddBootOption(m, {0x1A,
                         LOAD_OPTION_ACTIVE | LOAD_OPTION_HIDDEN,
                         "Fixed disk",
                         DiskFileBootTarget{"ssd", 2, "\\EFI\\BOOT\\BOOTX64.EFI", true},
                         {0xDE, 0xAD}});
       // Shows the defaults of an option that gives a disk and a file: active, no description,
       // partition 1, the full form of the path and no optional data.
       AddBootOption(m, {2, LOAD_OPTION_ACTIVE, "", DiskFileBootTarget{"ssd", 1, "/EFI/a.efi", false}, {}});
     }},
    {"[[boot-option]]", "network firmware-load-file firmware-file device-path",
     "[[network-device]]\nname = \"lan\"\n[firmware-load-file]\n[[firmware-load-file.file]]\nguid = \"" GUID_A "\"\n"
     "data = [1]\n[[boot-option]]\nnumber = 1\nnetwork = \"lan\"\n[[boot-option]]\nnumber = 2\n"
     "firmware-load-file = true\n[[boot-option]]\nnumber = 3\nfirmware-file = \"" GUID_A "\"\nattributes = 0x109\n"
     "[[boot-option]]\nnumber = 4\ndevice-path = { hex = \"7FFF0400\" }\n",
     [](Machine& m) {
       m.networkDevices.push_back({.name = "lan"});
       m.firmwareLoadFile = FirmwareLoadFileSpec{{{kGuidA, "", {1}}}};
       AddBootOption(m, {1, LOAD_OPTION_ACTIVE, "", NetworkBootTarget{"lan"}, {}});
       // A target without a GUID stands for the load-file device as a whole, which is what
       // firmware-load-file = true asks for. The next option names one file in it through
       // firmware-file.
       AddBootOption(m, {2, LOAD_OPTION_ACTIVE, "", FirmwareLoadFileBootTarget{}, {}});
       // The attributes are given as a number here: 0x109 is 0x100 for the application category, 8
       // for hidden and 1 for active.
       AddBootOption(m, {3, 0x109, "", FirmwareLoadFileBootTarget{kGuidA}, {}});
       AddBootOption(m, {4, LOAD_OPTION_ACTIVE, "", DevicePathBootTarget{{0x7F, 0xFF, 0x04, 0x00}}, {}});
     }},
    {"[boot]", "order next", "[boot]\norder = [2, 1, 0xFFFF]\nnext = 3\n",
     [](Machine& m) {
       // The text defines no boot options, yet the order and the next option may name them.
       // Loading therefore keeps the numbers without looking for the options, up to the largest
       // 16-bit value.
       const UINT16 order[] = {2, 1, 0xFFFF};
       SetBootOrder(m, order);
       SetBootNext(m, 3);
      }},
    {"[[fmp-device]]",
     "name image-type hardware-instance descriptor-version image-index version image progress-steps fail-status "
     "abort-reason power-loss-step power-loss-boot",
     "[[fmp-device]]\nname = \"bios\"\nimage-type = \"" GUID_A "\"\nhardware-instance = 5\ndescriptor-version = 2\n"
     "image-index = 3\nversion = 7\nimage = [7, 0, 0, 0]\nprogress-steps = 10\nfail-status = \"EFI_DEVICE_ERROR\"\n"
     "abort-reason = \"locked\"\npower-loss-step = 4\npower-loss-boot = 1\n",
     [](Machine& m) {
       // All members take values that can be told apart, apart from the version and the first
       // image byte, which are both 7. The power loss is placed at step 4 of 10 and tied to boot 1
       // by a separate key.
       FmpDeviceSpec d{.name = "bios",
                       .imageTypeId = kGuidA,
                       .hardwareInstance = 5,
                       .descriptorVersion = 2,
                       .imageIndex = 3,
                       .version = 7,
                       .image = {7, 0, 0, 0},
                       .progressSteps = 10,
                       .failStatus = EFI_DEVICE_ERROR,
                       .abortReason = "locked",
                       .powerLossStep = 4,
                       .powerLossBoot = 1};
       m.capsule.fmpDevices.push_back(d);
     }},
    {"[[capsule-handler]]", "guid status", "[[capsule-handler]]\nguid = \"" GUID_B "\"\nstatus = \"EFI_UNSUPPORTED\"\n",
     [](Machine& m) {
       m.capsule.handlers.push_back({kGuidB, EFI_UNSUPPORTED});
     }},
    {"[capsule-platform]", "progress-display device-path-to-text flash-update-agent",
     "[capsule-platform]\nprogress-display = true\ndevice-path-to-text = true\nflash-update-agent = true\n",
     [](Machine& m) {
       // All three flags have to be off by default or the row could not tell them apart from keys
       // that were ignored, so they are set to true together.
       m.capsule.progressDisplay = true;
       m.capsule.devicePathToText = true;
       m.capsule.flashUpdateAgent = true;
     }},
};

// Gives a test an environment in which the names used by the rows resolve: embedded drivers, a
// driver directory, and data files beside the scenario. Members are built in the order of their
// declaration and destroyed in reverse, so the directory and the images outlive the environment
// that is set up from them.
class ScenarioMapping : public testing::Test {
 protected:
  void SetUp() override {
    // The data files lie in the same directory as case.toml, and the rows name them by relative
    // paths.
    dir_.Write("blob.bin", kBlob);
    dir_.Write("drivers/DirDriver.efi", kDirImage);
    // The layout of a Linux efivars file: four bytes of attributes, low byte first, then the data.
    // Here 0x07 is non-volatile, boot service and runtime access, and the data is "eng".
    std::vector<UINT8> lang = {0x07, 0, 0, 0, 'e', 'n', 'g'};
    dir_.Write("efivars/Lang-8be4df61-93ca-11d2-aa0d-00e098032b8c", lang);
    // The attributes are 0x06, without the non-volatile bit, and the one byte after them is the
    // value. The GUID in the file name is that of the global variables.
    dir_.Write("efivars/SecureBoot-8be4df61-93ca-11d2-aa0d-00e098032b8c", std::vector<UINT8>{0x06, 0, 0, 0, 1});
    dir_.Write("efivars/SetupMode-8be4df61-93ca-11d2-aa0d-00e098032b8c", std::vector<UINT8>{0x06, 0, 0, 0, 0});
    environment_.embeddedDrivers = images_;
    environment_.driverDirectories = {dir_.Path() / "drivers"};
  }

  // Each call writes the same file again, so a test can load many texts in turn. The file name
  // gives the machine its default name, "case". A loader error leaves this function as an
  // exception, which ends the test and with it the rows still to come.
  LoadedScenario Load(std::string_view text) { return LoadScenarioFile(dir_.Write("case.toml", text), environment_); }

  TempDir dir_;
  const EmbeddedImage images_[1] = {{"FakeDriver", std::begin(kFakeImage), std::end(kFakeImage)}};
  ScenarioEnvironment environment_;
};

// Works row by row on a fresh copy of the defaults, so no row sees the changes of another. The
// checks on single parts do not decide more than the last one does; they narrow down which part of
// the machine differs.
TEST_F(ScenarioMapping, EachKeySetsTheFieldItStandsFor) {
  Machine defaults;
  defaults.name = "case";  // a machine is named after its file by default
  for (const MappingCase& c : kCases) {
    // A failure inside the loop would otherwise give only the line of the check, which is the same
    // for all rows.
    SCOPED_TRACE(std::string(c.table) + " " + std::string(c.keys));
    Machine expected = defaults;
    c.expect(expected);
    // Without this check a row whose value equals the default would pass even if the loader
    // ignored the key. The assertion ends the test at that row, as its result would mean nothing.
    ASSERT_FALSE(expected == defaults) << "the case must set something other than the defaults";
    const Machine loaded = Load(c.text).machine;
    EXPECT_TRUE(loaded.name == expected.name && loaded.bootLimit == expected.bootLimit) << loaded.name;
    EXPECT_TRUE(loaded.hardware == expected.hardware) << "hardware";
    EXPECT_TRUE(loaded.firmwareVolumes == expected.firmwareVolumes) << "firmware volumes";
    EXPECT_TRUE(loaded.hobs == expected.hobs) << "HOBs";
    EXPECT_TRUE(loaded.pcds == expected.pcds) << "PCDs";
    EXPECT_TRUE(loaded.variables == expected.variables) << "variables";
    EXPECT_TRUE(loaded.allocationFaults == expected.allocationFaults) << "allocation faults";
    EXPECT_TRUE(loaded.bootPhases == expected.bootPhases) << "boot phases";
    EXPECT_TRUE(loaded.externalImages == expected.externalImages) << "external images";
    EXPECT_TRUE(loaded.outside == expected.outside) << "outside components";
    EXPECT_TRUE(loaded.pciDevices == expected.pciDevices) << "PCI devices";
    EXPECT_TRUE(loaded.disks == expected.disks) << "disks";
    EXPECT_TRUE(loaded.networkDevices == expected.networkDevices) << "network devices";
    EXPECT_TRUE(loaded.firmwareLoadFile == expected.firmwareLoadFile) << "firmware load-file device";
    // The comparison that counts. It also covers members without a check of their own above, such
    // as the board type, the system table revision, the crypto service and the capsule settings.
    EXPECT_TRUE(loaded == expected);
  }
}

// Starts from the schema and not from the rows, so a new key is noticed without anyone listing it
// here. It proves that a row claims the key, while the comparison test proves what the key does.
TEST_F(ScenarioMapping, EveryKeyOfTheFormatHasACase) {
  std::set<std::pair<std::string, std::string>> covered;
  for (const MappingCase& c : kCases) {
    std::istringstream keys{std::string(c.keys)};
    // Splits at white space. An empty key list, as in the row for the bare firmware-load-file
    // heading, adds nothing to the set.
    for (std::string key; keys >> key;) covered.emplace(c.table, key);
  }
  for (const scenario::TableSpec* table : scenario::kScenarioTables) {
    // Compared by address, so this skips that one table object and not others that might look like
    // it.
    if (table == &scenario::kTopLevel) continue;  // its keys are the tables themselves
    for (const scenario::KeySpec& key : table->keys) {
      if (key.kind != scenario::KeyKind::Value) continue;  // a table of its own, with its own cases
      // The lookup needs the heading and the key to match exactly. A key covered under one heading
      // does not count for another, which is why the fv2 and fv3 HOBs list their keys separately.
      EXPECT_TRUE(covered.count({std::string(table->title), std::string(key.name)}))
          << table->title << " " << key.name << " has no mapping case";
    }
  }
}

// Covers a file holding a comment and a file with no bytes at all. The first has to equal the
// defaults in every part, and the second has to load without a warning, so an empty scenario is no
// mistake.
TEST_F(ScenarioMapping, AnEmptyScenarioIsAMachineOfDefaultsNamedAfterItsFile) {
  Machine expected;
  expected.name = "case";
  EXPECT_TRUE(Load("# nothing\n").machine == expected);
  EXPECT_TRUE(Load("").warnings.empty());
}

}  // namespace
}  // namespace sim::test
