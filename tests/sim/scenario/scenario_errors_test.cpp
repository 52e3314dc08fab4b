// Malformed scenarios and the exact messages they give: file, line and column, the key by its
// path, and what was expected or the nearest valid key.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "sim/machine/embedded_images.h"
#include "tests/sim/scenario/scenario_fixture.h"

namespace sim::test {
namespace {

// Feeds broken scenario texts and unusable files to the loader and compares the error it gives
// with a fixed message, character for character. Errors in the scenario text itself come from a
// table of text and message pairs that one test walks through. The tests after it cover what a
// text alone cannot show: a driver list to suggest names from, and files on disk that are missing,
// of the wrong kind or too large. Those file tests build their expected messages at run time,
// because the messages hold the path of a temporary folder made for the test.
struct MalformedCase {
  // Names the mistake in words for the failure output. It is never compared with anything, so it
  // can be reworded freely, but it is what tells one failing row from another, so two rows should
  // not share a text.
  const char* what;
  std::string_view text;
  std::string_view message;
};

// Lines and columns count from 1, and the column is where the faulty part starts. In
// "pch-revision-id = 300" the key takes 15 characters and " = " three more, so the value is at
// column 19. A misspelt key is reported at the key, a bad value at the value, and a missing key at
// the header of the table that lacks it, since it has no place of its own. After adding or
// removing a character in a row's text, recount the position in its message.
const MalformedCase kMalformed[] = {
    // Syntax, as the TOML parser reports it.
    {"an unclosed table header", "[machine\n",
     "test.toml:1:9: Error while parsing table header: expected ']', saw '\\n'"},
    {"a key given twice", "[machine]\nname = \"a\"\nname = \"b\"\n",
     "test.toml:3:8: Error while parsing key-value pair: cannot redefine existing string 'name'"},
    {"a non-ASCII character where a value starts", "[machine]\nname = \xC3\xA9\n",
     "test.toml:2:8: Error while parsing value: could not determine value type"},
    // Unknown tables and keys, with the nearest valid one.
    {"a misspelt table", "[hardwre]\n", "test.toml:1:2: unknown table \"hardwre\"; did you mean \"hardware\"?"},
    {"a misspelt array of tables", "[[firmware-volumes]]\n",
     "test.toml:1:3: unknown table \"firmware-volumes\"; did you mean \"firmware-volume\"?"},
    {"a key outside every table", "boot-limit = 2\n",
     "test.toml:1:1: unknown key \"boot-limit\" at the top level; did you mean \"boot-option\"?"},
    {"a key holding control characters", "[machine]\n\"na\\u001B[2Jme\" = 1\n",
     "test.toml:2:1: unknown key \"na\\x1B[2Jme\" in machine; did you mean \"name\"?"},
    {"a misspelt key", "[machine]\nname = \"m\"\nboot-limt = 3\n",
     "test.toml:3:1: unknown key \"boot-limt\" in machine; did you mean \"boot-limit\"?"},
    {"the first unknown key in file order", "[machine]\nzzz = 1\naaa = 2\n",
     "test.toml:2:1: unknown key \"zzz\" in machine; did you mean \"name\"?"},
    {"a misspelt key in an array element", "[[hardware.pci]]\ndevice = 1\nfunction = 0\n[[hardware.pci]]\ndevce = 2\n",
     "test.toml:5:1: unknown key \"devce\" in hardware.pci[1]; did you mean \"device\"?"},
    {"a misspelt sub-table", "[[hardware.pcie]]\ndevice = 1\n",
     "test.toml:1:12: unknown table \"pcie\" in hardware; did you mean \"pci\"?"},
    {"a key of another HOB type",
     "[[hob]]\ntype = \"fv2\"\nbase-address = 0\nlength = 0\nfv-name = \"EFI_GLOBAL_VARIABLE\"\n"
     "file-name = \"EFI_GLOBAL_VARIABLE\"\nextracted-fv = true\n",
     "test.toml:7:1: unknown key \"extracted-fv\" in hob[0]: HOBs of type \"fv3\" take it, this one is of type "
     "\"fv2\""},
    {"a misspelt data form", "[[variable]]\nname = \"A\"\nguid = \"EFI_GLOBAL_VARIABLE\"\ndata = { hexx = \"01\" }\n",
     "test.toml:4:10: unknown key \"hexx\" in variable[0].data; did you mean \"hex\"?"},
    // A table where a value belongs, and the reverse.
    {"a value for a table", "hardware = 3\n",
     "test.toml:1:12: hardware: expected a table ([hardware]), found an integer"},
    {"an array of tables for a table", "[[machine]]\nname = \"m\"\n",
     "test.toml:1:1: machine: expected a table ([machine]), found an array of tables"},
    {"a table for an array of tables", "[hob]\ntype = \"guid\"\n",
     "test.toml:1:1: hob: expected an array of tables ([[hob]]), found a table"},
    {"an array element that is not a table", "pcd = [1]\n",
     "test.toml:1:8: pcd[0]: expected a table, found an integer"},
    // Types and ranges.
    {"a string for an integer", "[machine]\nboot-limit = \"3\"\n",
     "test.toml:2:14: machine.boot-limit: expected an integer from 1 to 0x7FFFFFFF, found a string"},
    {"a boot limit of zero", "[machine]\nboot-limit = 0\n",
     "test.toml:2:14: machine.boot-limit: expected an integer from 1 to 0x7FFFFFFF, found 0"},
    {"a UINT8 field given 300", "[hardware]\npch-revision-id = 300\n",
     "test.toml:2:19: hardware.pch-revision-id: expected an integer from 0 to 255, found 300"},
    {"a UINT16 field given a wider hex value", "[hardware]\npch-device-id = 0x12345\n",
     "test.toml:2:17: hardware.pch-device-id: expected an integer from 0 to 65535, found 0x12345"},
    {"a negative size", "[allocation-faults]\nfail-nth = -1\n",
     "test.toml:2:12: allocation-faults.fail-nth: expected a non-negative integer, found -1"},
    {"a PM timer step of zero", "[hardware]\npm-timer-ticks-per-read = 0\n",
     "test.toml:2:27: hardware.pm-timer-ticks-per-read: expected an integer from 1 to 0xFFFFFFFF, found 0"},
    {"a number for a flag", "[hardware]\ninterrupts-enabled = 1\n",
     "test.toml:2:22: hardware.interrupts-enabled: expected true or false, found an integer"},
    {"a class code wider than 24 bits", "[[hardware.pci]]\ndevice = 2\nfunction = 0\nclass-code = 0x1000000\n",
     "test.toml:4:14: hardware.pci[0].class-code: expected an integer from 0 to 0xFFFFFF, found 0x1000000"},
    {"a device beyond 31", "[[hardware.pci]]\ndevice = 32\nfunction = 0\n",
     "test.toml:2:10: hardware.pci[0].device: expected an integer from 0 to 31, found 32"},
    {"a date for the clock epoch", "[hardware]\nclock-epoch = 2026-01-01\n",
     "test.toml:2:15: hardware.clock-epoch: expected a date-time such as 2026-01-01T00:00:00, found a date"},
    {"a clock epoch before 1900", "[hardware]\nclock-epoch = 1899-12-31T23:59:59\n",
     "test.toml:2:15: hardware.clock-epoch: not a time the clock can start at: year 1899 outside 1900-9999"},
    {"a daylight flag beyond its bits", "[hardware]\nclock-daylight = 4\n",
     "test.toml:2:18: hardware.clock-daylight: expected an integer from 0 to 3, found 4"},
    // Missing keys, at the table's header.
    {"a variable without a GUID", "[machine]\n\n[[variable]]\nname = \"A\"\ndata = [1]\n",
     "test.toml:3:1: variable[0]: missing key \"guid\""},
    {"a CPUID leaf without its number", "[[hardware.cpuid]]\neax = 1\n",
     "test.toml:1:1: hardware.cpuid[0]: missing key \"leaf\""},
    {"a HOB without a type", "[[hob]]\nguid = \"EFI_GLOBAL_VARIABLE\"\n",
     "test.toml:1:1: hob[0]: missing key \"type\""},
    {"a HOB of an unknown type", "[[hob]]\ntype = \"fv4\"\n",
     "test.toml:2:8: hob[0].type: expected \"guid\", \"fv2\", \"fv3\", \"capsule\" or \"firmware-range-table\", "
     "found \"fv4\""},
    {"an FV2 HOB without its file",
     "[[hob]]\ntype = \"fv2\"\nbase-address = 0\nlength = 0\nfv-name = \"EFI_GLOBAL_VARIABLE\"\n",
     "test.toml:1:1: hob[0]: missing key \"file-name\""},
    {"a firmware file with neither image nor data",
     "[[firmware-volume]]\nguid = \"EFI_GLOBAL_VARIABLE\"\n[[firmware-volume.file]]\nguid = \"EFI_GLOBAL_VARIABLE\"\n",
     "test.toml:3:1: firmware-volume[0].file[0]: missing key \"driver\" or \"data\""},
    {"a firmware file with both",
     "[[firmware-volume]]\nguid = \"EFI_GLOBAL_VARIABLE\"\n[[firmware-volume.file]]\nguid = \"EFI_GLOBAL_VARIABLE\"\n"
     "driver = \"A\"\ndata = [1]\n",
     "test.toml:3:1: firmware-volume[0].file[0]: give \"driver\" or \"data\", not both"},
    {"a variable fault that fails nothing", "[[variable-fault]]\nname = \"A\"\nguid = \"EFI_GLOBAL_VARIABLE\"\n",
     "test.toml:1:1: variable-fault[0]: missing key \"read-status\" or \"write-status\""},
    // GUIDs.
    {"a GUID one digit short", "[[firmware-volume]]\nguid = \"8BE4DF61-93CA-11D2-AA0D-00E098032B8\"\n",
     "test.toml:2:8: firmware-volume[0].guid: expected a GUID in registry form (8BE4DF61-93CA-11D2-AA0D-00E098032B8C) "
     "or a well-known name such as EFI_GLOBAL_VARIABLE, found \"8BE4DF61-93CA-11D2-AA0D-00E098032B8\""},
    {"a GUID with a non-hex digit", "[[firmware-volume]]\nguid = \"8BE4DF61-93CA-11D2-AA0D-00E098032B8G\"\n",
     "test.toml:2:8: firmware-volume[0].guid: expected a GUID in registry form (8BE4DF61-93CA-11D2-AA0D-00E098032B8C) "
     "or a well-known name such as EFI_GLOBAL_VARIABLE, found \"8BE4DF61-93CA-11D2-AA0D-00E098032B8G\""},
    {"a misspelt GUID name", "[[firmware-volume]]\nguid = \"EFI_GLOBAL_VARIABEL\"\n",
     "test.toml:2:8: firmware-volume[0].guid: expected a GUID in registry form (8BE4DF61-93CA-11D2-AA0D-00E098032B8C) "
     "or a well-known name such as EFI_GLOBAL_VARIABLE, found \"EFI_GLOBAL_VARIABEL\"; did you mean "
     "EFI_GLOBAL_VARIABLE?"},
    // Data.
    {"a bad hex digit", "[[variable]]\nname = \"A\"\nguid = \"EFI_GLOBAL_VARIABLE\"\ndata = { hex = \"01 0g\" }\n",
     "test.toml:4:16: variable[0].data.hex: expected pairs of hex digits, found \"g\" at character 5"},
    {"an odd number of hex digits",
     "[[variable]]\nname = \"A\"\nguid = \"EFI_GLOBAL_VARIABLE\"\ndata = { hex = \"010\" }\n",
     "test.toml:4:16: variable[0].data.hex: expected pairs of hex digits, found a lone digit at the end"},
    {"two data forms",
     "[[variable]]\nname = \"A\"\nguid = \"EFI_GLOBAL_VARIABLE\"\ndata = { hex = \"01\", text = \"a\" }\n",
     "test.toml:4:8: variable[0].data: expected exactly one of \"hex\", \"text\", \"text16\", \"file\", "
     "\"zeros\""},
    {"a negative run of zeros", "[[variable]]\nname = \"A\"\nguid = \"EFI_GLOBAL_VARIABLE\"\ndata = { zeros = -1 }\n",
     "test.toml:4:18: variable[0].data.zeros: expected an integer from 0 to 0x10000000, found -1"},
    {"a byte beyond 255", "[[variable]]\nname = \"A\"\nguid = \"EFI_GLOBAL_VARIABLE\"\ndata = [1, 256]\n",
     "test.toml:4:12: variable[0].data[1]: expected a byte (0 to 255), found 256"},
    {"a string among bytes", "[[variable]]\nname = \"A\"\nguid = \"EFI_GLOBAL_VARIABLE\"\ndata = [1, \"2\"]\n",
     "test.toml:4:12: variable[0].data[1]: expected a byte (0 to 255), found a string"},
    {"a string for data", "[[variable]]\nname = \"A\"\nguid = \"EFI_GLOBAL_VARIABLE\"\ndata = \"0100\"\n",
     "test.toml:4:8: variable[0].data: expected a data value (an array of bytes, or a table with one of \"hex\", "
     "\"text\", \"text16\", \"file\", \"zeros\"), found a string"},
    // Variables.
    {"an unknown attribute",
     "[[variable]]\nname = \"A\"\nguid = \"EFI_GLOBAL_VARIABLE\"\nattributes = \"NV | BS | XX\"\ndata = [1]\n",
     "test.toml:4:14: variable[0].attributes: unknown attribute \"XX\": expected names from NV, BS, RT, HR, AW, AT, "
     "AP, "
     "EA joined by \"|\""},
    {"a volatile variable to start with",
     "[[variable]]\nname = \"A\"\nguid = \"EFI_GLOBAL_VARIABLE\"\nattributes = \"BS | RT\"\ndata = [1]\n",
     "test.toml:4:14: variable[0].attributes: a variable the machine starts with must be NV"},
    {"append write as a stored attribute",
     "[[variable]]\nname = \"A\"\nguid = \"EFI_GLOBAL_VARIABLE\"\nattributes = \"NV | BS | AP\"\ndata = [1]\n",
     "test.toml:4:14: variable[0].attributes: AP (append write) is a way of writing, not an attribute a variable "
     "keeps"},
    {"a variable without data", "[[variable]]\nname = \"A\"\nguid = \"EFI_GLOBAL_VARIABLE\"\ndata = []\n",
     "test.toml:4:8: variable[0].data: expected at least one byte (a variable always has data)"},
    {"an empty variable name", "[[variable]]\nname = \"\"\nguid = \"EFI_GLOBAL_VARIABLE\"\ndata = [1]\n",
     "test.toml:2:8: variable[0].name: expected a variable name, found an empty string"},
    {"a variable larger than the store takes",
     "[variable-limits]\nmaximum-variable-bytes = 8\n[[variable]]\nname = \"AB\"\nguid = \"EFI_GLOBAL_VARIABLE\"\n"
     "data = [1, 2, 3]\n",
     "test.toml:6:8: variable[0].data: the variable takes 9 bytes, more than the 8 of the largest variable "
     "(variable-limits.maximum-variable-bytes)"},
    {"variables beyond the store",
     "[variable-limits]\nnon-volatile-bytes = 10\n[[variable]]\nname = \"A\"\nguid = \"EFI_GLOBAL_VARIABLE\"\n"
     "data = [1, 2]\n[[variable]]\nname = \"B\"\nguid = \"EFI_GLOBAL_VARIABLE\"\ndata = [1, 2]\n",
     "test.toml:7:1: variable[1]: the variables up to this one take 12 bytes, more than the 10 of the non-volatile "
     "store "
     "(variable-limits.non-volatile-bytes)"},
    {"one variable given twice",
     "[[variable]]\nname = \"A\"\nguid = \"EFI_GLOBAL_VARIABLE\"\ndata = [1]\n"
     "[[variable]]\nname = \"A\"\nguid = \"8be4df61-93ca-11d2-aa0d-00e098032b8c\"\ndata = [2]\n",
     "test.toml:5:1: variable[1]: variable A EFI_GLOBAL_VARIABLE is already given by variable[0]"},
    {"a volatile variable made at every boot with NV",
     "[[volatile-variable]]\nname = \"A\"\nguid = \"SetupVariableGuid\"\nattributes = \"NV | BS\"\ndata = [1]\n",
     "test.toml:4:14: volatile-variable[0].attributes: a variable made at every boot is volatile: give a non-volatile "
     "one as a [[variable]]"},
    {"a volatile variable without boot-service access",
     "[[volatile-variable]]\nname = \"A\"\nguid = \"SetupVariableGuid\"\nattributes = \"RT\"\ndata = [1]\n",
     "test.toml:4:14: volatile-variable[0].attributes: every variable has BS (boot-service access)"},
    {"an authenticated volatile variable",
     "[[volatile-variable]]\nname = \"A\"\nguid = \"SetupVariableGuid\"\nattributes = \"BS | AT\"\ndata = [1]\n",
     "test.toml:4:14: volatile-variable[0].attributes: a volatile variable the drivers may change has BS and at most "
     "RT besides"},
    {"a volatile variable without data",
     "[[volatile-variable]]\nname = \"A\"\nguid = \"SetupVariableGuid\"\ndata = []\n",
     "test.toml:4:8: volatile-variable[0].data: expected at least one byte (a variable always has data)"},
    {"a volatile variable of a non-volatile one's name",
     "[[variable]]\nname = \"Setup\"\nguid = \"SetupVariableGuid\"\ndata = [1]\n"
     "[[volatile-variable]]\nname = \"Setup\"\nguid = \"SetupVariableGuid\"\ndata = [1]\n",
     "test.toml:5:1: volatile-variable[0]: variable Setup SetupVariableGuid is already a non-volatile variable of the "
     "machine"},
    {"a volatile variable given twice",
     "[[volatile-variable]]\nname = \"A\"\nguid = \"SetupVariableGuid\"\ndata = [1]\n"
     "[[volatile-variable]]\nname = \"A\"\nguid = \"SetupVariableGuid\"\ndata = [2]\n",
     "test.toml:5:1: volatile-variable[1]: variable A SetupVariableGuid is already given by volatile-variable[0]"},
    {"a volatile SecureBoot",
     "[[volatile-variable]]\nname = \"SecureBoot\"\nguid = \"EFI_GLOBAL_VARIABLE\"\ndata = [1]\n",
     "test.toml:1:1: volatile-variable[0]: variable SecureBoot EFI_GLOBAL_VARIABLE is already the platform's own (see "
     "[secure-boot])"},
    {"volatile variables beyond the volatile store",
     "[variable-limits]\nvolatile-bytes = 100\n[[volatile-variable]]\nname = \"A\"\nguid = \"SetupVariableGuid\"\n"
     "data = { hex = \"00000000000000000000000000000000000000000000000000000000000000000000000000000000\" }\n",
     "test.toml:3:1: volatile-variable[0]: the volatile variables up to this one take 109 bytes with the platform's "
     "own, more than the 100 of the volatile store (variable-limits.volatile-bytes)"},
    {"a Secure Boot state of 2", "[secure-boot]\nsecure-boot = 2\n",
     "test.toml:2:15: secure-boot.secure-boot: expected 0 or 1, found 2"},
    {"a misspelt status",
     "[[variable-fault]]\nname = \"A\"\nguid = \"EFI_GLOBAL_VARIABLE\"\nread-status = \"EFI_DEVICE_EROR\"\n",
     "test.toml:4:15: variable-fault[0].read-status: expected a status name such as EFI_DEVICE_ERROR, found "
     "\"EFI_DEVICE_EROR\"; did you mean EFI_DEVICE_ERROR?"},
    // PCDs, PCI functions, allocation rules.
    {"an unknown PCD type", "[[pcd]]\ntoken = 1\ntype = \"UINT9\"\nvalue = 1\n",
     "test.toml:3:8: pcd[0].type: expected \"UINT8\", \"UINT16\", \"UINT32\", \"UINT64\", \"BOOLEAN\" or \"VOID*\", "
     "found \"UINT9\""},
    {"a PCD value wider than its type", "[[pcd]]\ntoken = 1\ntype = \"UINT8\"\nvalue = 0x100\n",
     "test.toml:4:9: pcd[0].value: expected an integer from 0 to 255, found 0x100"},
    {"a pointer PCD given a value", "[[pcd]]\ntoken = 1\ntype = \"VOID*\"\nvalue = 1\n",
     "test.toml:4:9: pcd[0].value: a VOID* token takes \"data\", not \"value\""},
    {"an integer PCD given data", "[[pcd]]\ntoken = 1\ntype = \"UINT16\"\ndata = [1]\n",
     "test.toml:4:8: pcd[0].data: a UINT16 token takes \"value\", not \"data\""},
    {"a Boolean PCD given a number", "[[pcd]]\ntoken = 1\ntype = \"BOOLEAN\"\nvalue = 1\n",
     "test.toml:4:9: pcd[0].value: expected true or false, found an integer"},
    {"a PCD token given twice",
     "[[pcd]]\ntoken = 442\ntype = \"UINT8\"\nvalue = 1\n[[pcd]]\ntoken = 0x1BA\ntype = \"UINT8\"\nvalue = 2\n",
     "test.toml:6:9: pcd[1].token: token 442 is already given by pcd[0]"},
    {"a board type below zero", "[machine]\nboard-type = -3\n",
     "test.toml:2:14: machine.board-type: expected a non-negative integer, found -3"},
    {"a system table revision wider than 32 bits", "[machine]\nsystem-table-revision = 0x100000000\n",
     "test.toml:2:25: machine.system-table-revision: expected an integer from 0 to 0xFFFFFFFF, found 0x100000000"},
    {"a sideband register between two", "[[hardware.sideband]]\nport = 0x80\noffset = 2\nvalue = 0\n",
     "test.toml:3:10: hardware.sideband[0].offset: a register's offset is a multiple of 4 (registers are 32 bits "
     "wide), found 2"},
    {"a sideband port beyond 255", "[[hardware.sideband]]\nport = 0x100\noffset = 0\nvalue = 0\n",
     "test.toml:2:8: hardware.sideband[0].port: expected an integer from 0 to 255, found 0x100"},
    {"a sideband register without its value", "[[hardware.sideband]]\nport = 0x80\noffset = 0\n",
     "test.toml:1:1: hardware.sideband[0]: missing key \"value\""},
    {"a sideband register given twice",
     "[[hardware.sideband]]\nport = 0x80\noffset = 0\nvalue = 1\n[[hardware.sideband]]\nport = 0x80\noffset = 0\n"
     "value = 2\n",
     "test.toml:5:1: hardware.sideband[1]: register 0x80:0x0000 is already given by hardware.sideband[0]"},
    {"a PCI function described twice",
     "[[hardware.pci]]\ndevice = 28\nfunction = 0\n[[hardware.pci]]\ndevice = 28\nfunction = 0\n",
     "test.toml:4:1: hardware.pci[1]: function 28:0 is already described by hardware.pci[0]"},
    {"configuration bytes past 4 KiB",
     "[[hardware.pci]]\ndevice = 28\nfunction = 0\n[[hardware.pci.config]]\noffset = 0xFFE\ndata = [1, 2, 3]\n",
     "test.toml:6:8: hardware.pci[0].config[0].data: 3 bytes at offset 4094 run past the 4096-byte configuration "
     "space"},
    // A register that holds a listed pad's state is that pad's to set.
    {"a sideband register that is a pad's output lock",
     "[hardware]\npch-device-id = 0xA088\n[[hardware.gpio-pad]]\npad = 0x09020005\noutput-lock = true\n"
     "[[hardware.sideband]]\nport = 0x6E\noffset = 0x94\nvalue = 0\n",
     "test.toml:6:1: hardware.sideband[0]: register 0x6E:0x0094 is already set by hardware.gpio-pad[0] (the "
     "output-lock register of pad 0x09020005)"},
    {"a sideband register that is a pad's configuration word",
     "[[hardware.gpio-pad]]\npad = 0x08020005\n[[hardware.sideband]]\nport = 0x6E\noffset = 0x920\nvalue = 1\n",
     "test.toml:3:1: hardware.sideband[0]: register 0x6E:0x0920 is already set by hardware.gpio-pad[0] (the first "
     "configuration word of pad 0x08020005)"},
    {"a sideband register that holds a pad's ownership among others",
     "[[hardware.sideband]]\nport = 0x6E\noffset = 0x3C\nvalue = 0x11111111\n[[hardware.gpio-pad]]\n"
     "pad = 0x08020007\nowner = 1\n",
     "test.toml:1:1: hardware.sideband[0]: register 0x6E:0x003C is already set by hardware.gpio-pad[0] (the "
     "ownership register of pad 0x08020007)"},
    {"a completion status past 3", "[hardware.sideband-bridge]\ncompletion-status = 4\n",
     "test.toml:2:21: hardware.sideband-bridge.completion-status: expected an integer from 0 to 3, found 4"},
    {"a message numbered 0", "[[hardware.sideband-bridge.message]]\nnumber = 0\n",
     "test.toml:2:10: hardware.sideband-bridge.message[0].number: expected an integer of at least 1, found 0"},
    {"a message described twice",
     "[[hardware.sideband-bridge.message]]\nnumber = 3\n[[hardware.sideband-bridge.message]]\nnumber = 3\n",
     "test.toml:3:1: hardware.sideband-bridge.message[1]: message 3 is already described by "
     "hardware.sideband-bridge.message[0]"},
    {"a pad of the other series' chip", "[[hardware.gpio-pad]]\npad = 0x09020005\n",
     "test.toml:2:7: hardware.gpio-pad[0].pad: pad 0x09020005 has chip 9, but pads of this silicon have chip 8"},
    {"a pad group the silicon lacks", "[hardware]\npch-device-id = 0xA088\n[[hardware.gpio-pad]]\npad = 0x09120000\n",
     "test.toml:4:7: hardware.gpio-pad[0].pad: pad 0x09120000 names group 18, but series-2 silicon has 18 groups"},
    {"a pad number at the group's count",
     "[hardware]\npch-device-id = 0xA088\n[[hardware.gpio-pad]]\npad = 0x09020019\n",
     "test.toml:4:7: hardware.gpio-pad[0].pad: pad 0x09020019 has number 25, but group 2 of series-2 silicon has 25 "
     "pads"},
    {"an owner past 3", "[[hardware.gpio-pad]]\npad = 0x08000000\nowner = 4\n",
     "test.toml:3:9: hardware.gpio-pad[0].owner: expected an integer from 0 to 3, found 4"},
    {"a pad described twice", "[[hardware.gpio-pad]]\npad = 0x08000001\n[[hardware.gpio-pad]]\npad = 0xF8E00001\n",
     "test.toml:3:1: hardware.gpio-pad[1]: pad 0xF8E00001 is already described by hardware.gpio-pad[0]"},
    {"an empty size range", "[[allocation-faults.rule]]\nmin-size = 100\nmax-size = 99\n",
     "test.toml:3:12: allocation-faults.rule[0].max-size: the size range is empty: max-size 99 is below min-size 100"},
    // Boot phases, volumes and what names them, outside images and components.
    {"a misspelt boot phase", "[machine]\nboot-phases = [\"dispatch-drivers\", \"end-of-dx\"]\n",
     "test.toml:2:36: machine.boot-phases[1]: expected a boot phase (dispatch-drivers, "
     "pci-enumeration-complete, connect-devices, end-of-dxe, smm-ready-to-lock, load-deferred-images, ready-to-boot, "
     "boot-options, exit-boot-services, verification-ready or capsule-trigger), found \"end-of-dx\"; did you mean \"end-of-dxe\"?"},
    {"a boot phase listed twice", "[machine]\nboot-phases = [\"end-of-dxe\", \"ready-to-boot\", \"end-of-dxe\"]\n",
     "test.toml:2:47: machine.boot-phases[2]: \"end-of-dxe\" is listed already: each phase but "
     "pci-enumeration-complete, verification-ready and capsule-trigger runs at most once"},
    {"one boot phase not in an array", "[machine]\nboot-phases = \"end-of-dxe\"\n",
     "test.toml:2:15: machine.boot-phases: expected an array of boot phase names, found a string"},
    {"an unknown path form", "[[firmware-volume]]\nguid = \"EFI_GLOBAL_VARIABLE\"\npath-form = \"flash\"\n",
     "test.toml:3:13: firmware-volume[0].path-form: expected \"volume\", \"memory-mapped\" or \"nested\", found "
     "\"flash\""},
    {"a nested path without its parent",
     "[[firmware-volume]]\nguid = \"EFI_GLOBAL_VARIABLE\"\npath-form = \"nested\"\n",
     "test.toml:3:13: firmware-volume[0].path-form: a nested path starts with the path of the volume this one was "
     "unpacked from: give \"unpacked-from\""},
    {"a parent the scenario lacks",
     "[[firmware-volume]]\nguid = \"EFI_GLOBAL_VARIABLE\"\nunpacked-from = \"SetupVariableGuid\"\n",
     "test.toml:3:17: firmware-volume[0].unpacked-from: no firmware volume of the scenario is named "
     "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9"},
    {"volumes unpacked from each other",
     "[[firmware-volume]]\nguid = \"EFI_GLOBAL_VARIABLE\"\nunpacked-from = \"SetupVariableGuid\"\n"
     "[[firmware-volume]]\nguid = \"SetupVariableGuid\"\nunpacked-from = \"EFI_GLOBAL_VARIABLE\"\n",
     "test.toml:3:17: firmware-volume[0].unpacked-from: the volumes each unpacked from the next come back to this "
     "one"},
    {"a misspelt install phase",
     "[[firmware-volume]]\nguid = \"EFI_GLOBAL_VARIABLE\"\ninstall-phase = \"ready-to-boots\"\n",
     "test.toml:3:17: firmware-volume[0].install-phase: expected a boot phase (dispatch-drivers, "
     "pci-enumeration-complete, connect-devices, end-of-dxe, smm-ready-to-lock, load-deferred-images, ready-to-boot, "
     "boot-options, exit-boot-services, verification-ready or capsule-trigger), found \"ready-to-boots\"; did you mean \"ready-to-boot\"?"},
    {"an FV HOB naming a volume the scenario lacks",
     "[[hob]]\ntype = \"fv2\"\nvolume = \"EFI_GLOBAL_VARIABLE\"\nfv-name = \"EFI_GLOBAL_VARIABLE\"\n"
     "file-name = \"EFI_GLOBAL_VARIABLE\"\n",
     "test.toml:3:10: hob[0].volume: no firmware volume of the scenario is named 8BE4DF61-93CA-11D2-AA0D-00E098032B8C"},
    {"an FV HOB naming no volume without its address",
     "[[hob]]\ntype = \"fv3\"\nlength = 0\nfv-name = \"EFI_GLOBAL_VARIABLE\"\nfile-name = \"EFI_GLOBAL_VARIABLE\"\n",
     "test.toml:1:1: hob[0]: missing key \"base-address\""},
    {"a key of the range table in an FV HOB",
     "[[hob]]\ntype = \"fv2\"\nbase-address = 0\nlength = 0\nfv-name = \"EFI_GLOBAL_VARIABLE\"\n"
     "file-name = \"EFI_GLOBAL_VARIABLE\"\nstride = 48\n",
     "test.toml:7:1: unknown key \"stride\" in hob[0]: HOBs of type \"firmware-range-table\" take it, this one is of "
     "type \"fv2\""},
    {"a range record naming a volume and giving its name",
     "[[firmware-volume]]\nguid = \"EFI_GLOBAL_VARIABLE\"\n[[hob]]\ntype = \"firmware-range-table\"\n"
     "[[hob.record]]\nvolume = \"EFI_GLOBAL_VARIABLE\"\nguid = \"EFI_GLOBAL_VARIABLE\"\n",
     "test.toml:7:8: hob[0].record[0].guid: a record naming a volume takes its name, base and size from it: give "
     "\"volume\" or \"guid\", not both"},
    {"a range record naming nothing", "[[hob]]\ntype = \"firmware-range-table\"\n[[hob.record]]\nsigned = true\n",
     "test.toml:3:1: hob[0].record[0]: missing key \"volume\" or \"guid\""},
    {"a range record without its size",
     "[[hob]]\ntype = \"firmware-range-table\"\n[[hob.record]]\nguid = \"EFI_GLOBAL_VARIABLE\"\nbase-address = 0\n",
     "test.toml:3:1: hob[0].record[0]: missing key \"size\""},
    {"a range record both signed and given attributes",
     "[[hob]]\ntype = \"firmware-range-table\"\n[[hob.record]]\nguid = \"EFI_GLOBAL_VARIABLE\"\nbase-address = 0\n"
     "size = 0\nattributes = 0x200\nsigned = true\n",
     "test.toml:3:1: hob[0].record[0]: give \"attributes\" or \"signed\", not both"},
    {"a range table beyond a HOB",
     "[[hob]]\ntype = \"firmware-range-table\"\nstride = 0x10000\n[[hob.record]]\nguid = \"EFI_GLOBAL_VARIABLE\"\n"
     "base-address = 0\nsize = 0\n",
     "test.toml:1:1: hob[0]: the table's 65552 bytes do not fit a HOB (at most 65504)"},
    {"an outside image path without an end node",
     "[[external-image]]\npath = { hex = \"01 01 06 00 00 1C\" }\ndata = [1]\n",
     "test.toml:2:8: external-image[0].path: expected a device path whose last node, and only that one, is the end "
     "node (7F FF 04 00)"},
    {"an outside image path with bytes after its end", "[[external-image]]\npath = [0x7F, 0xFF, 4, 0, 0]\ndata = [1]\n",
     "test.toml:2:8: external-image[0].path: expected a device path whose last node, and only that one, is the end "
     "node (7F FF 04 00)"},
    {"an outside image path text with a node out of range",
     "[[external-image]]\npath = \"PciRoot(0x0)/Pci(0x100,0x8)\"\ndata = [1]\n",
     "test.toml:2:8: external-image[0].path: device path node \"Pci(0x100,0x8)\": \"0x100\" is larger than 255"},
    {"an outside image without its image", "[[external-image]]\npath = [0x7F, 0xFF, 4, 0]\n",
     "test.toml:1:1: external-image[0]: missing key \"driver\" or \"data\""},
    {"an outside image of an unknown phase",
     "[[external-image]]\npath = [0x7F, 0xFF, 4, 0]\ndata = [1]\nphase = \"never\"\n",
     "test.toml:4:9: external-image[0].phase: expected a boot phase (dispatch-drivers, "
     "pci-enumeration-complete, connect-devices, end-of-dxe, smm-ready-to-lock, load-deferred-images, ready-to-boot, "
     "boot-options, exit-boot-services, verification-ready or capsule-trigger), found \"never\"; did you mean \"end-of-dxe\"?"},
    {"a platform check rule without a path",
     "[outside.platform-image-check]\n[[outside.platform-image-check.rule]]\npath = \"\"\n",
     "test.toml:3:8: outside.platform-image-check.rule[0].path: expected the text of a device path, found an empty "
     "string"},
    {"a platform check rule of an unknown status",
     "[[outside.platform-image-check.rule]]\npath = \"Fv(0)\"\nstatus = \"EFI_ACCES_DENIED\"\n",
     "test.toml:3:10: outside.platform-image-check.rule[0].status: expected a status name such as EFI_DEVICE_ERROR, "
     "found \"EFI_ACCES_DENIED\"; did you mean EFI_ACCESS_DENIED?"},
    {"a measured disk that is not text", "[outside.image-measure]\ndisks = [\"PciRoot(0x0)\", 3]\n",
     "test.toml:2:26: outside.image-measure.disks[1]: expected the text of a device path, found an integer"},
    // Driver names.
    {"a driver the build lacks",
     "[[firmware-volume]]\nguid = \"EFI_GLOBAL_VARIABLE\"\n[[firmware-volume.file]]\nguid = \"EFI_GLOBAL_VARIABLE\"\n"
     "driver = \"BoardConfigDriver\"\n",
     "test.toml:5:10: firmware-volume[0].file[0].driver: this build has no driver \"BoardConfigDriver\""},
    {"a driver name that is a path",
     "[[firmware-volume]]\nguid = \"EFI_GLOBAL_VARIABLE\"\n[[firmware-volume.file]]\nguid = \"EFI_GLOBAL_VARIABLE\"\n"
     "driver = \"../../bin/sh\"\n",
     "test.toml:5:10: firmware-volume[0].file[0].driver: expected a driver name (letters, digits, \"_\" and \"-\"), "
     "found \"../../bin/sh\""},
    {"an unknown file type",
     "[[firmware-volume]]\nguid = \"EFI_GLOBAL_VARIABLE\"\n[[firmware-volume.file]]\nguid = \"EFI_GLOBAL_VARIABLE\"\n"
     "type = \"peim\"\ndata = [1]\n",
     "test.toml:5:8: firmware-volume[0].file[0].type: expected \"driver\", \"application\" or \"raw\", found \"peim\""},
    // PCI devices.
    {"a PCI device without a name", "[[pci-device]]\ndevice = 2\nfunction = 0\n",
     "test.toml:1:1: pci-device[0]: missing key \"name\""},
    {"a PCI device name given twice",
     "[[pci-device]]\nname = \"gpu\"\ndevice = 2\nfunction = 0\n[[pci-device]]\nname = \"gpu\"\ndevice = 3\nfunction = "
     "0\n",
     "test.toml:6:8: pci-device[1].name: \"gpu\" is already the name of pci-device[0]"},
    {"an empty device name", "[[pci-device]]\nname = \"\"\ndevice = 2\nfunction = 0\n",
     "test.toml:2:8: pci-device[0].name: expected a name, found an empty string"},
    {"a misspelt PCI device key", "[[pci-device]]\nname = \"gpu\"\ndevice = 2\nfuntion = 0\n",
     "test.toml:4:1: unknown key \"funtion\" in pci-device[0]; did you mean \"function\"?"},
    {"a bridge function beyond 7",
     "[[pci-device]]\nname = \"gpu\"\nbridge = [{ device = 1, function = 8 }]\ndevice = 0\nfunction = 0\n",
     "test.toml:3:36: pci-device[0].bridge[0].function: expected an integer from 0 to 7, found 8"},
    {"a bridge given as a number", "[[pci-device]]\nname = \"gpu\"\nbridge = 1\ndevice = 0\nfunction = 0\n",
     "test.toml:3:10: pci-device[0].bridge: expected an array of tables ([[pci-device.bridge]]), found an integer"},
    {"a misspelt PCI attribute",
     "[[pci-device]]\nname = \"gpu\"\ndevice = 2\nfunction = 0\nattributes = \"EMBEDED_ROM\"\n",
     "test.toml:5:14: pci-device[0].attributes: unknown attribute \"EMBEDED_ROM\": expected names from "
     "ISA_MOTHERBOARD_IO, ISA_IO, VGA_PALETTE_IO, VGA_MEMORY, VGA_IO, IDE_PRIMARY_IO, IDE_SECONDARY_IO, "
     "MEMORY_WRITE_COMBINE, IO, MEMORY, BUS_MASTER, MEMORY_CACHED, MEMORY_DISABLE, EMBEDDED_DEVICE, EMBEDDED_ROM, "
     "DUAL_ADDRESS_CYCLE, ISA_IO_16, VGA_PALETTE_IO_16, VGA_IO_16 joined by \"|\""},
    {"PCI attributes as a boolean", "[[pci-device]]\nname = \"gpu\"\ndevice = 2\nfunction = 0\nattributes = true\n",
     "test.toml:5:14: pci-device[0].attributes: expected attribute names joined by \"|\" or a number, found a boolean"},
    {"a ROM given both ways",
     "[[pci-device]]\nname = \"gpu\"\ndevice = 2\nfunction = 0\noption-rom = [0x55]\noption-rom-images = [[0x4D]]\n",
     "test.toml:1:1: pci-device[0]: give \"option-rom\" or \"option-rom-images\", not both"},
    {"an option ROM image that is not a PE file",
     "[[pci-device]]\nname = \"gpu\"\ndevice = 2\nfunction = 0\noption-rom-images = [{ text = \"MZ but no more\" }]\n",
     "test.toml:5:22: pci-device[0].option-rom-images[0]: this image is not a PE/COFF image"},
    {"option ROM images not in an array",
     "[[pci-device]]\nname = \"gpu\"\ndevice = 2\nfunction = 0\noption-rom-images = { text = \"MZ\" }\n",
     "test.toml:5:21: pci-device[0].option-rom-images: expected an array of data values, found a table"},
    {"an empty list of option ROM images",
     "[[pci-device]]\nname = \"gpu\"\ndevice = 2\nfunction = 0\noption-rom-images = []\n",
     "test.toml:5:21: pci-device[0].option-rom-images: expected at least one image"},
    {"an option ROM image of the wrong type",
     "[[pci-device]]\nname = \"gpu\"\ndevice = 2\nfunction = 0\noption-rom-images = [\"gop.efi\"]\n",
     "test.toml:5:22: pci-device[0].option-rom-images[0]: expected a data value (an array of bytes, or a table with "
     "one of \"hex\", \"text\", \"text16\", \"file\", \"zeros\"), found a string"},
    {"configuration bytes past 4 KiB of a device",
     "[[pci-device]]\nname = \"gpu\"\ndevice = 2\nfunction = 0\n[[pci-device.config]]\noffset = 0xFFF\ndata = [1, 2]\n",
     "test.toml:7:8: pci-device[0].config[0].data: 2 bytes at offset 4095 run past the 4096-byte configuration space"},
    {"two PCI devices at one path",
     "[[pci-device]]\nname = \"a\"\ndevice = 2\nfunction = 0\n[[pci-device]]\nname = \"b\"\ndevice = 2\nfunction = 0\n",
     "test.toml:5:1: pci-device[1]: PciRoot(0x0)/Pci(0x2,0x0) is already the path of pci-device[0]"},
    {"an NVMe controller given as a boolean", "[[pci-device]]\nname = \"ssd\"\ndevice = 0\nfunction = 0\nnvme = true\n",
     "test.toml:5:8: pci-device[0].nvme: expected a table ([pci-device.nvme]), found a boolean"},
    {"a misspelt NVMe key", "[[pci-device]]\nname = \"ssd\"\ndevice = 0\nfunction = 0\n[pci-device.nvme]\nfeature-d9 = true\n",
     "test.toml:6:1: unknown key \"feature-d9\" in pci-device[0].nvme; did you mean \"feature-d8\"?"},
    {"a namespace ID of 0", "[[pci-device]]\nname = \"ssd\"\ndevice = 0\nfunction = 0\n[pci-device.nvme]\nnamespaces = [0]\n",
     "test.toml:6:15: pci-device[0].nvme.namespaces[0]: expected a namespace ID from 1 to 0xFFFFFFFE, found 0"},
    {"a namespace ID naming every namespace", "[[pci-device]]\nname = \"ssd\"\ndevice = 0\nfunction = 0\n[pci-device.nvme]\nnamespaces = [0xFFFFFFFF]\n",
     "test.toml:6:15: pci-device[0].nvme.namespaces[0]: expected a namespace ID from 1 to 0xFFFFFFFE, found 0xFFFFFFFF"},
    {"namespace IDs out of order", "[[pci-device]]\nname = \"ssd\"\ndevice = 0\nfunction = 0\n[pci-device.nvme]\nnamespaces = [2, 1]\n",
     "test.toml:6:18: pci-device[0].nvme.namespaces[1]: namespace IDs go in ascending order, each once: 1 after 2"},
    {"a namespace ID twice", "[[pci-device]]\nname = \"ssd\"\ndevice = 0\nfunction = 0\n[pci-device.nvme]\nnamespaces = [1, 1]\n",
     "test.toml:6:18: pci-device[0].nvme.namespaces[1]: namespace IDs go in ascending order, each once: 1 after 1"},
    {"namespaces as a number", "[[pci-device]]\nname = \"ssd\"\ndevice = 0\nfunction = 0\n[pci-device.nvme]\nnamespaces = 1\n",
     "test.toml:6:14: pci-device[0].nvme.namespaces: expected an array of namespace IDs, found an integer"},
    {"an unknown NVMe answer", "[[pci-device]]\nname = \"ssd\"\ndevice = 0\nfunction = 0\n[pci-device.nvme.get-features]\nanswer = \"timout\"\n",
     "test.toml:6:10: pci-device[0].nvme.get-features.answer: expected \"complete\", \"fail\", \"timeout\", \"error-status\" or \"no-echo\", found \"timout\""},
    {"Get Features told not to echo", "[[pci-device]]\nname = \"ssd\"\ndevice = 0\nfunction = 0\n[pci-device.nvme.get-features]\nanswer = \"no-echo\"\n",
     "test.toml:6:10: pci-device[0].nvme.get-features.answer: \"no-echo\" is an answer of Set Features only: Get Features has no new state to echo"},
    {"a status for an answer that completes", "[[pci-device]]\nname = \"ssd\"\ndevice = 0\nfunction = 0\n[pci-device.nvme.set-features]\nstatus = \"EFI_DEVICE_ERROR\"\n",
     "test.toml:6:10: pci-device[0].nvme.set-features.status: goes with answer = \"fail\" only"},
    {"a failing command that succeeds", "[[pci-device]]\nname = \"ssd\"\ndevice = 0\nfunction = 0\n[pci-device.nvme.set-features]\nanswer = \"fail\"\nstatus = \"EFI_SUCCESS\"\n",
     "test.toml:7:10: pci-device[0].nvme.set-features.status: a failing command needs an error status (answer \"complete\" succeeds)"},
    {"a status code without an error status", "[[pci-device]]\nname = \"ssd\"\ndevice = 0\nfunction = 0\n[pci-device.nvme.get-features]\nanswer = \"fail\"\nstatus-code = 2\n",
     "test.toml:7:15: pci-device[0].nvme.get-features.status-code: goes with answer = \"error-status\" only"},
    {"an error status of success", "[[pci-device]]\nname = \"ssd\"\ndevice = 0\nfunction = 0\n[pci-device.nvme.get-features]\nanswer = \"error-status\"\nstatus-code = 0\n",
     "test.toml:5:1: pci-device[0].nvme.get-features: an error status needs a status code or type other than 0 (0 and 0 is success)"},
    {"a status code type past 7", "[[pci-device]]\nname = \"ssd\"\ndevice = 0\nfunction = 0\n[pci-device.nvme.get-features]\nanswer = \"error-status\"\nstatus-code-type = 8\n",
     "test.toml:7:20: pci-device[0].nvme.get-features.status-code-type: expected an integer from 0 to 7, found 8"},
    // Disks, partitions and their files.
    {"a disk behind a PCI device the machine lacks",
     "[[pci-device]]\nname = \"sata\"\ndevice = 0x17\nfunction = 0\n[[disk]]\nname = \"ssd\"\ncontroller = \"sata0\"\n",
     "test.toml:7:14: disk[0].controller: the machine has no PCI device \"sata0\"; did you mean \"sata\"?"},
    {"a disk behind a controller of a machine without PCI devices", "[[disk]]\nname = \"ssd\"\ncontroller = \"sata\"\n",
     "test.toml:3:14: disk[0].controller: the machine has no PCI device \"sata\""},
    {"an unknown disk interface", "[[disk]]\nname = \"ssd\"\ninterface = \"nvme\"\n",
     "test.toml:3:13: disk[0].interface: expected \"sata\" or \"usb\", found \"nvme\""},
    {"a USB port beyond 255", "[[disk]]\nname = \"stick\"\nremovable = true\nport = 256\n",
     "test.toml:4:8: disk[0].port: expected an integer from 0 to 255, found 256"},
    {"a block size that is not a power of two", "[[disk]]\nname = \"ssd\"\nblock-size = 1000\n",
     "test.toml:3:14: disk[0].block-size: expected 512, 1024, 2048 or 4096, found 1000"},
    {"two disks at one port", "[[disk]]\nname = \"a\"\n[[disk]]\nname = \"b\"\n",
     "test.toml:3:1: disk[1]: PciRoot(0x0)/Pci(0x17,0x0)/Sata(0x0,0xFFFF,0x0) is already the path of disk[0]"},
    {"a block count too small for the partitions", "[[disk]]\nname = \"ssd\"\nblock-count = 100\n[[disk.partition]]\n",
     "test.toml:3:15: disk[0].block-count: a block count of 100 leaves no room for the partitions (206881 blocks "
     "needed)"},
    {"a partition name longer than 36 characters",
     "[[disk]]\nname = \"ssd\"\n[[disk.partition]]\nname = \"0123456789012345678901234567890123456\"\n",
     "test.toml:4:8: disk[0].partition[0].name: longer than the 36 characters a partition name may have"},
    {"a partition name holding U+0000", "[[disk]]\nname = \"ssd\"\n[[disk.partition]]\nname = \"ESP\\u0000x\"\n",
     "test.toml:4:8: disk[0].partition[0].name: holds a U+0000, which would end the stored string early"},
    {"a partition larger than the layout takes",
     "[[disk]]\nname = \"ssd\"\n[[disk.partition]]\nsize = 0x1000000000000001\n",
     "test.toml:4:8: disk[0].partition[0].size: expected an integer from 0 to 0x1000000000000000, found "
     "0x1000000000000001"},
    {"hex partition attributes beyond 64 bits",
     "[[disk]]\nname = \"ssd\"\n[[disk.partition]]\nattributes = \"0x10000000000000000\"\n",
     "test.toml:4:14: disk[0].partition[0].attributes: expected a hex number from 0x0 to 0xFFFFFFFFFFFFFFFF, found "
     "\"0x10000000000000000\""},
    {"files on a partition without a file system",
     "[[disk]]\nname = \"ssd\"\n[[disk.partition]]\nfile-system = false\n[[disk.partition.file]]\npath = \"a.txt\"\n",
     "test.toml:5:1: disk[0].partition[0].file: a partition without a file system (file-system = false) holds no "
     "files"},
    {"a writable partition without a file system",
     "[[disk]]\nname = \"ssd\"\n[[disk.partition]]\nfile-system = false\nwritable = true\n",
     "test.toml:5:12: disk[0].partition[0].writable: a partition without a file system (file-system = false) takes "
     "no writes"},
    {"a power loss on a read-only file system",
     "[[disk]]\nname = \"ssd\"\n[[disk.partition]]\npower-loss-write = 1\n",
     "test.toml:4:20: disk[0].partition[0].power-loss-write: only a writable file system is written to"},
    {"a power-loss boot without its write",
     "[[disk]]\nname = \"ssd\"\n[[disk.partition]]\nwritable = true\npower-loss-boot = 1\n",
     "test.toml:5:19: disk[0].partition[0].power-loss-boot: give \"power-loss-write\" too: the boot is that of the "
     "write the power goes at"},
    {"one file path given twice",
     "[[disk]]\nname = \"ssd\"\n[[disk.partition]]\n[[disk.partition.file]]\npath = "
     "'\\EFI\\BOOT\\BOOTX64.EFI'\n[[disk.partition.file]]\npath = \"/efi/boot/bootx64.efi\"\n",
     "test.toml:7:8: disk[0].partition[0].file[1].path: the file path \"/efi/boot/bootx64.efi\" is given twice (names "
     "are compared without regard to case)"},
    {"a path through a file",
     "[[disk]]\nname = \"ssd\"\n[[disk.partition]]\n[[disk.partition.file]]\npath = "
     "\"EFI\"\n[[disk.partition.file]]\npath = \"EFI/BOOT/BOOTX64.EFI\"\n",
     "test.toml:7:8: disk[0].partition[0].file[1].path: the file path \"EFI/BOOT/BOOTX64.EFI\" goes through a file as "
     "if it were a directory"},
    {"a file name FAT does not allow",
     "[[disk]]\nname = \"ssd\"\n[[disk.partition]]\n[[disk.partition.file]]\npath = \"EFI/boot?.efi\"\n",
     "test.toml:5:8: disk[0].partition[0].file[0].path: the file path \"EFI/boot?.efi\" holds a character a FAT name "
     "may not hold"},
    {"a directory with content",
     "[[disk]]\nname = \"ssd\"\n[[disk.partition]]\n[[disk.partition.file]]\npath = \"EFI/\"\ndata = [1]\n",
     "test.toml:5:8: disk[0].partition[0].file[0].path: the file path \"EFI/\" names a directory but has content"},
    {"a file with data and a host file",
     "[[disk]]\nname = \"ssd\"\n[[disk.partition]]\n[[disk.partition.file]]\npath = \"a.efi\"\ndata = [1]\nhost-file = "
     "\"a.efi\"\n",
     "test.toml:4:1: disk[0].partition[0].file[0]: give \"data\" or \"host-file\", not both"},
    {"a file without a path", "[[disk]]\nname = \"ssd\"\n[[disk.partition]]\n[[disk.partition.file]]\ndata = [1]\n",
     "test.toml:4:1: disk[0].partition[0].file[0]: missing key \"path\""},
    {"an unknown file attribute",
     "[[disk]]\nname = \"ssd\"\n[[disk.partition]]\n[[disk.partition.file]]\npath = \"a.efi\"\nattributes = "
     "\"READONLY\"\n",
     "test.toml:6:14: disk[0].partition[0].file[0].attributes: unknown attribute \"READONLY\": expected names from "
     "READ_ONLY, HIDDEN, SYSTEM, ARCHIVE joined by \"|\""},
    {"a partition GUID another disk has",
     "[[disk]]\nname = \"a\"\n[[disk.partition]]\nguid = \"11111111-2222-3333-4444-555555555555\"\n[[disk]]\nname = "
     "\"b\"\nport = 1\n[[disk.partition]]\nguid = \"11111111-2222-3333-4444-555555555555\"\n",
     "test.toml:9:8: disk[1].partition[0].guid: 11111111-2222-3333-4444-555555555555 is already the GUID of "
     "disk[0].partition[0]"},
    // Network devices and the firmware load-file device.
    {"a MAC address one byte short", "[[network-device]]\nname = \"lan\"\nmac = \"00:1B:21:AA:BB\"\n",
     "test.toml:3:7: network-device[0].mac: expected a MAC address such as 02:00:00:00:00:01, found "
     "\"00:1B:21:AA:BB\""},
    {"a MAC address with mixed separators", "[[network-device]]\nname = \"lan\"\nmac = \"00:1B:21-AA:BB:CC\"\n",
     "test.toml:3:7: network-device[0].mac: expected a MAC address such as 02:00:00:00:00:01, found "
     "\"00:1B:21-AA:BB:CC\""},
    {"two network devices at one path", "[[network-device]]\nname = \"lan\"\n[[network-device]]\nname = \"lan2\"\n",
     "test.toml:3:1: network-device[1]: PciRoot(0x0)/Pci(0x1F,0x6)/MAC(020000000001,0x1) is already the path of "
     "network-device[0]"},
    {"the firmware load-file device as an array", "[[firmware-load-file]]\n",
     "test.toml:1:1: firmware-load-file: expected a table ([firmware-load-file]), found an array of tables"},
    {"a firmware load-file file given twice",
     "[[firmware-load-file.file]]\nguid = \"EFI_GLOBAL_VARIABLE\"\ndata = [1]\n[[firmware-load-file.file]]\nguid = "
     "\"8be4df61-93ca-11d2-aa0d-00e098032b8c\"\ndata = [2]\n",
     "test.toml:5:8: firmware-load-file.file[1].guid: file 8BE4DF61-93CA-11D2-AA0D-00E098032B8C is already given by "
     "firmware-load-file.file[0]"},
    {"a firmware load-file file without its image", "[[firmware-load-file.file]]\nguid = \"EFI_GLOBAL_VARIABLE\"\n",
     "test.toml:1:1: firmware-load-file.file[0]: missing key \"driver\" or \"data\""},
    // Boot options, BootOrder and BootNext.
    {"a boot option without a target", "[[boot-option]]\nnumber = 1\n",
     "test.toml:1:1: boot-option[0]: missing a target: one of \"disk\", \"network\", \"firmware-load-file\", "
     "\"firmware-file\" or \"device-path\""},
    {"a boot option with two targets",
     "[[network-device]]\nname = \"lan\"\n[[disk]]\nname = \"ssd\"\n[[disk.partition]]\n[[boot-option]]\nnumber = "
     "1\nnetwork = \"lan\"\ndisk = \"ssd\"\nfile = \"a.efi\"\n",
     "test.toml:6:1: boot-option[0]: give one target, not both \"disk\" and \"network\""},
    {"a boot option naming a disk the machine lacks",
     "[[disk]]\nname = \"ssd\"\n[[disk.partition]]\n[[boot-option]]\nnumber = 1\ndisk = \"sdd\"\nfile = \"a.efi\"\n",
     "test.toml:6:8: boot-option[0].disk: the machine has no disk \"sdd\"; did you mean \"ssd\"?"},
    {"a boot option naming a partition the disk lacks",
     "[[disk]]\nname = \"ssd\"\n[[disk.partition]]\n[[boot-option]]\nnumber = 1\ndisk = \"ssd\"\npartition = 2\nfile = "
     "\"a.efi\"\n",
     "test.toml:7:13: boot-option[0].partition: disk \"ssd\" has no partition 2 (it has 1)"},
    {"a boot option on a disk without partitions",
     "[[disk]]\nname = \"ssd\"\n[[boot-option]]\nnumber = 1\ndisk = \"ssd\"\nfile = \"a.efi\"\n",
     "test.toml:5:8: boot-option[0].disk: disk \"ssd\" has no partition 1 (it has 0)"},
    {"a boot option on partition 0",
     "[[disk]]\nname = \"ssd\"\n[[disk.partition]]\n[[boot-option]]\nnumber = 1\ndisk = \"ssd\"\npartition = 0\nfile = "
     "\"a.efi\"\n",
     "test.toml:7:13: boot-option[0].partition: expected an integer from 1 to 0xFFFFFFFF, found 0"},
    {"a disk boot option without its file",
     "[[disk]]\nname = \"ssd\"\n[[disk.partition]]\n[[boot-option]]\nnumber = 1\ndisk = \"ssd\"\n",
     "test.toml:4:1: boot-option[0]: missing key \"file\""},
    {"a file for a network boot option",
     "[[network-device]]\nname = \"lan\"\n[[boot-option]]\nnumber = 1\nnetwork = \"lan\"\nfile = \"a.efi\"\n",
     "test.toml:6:8: boot-option[0].file: names a file of a disk: it goes with \"disk\", not \"network\""},
    {"a boot option naming a network device the machine lacks", "[[boot-option]]\nnumber = 1\nnetwork = \"lan\"\n",
     "test.toml:3:11: boot-option[0].network: the machine has no network device \"lan\""},
    {"a firmware file boot option without the device",
     "[[boot-option]]\nnumber = 1\nfirmware-file = \"EFI_GLOBAL_VARIABLE\"\n",
     "test.toml:3:17: boot-option[0].firmware-file: the machine has no firmware load-file device "
     "([firmware-load-file])"},
    {"the firmware load-file target set to false",
     "[firmware-load-file]\n[[boot-option]]\nnumber = 1\nfirmware-load-file = false\n",
     "test.toml:4:22: boot-option[0].firmware-load-file: expected true (the device's own path); leave the key out for "
     "another target"},
    {"a device path without its end node", "[[boot-option]]\nnumber = 1\ndevice-path = { hex = \"7F010400\" }\n",
     "test.toml:3:15: boot-option[0].device-path: a boot option's device path of 4 bytes does not end with its "
     "end-of-path node"},
    {"a boot option number given twice",
     "[[network-device]]\nname = \"lan\"\n[[boot-option]]\nnumber = 1\nnetwork = \"lan\"\n[[boot-option]]\nnumber = "
     "0x0001\nnetwork = \"lan\"\n",
     "test.toml:7:10: boot-option[1].number: Boot0001 is already given by boot-option[0]"},
    {"a boot option number beyond 16 bits", "[[boot-option]]\nnumber = 0x10000\n",
     "test.toml:2:10: boot-option[0].number: expected an integer from 0 to 65535, found 0x10000"},
    {"a boot option a variable gives too",
     "[[variable]]\nname = \"Boot0001\"\nguid = \"EFI_GLOBAL_VARIABLE\"\ndata = [1]\n[[network-device]]\nname = "
     "\"lan\"\n[[boot-option]]\nnumber = 1\nnetwork = \"lan\"\n",
     "test.toml:8:10: boot-option[0].number: Boot0001 is already given by variable[0]"},
    {"a description holding U+0000",
     "[[network-device]]\nname = \"lan\"\n[[boot-option]]\nnumber = 1\nnetwork = \"lan\"\ndescription = "
     "\"PXE\\u0000\"\n",
     "test.toml:6:15: boot-option[0].description: holds a U+0000, which would end the stored string early"},
    {"an unknown load option attribute",
     "[[network-device]]\nname = \"lan\"\n[[boot-option]]\nnumber = 1\nnetwork = \"lan\"\nattributes = \"ACTIVE | "
     "BOOT\"\n",
     "test.toml:6:14: boot-option[0].attributes: unknown attribute \"BOOT\": expected names from ACTIVE, "
     "FORCE_RECONNECT, HIDDEN, CATEGORY_APP joined by \"|\""},
    {"load option attributes beyond 32 bits",
     "[[network-device]]\nname = \"lan\"\n[[boot-option]]\nnumber = 1\nnetwork = \"lan\"\nattributes = 0x100000000\n",
     "test.toml:6:14: boot-option[0].attributes: expected an integer from 0 to 0xFFFFFFFF, found 0x100000000"},
    {"a boot option larger than a variable may be",
     "[variable-limits]\nmaximum-variable-bytes = 40\n[[network-device]]\nname = \"lan\"\n[[boot-option]]\nnumber = "
     "1\nnetwork = \"lan\"\n",
     "test.toml:5:1: boot-option[0]: Boot0001 takes 85 bytes, more than the 40 of the largest variable "
     "(variable-limits.maximum-variable-bytes)"},
    {"an empty boot order", "[boot]\norder = []\n",
     "test.toml:2:9: boot.order: expected at least one boot option number (a variable always has data)"},
    {"a boot order entry beyond 16 bits", "[boot]\norder = [1, 0x10000]\n",
     "test.toml:2:13: boot.order[1]: expected an integer from 0 to 65535, found 0x10000"},
    {"a boot order given as a number", "[boot]\norder = 1\n",
     "test.toml:2:9: boot.order: expected an array of boot option numbers, found an integer"},
    {"a boot order a variable gives too",
     "[[variable]]\nname = \"BootOrder\"\nguid = \"EFI_GLOBAL_VARIABLE\"\ndata = [1, 0]\n[boot]\norder = [1]\n",
     "test.toml:6:9: boot.order: BootOrder is already given by variable[0]"},
    {"a boot next a volatile variable gives too",
     "[[volatile-variable]]\nname = \"BootNext\"\nguid = \"EFI_GLOBAL_VARIABLE\"\ndata = [1, 0]\n[boot]\nnext = 1\n",
     "test.toml:6:8: boot.next: BootNext is already given by volatile-variable[0]"},
    {"a boot next beyond 16 bits", "[boot]\nnext = -1\n",
     "test.toml:2:8: boot.next: expected an integer from 0 to 65535, found -1"},
};

// Each row is a complete scenario handed over on its own, so rows do not build on each other and
// can be added anywhere in the table. The check in the loop is an EXPECT, which lets the loop go
// on after a mismatch: a reworded message shared by many rows, such as the list of boot phases,
// shows up in every row it affects in a single run.
TEST(ScenarioErrors, EachMalformedScenarioGivesItsExactMessage) {
  // The loop takes its bounds from the array type, so a new row is picked up without a count to
  // update. The reference avoids copying the three members of each row.
  for (const MalformedCase& c : kMalformed) {
    // The trace lasts until the end of this pass through the loop, so a failure carries the text
    // of its own row only. Without it every mismatch would be reported at the same source line,
    // and the row would have to be guessed from the message.
    SCOPED_TRACE(c.what);
    // Equality also fixes which complaint wins when a text breaks several rules. The row with boot
    // option number 0x10000 has no target either, yet it expects the range error, so the number
    // has to be checked before the target. The row with keys zzz and aaa expects zzz at 2:1, the
    // first in the file; a walk in alphabetical order would report aaa at 3:1 and fail. Reordering
    // checks in the loader can therefore break rows even when each check still works.
    EXPECT_EQ(ScenarioErrorOf(c.text), c.message);
  }
}

// Covers the half of the missing-driver message that the table leaves out. The table's row for a
// missing driver passes no environment and expects the message to stop after the name. Here the
// environment holds two drivers and the scenario asks for one whose name lacks a single letter, so
// the same message must go on with a suggestion.
TEST(ScenarioErrors, AMissingDriverSuggestsTheNearestOneTheBuildHas) {
  // Two bytes are far too few for a real image, but the load is expected to fail on the driver's
  // name, so the content need not be a valid one. The entries below point at these bytes instead
  // of holding them, so the array has to stay alive while they are in use.
  static const UINT8 image[] = {'M', 'Z'};
  // Each entry is a name followed by the start of the image and the position just past its end, so
  // image + 2 gives a length of two bytes. Both entries share the same bytes because only the
  // names matter. The second name is there so that the suggestion is a choice: "BoardConfgDriver"
  // is one inserted letter away from "BoardConfigDriver" and many changes away from
  // "CapsuleUpdateDriver".
  const EmbeddedImage images[] = {{"BoardConfigDriver", image, image + 2}, {"CapsuleUpdateDriver", image, image + 2}};
  // Only the list of embedded drivers is filled in below. The other members keep their defaults,
  // so the test does not name a driver folder of the build, and its result does not depend on
  // which drivers were built.
  ScenarioEnvironment environment;
  // The array is a local of the test and stays in place until the test ends, so it is valid
  // throughout the load whether the environment copies the entries or just refers to them. Moving
  // it into an inner scope would take that assurance away.
  environment.embeddedDrivers = images;
  // The driver key is on the fifth line of the text, and "driver = " takes nine characters, so its
  // value starts at column 10. The misspelt name is expected back as written, with the suggestion
  // after it. The suggestion has quotes around it, unlike those for GUID and status names in the
  // table, which have none.
  EXPECT_EQ(ScenarioErrorOf("[[firmware-volume]]\nguid = \"EFI_GLOBAL_VARIABLE\"\n[[firmware-volume.file]]\n"
                            "guid = \"EFI_GLOBAL_VARIABLE\"\ndriver = \"BoardConfgDriver\"\n",
                            environment),
            "test.toml:5:10: firmware-volume[0].file[0].driver: this build has no driver \"BoardConfgDriver\"; did "
            "you mean \"BoardConfigDriver\"?");
}

// A scenario file that cannot be read at all fails before there is any text to point into. The
// message is then the path and the reason, without line, column or key. Three kinds are tried: a
// path that does not exist, a directory and a FIFO. The last two do exist, so a test for existence
// alone would let them through.
TEST(ScenarioErrors, AFileThatCannotBeReadIsAnErrorNamingIt) {
  // Declared before the paths and messages made from it, so it is destroyed after them. The folder
  // plays two parts: it holds the FIFO, and it is itself the directory that one case tries to
  // load.
  const TempDir dir;
  // The name ends in .toml like that of an ordinary scenario, so what the loader has to object to
  // is the kind of file and not its name.
  const auto fifo = dir.Path() / "fifo.toml";
  // The assertion stops the test if the FIFO cannot be made, since its case would then meet a
  // missing file and fail with a misleading message. Nothing ever writes to this FIFO. On POSIX
  // systems a plain blocking open for reading waits for a writer, so a loader that opened the path
  // before looking at its kind could hang here instead of failing.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The cases are built inside the test because their texts contain the temporary folder's path,
  // which is known only at run time. Each one is filled in by position, path first and message
  // second, so the two members have to keep this order.
  const struct {
    // Handed to the loader unchanged, and also used as the trace text. In the directory case it is
    // the temporary folder itself and not something inside it.
    std::filesystem::path file;
    // An owning string, unlike the view in the table above. These messages are joined from pieces
    // at run time, and a view would be left pointing at a temporary that is gone once the array
    // has been set up.
    std::string message;
  } cases[] = {
      {dir.Path() / "missing.toml",
       (dir.Path() / "missing.toml").string() + ": cannot be opened: No such file or directory"},
      {dir.Path(), dir.Path().string() + ": not a regular file (a directory)"},
      {fifo, fifo.string() + ": not a regular file (a FIFO)"},
  };
  // A failed check in one case does not stop the others, so one run shows how all three kinds of
  // path are reported. The cases only try to load their paths and write nothing to the folder.
  for (const auto& c : cases) {
    // Adds the path to each failure, so that a mismatch can be matched to its case even when the
    // message received does not name the file at all.
    SCOPED_TRACE(c.file);
    // The error object is needed after the throw, for both its text and its line, so the load is
    // wrapped in a try block; checking only that something is thrown would not reach them. Just
    // the loader's own error type is caught. An exception of another type would leave the test
    // body, which GoogleTest reports as a failure by default, and the remaining cases would not
    // run.
    try {
      (void)LoadScenarioFile(c.file, {});
      // Reached only when the load returns normally. The checks sit in the handler, so without
      // this line a loader that accepted the path would run no check at all and the test would
      // pass. The failure is not fatal, and the next case still runs.
      ADD_FAILURE() << "loaded";
    } catch (const ScenarioError& e) {
      // One side is a character pointer and the other a std::string, so this compares the
      // characters. If both sides were plain pointers, EXPECT_EQ would compare the addresses and
      // fail even on equal texts.
      EXPECT_EQ(e.what(), c.message);
      // Real lines count from 1, so 0 is free to mean that the error has no position. Code that
      // prints or uses the line has to treat 0 as "the file as a whole" and not as a place in the
      // text.
      EXPECT_EQ(e.Line(), 0);
    }
  }
}

// Here the scenario itself can be read, but a file it names for a variable's data cannot. The
// message has to name both: first the scenario with the line, column and key that asked for the
// file, then the path that was tried, with the same ending as for a missing scenario. The position
// is also checked through the error's own accessors.
TEST(ScenarioErrors, ADataFileThatCannotBeReadIsAnErrorNamingItsPath) {
  // The scenario is written into this folder and the data file is expected to be looked for in it,
  // so the same object supplies both paths in the message.
  const TempDir dir;
  // The data file is given by a relative path, and neither it nor the blobs folder is ever
  // created. The path in the expected message starts at the scenario's own folder, so a loader
  // that resolved it against the current directory of the process would fail the test. The
  // returned path is kept because the message begins with it.
  const auto scenario = dir.Write("s.toml",
                                  "[[variable]]\nname = \"A\"\nguid = \"EFI_GLOBAL_VARIABLE\"\n"
                                  "data = { file = \"blobs/missing.bin\" }\n");
  // Catching the error gives access to its line and column as well as its text. The second
  // argument of the load is left empty, since this scenario uses no driver and so needs nothing
  // from the environment.
  try {
    (void)LoadScenarioFile(scenario, {});
    // Fails the test if the loader accepts a variable whose data file does not exist, for example
    // by putting the lookup off until the machine boots.
    ADD_FAILURE() << "loaded";
  } catch (const ScenarioError& e) {
    // The text is made of the scenario's path, the position and key, the full path of the data
    // file and the reason. The chain starts with a std::string, which is what lets + join the
    // literals that follow. The data file's path is built the way the loader is expected to build
    // it, by joining the scenario's folder and the relative path.
    EXPECT_EQ(e.what(), scenario.string() +
                            ":4:17: variable[0].data.file: " + (dir.Path() / "blobs/missing.bin").string() +
                            ": cannot be opened: No such file or directory");
    EXPECT_EQ(e.Line(), 4);
    // The position is that of the file name inside the inline table, not that of the data key. In
    // "data = { file = " the opening brace is character 8, the word "file" takes 10 to 13 and the
    // equals sign is 15, so the quote that opens the value is at column 17.
    EXPECT_EQ(e.Column(), 17);
  }
}

// A host file is read at every boot, so the loader only looks at it: one that is missing, is not
// a regular file, or does not fit its partition is an error naming its path.
TEST(ScenarioErrors, AHostFileThatCannotServeIsAnErrorNamingItsPath) {
  // Holds the scenario and the host files side by side. The scenario names its host file without a
  // folder, and the expected messages give the path inside this one, so both have to be here.
  const TempDir dir;
  // The temporary path lives until the end of the full expression, so the pointer from c_str() is
  // valid for the whole call. As in the earlier FIFO test, the assertion keeps a failed setup from
  // looking like a wrong message.
  ASSERT_EQ(mkfifo((dir.Path() / "fifo").c_str(), 0600), 0);
  // The directory has to exist, or its case would give the "No such file or directory" message of
  // the first one. If it cannot be created, this overload throws, so the test does not go on with
  // an incomplete setup.
  std::filesystem::create_directories(dir.Path() / "folder");
  // One byte too many for the partition: 1u << 20 is 1048576, and the file gets 1048577. The
  // parentheses are needed because + binds more tightly than <<; without them the shift would be
  // by 21, giving 2097152 bytes, and the count in the expected message would be wrong.
  dir.Write("big.bin", std::string((1u << 20) + 1, 'x'));
  const std::string prefix =
      "[[disk]]\nname = \"ssd\"\n[[disk.partition]]\nsize = 1\n[[disk.partition.file]]\n"
      "path = \"a.efi\"\nhost-file = ";
  // The first three cases are faults of the host file itself and are reported at the value that
  // names it. In the last one the file is readable and regular; the fault is that the partition's
  // contents add up to too much, so the error is placed at the partition's header and names no
  // file.
  const struct {
    // The name exactly as it goes between the quotes in the scenario, relative to the scenario's
    // folder. A plain pointer is enough because the names are literals.
    const char* file;
    // The message from the colon after the scenario's path onwards. The path is left out because
    // it is known only once the loop has written the scenario; the check in the handler puts it in
    // front. It is an owning string, since three of the texts are joined with a path at run time.
    std::string problem;
  } cases[] = {
      {"missing.efi", ":7:13: disk[0].partition[0].file[0].host-file: " + (dir.Path() / "missing.efi").string() +
                          ": cannot be opened: No such file or directory"},
      {"fifo", ":7:13: disk[0].partition[0].file[0].host-file: " + (dir.Path() / "fifo").string() +
                   ": not a regular file (a FIFO)"},
      {"folder", ":7:13: disk[0].partition[0].file[0].host-file: " + (dir.Path() / "folder").string() +
                     ": not a regular file (a directory)"},
      {"big.bin", ":3:1: disk[0].partition[0]: its files hold 1048577 bytes, more than its 1048576"},
  };
  // The host files are made once, before the loop, and each pass only changes which of them the
  // scenario names. The rest of the scenario stays the same, so a different result can come only
  // from the host file.
  for (const auto& c : cases) {
    // The path at the start of the message is the same in every case, so the host file's name is
    // what tells the failures apart.
    SCOPED_TRACE(c.file);
    // Completes the last line of the scenario, for example host-file = "fifo". The name goes into
    // a TOML basic string as it is, so a new case whose name holds a quote or a backslash would
    // have to escape it. Each pass writes to the same s.toml and relies on the new text replacing
    // the old; if it were added at the end instead, later cases would load two scenarios run
    // together.
    const auto scenario = dir.Write("s.toml", prefix + "\"" + c.file + "\"\n");
    // The machine is only loaded and never run, so an error seen here must come from the loader.
    // This holds the loader to reporting an unusable host file before the first boot, although the
    // content itself is read later.
    try {
      (void)LoadScenarioFile(scenario, {});
      // A loader that left the problem to be found at boot would end up here, as the load would
      // then return normally. The next host file is still tried.
      ADD_FAILURE() << "loaded";
    } catch (const ScenarioError& e) {
      // For big.bin the expected text is the scenario's path followed by ":3:1:
      // disk[0].partition[0]: its files hold 1048577 bytes, more than its 1048576". The two
      // numbers come from the size written above and the partition's limit, so changing either of
      // those means changing this message too. Line and column are checked only as part of the
      // text here.
      EXPECT_EQ(e.what(), scenario.string() + c.problem);
    }
  }
}

}  // namespace
}  // namespace sim::test
