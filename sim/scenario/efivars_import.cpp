/*
 * Turns a directory of variable files into the variables a machine starts with. The names are
 * listed and sorted first, then each entry is split into name and GUID, read through the
 * directory's descriptor and sorted into one of three outcomes: a Secure Boot state value, a
 * volatile variable skipped with a warning, or a stored variable checked against the limits. The
 * first entry that breaks a rule throws, so a caller gets a complete import or none.
 */
#include "sim/scenario/efivars_import.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/unaligned.h"
#include "sim/runtime/utf16.h"
#include "sim/runtime/variable_services.h"
#include "sim/scenario/bounded_file.h"
#include "sim/scenario/guid_value.h"
#include "sim/scenario/scenario_error.h"
#include "sim/scenario/variable_attributes.h"
#include "uefi/guids.h"

namespace sim::scenario {
namespace {

constexpr size_t kGuidChars = 36;

// The Secure Boot state variables: volatile in firmware, they give the state, not a variable.
struct StateVariable {
  std::u16string_view name;
  // The result member that receives the value, held as a member pointer so that one code path
  // fills whichever field the table row names.
  std::optional<UINT8> EfivarsImport::*field;
};
constexpr StateVariable kStateVariables[] = {
    {u"SecureBoot", &EfivarsImport::secureBoot},
    {u"SetupMode", &EfivarsImport::setupMode},
    {u"AuditMode", &EfivarsImport::auditMode},
};

[[noreturn]] void Bad(const std::filesystem::path& file, const std::string& problem) {
  throw ValueError(file.string() + ": " + problem);
}

// The directory's entry names, sorted, so that the import and its warnings do not depend on
// the order the file system lists them in.
std::vector<std::string> EntryNames(int directoryFd, const std::filesystem::path& directory) {
  // closedir also closes the descriptor given to fdopendir, so the listing works on a duplicate
  // and the caller's descriptor stays open for the reads that follow.
  const int listFd = dup(directoryFd);
  DIR* listing = listFd < 0 ? nullptr : fdopendir(listFd);
  if (listing == nullptr) {
    // Saved before close, which may overwrite errno.
    const int error = errno;
    if (listFd >= 0) (void)close(listFd);
    Bad(directory, std::string("cannot be listed: ") + std::strerror(error));
  }
  std::vector<std::string> names;
  while (const dirent* entry = readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  (void)closedir(listing);
  std::sort(names.begin(), names.end());
  return names;
}

struct EntryName {
  std::u16string name;
  EFI_GUID guid;
};

EntryName ParseEntryName(const std::filesystem::path& file, std::string_view entry) {
  const auto bad = [&] { Bad(file, "not named Name-GUID, as efivarfs names a variable's file"); };
  // Splits from the end, since the name may itself contain dashes. The shortest entry is one name
  // character, a dash and 36 GUID characters; testing the size first keeps the index from
  // wrapping. For a GUID after "Boot0000-" the entry has 45 characters, the dash is at index 8 and
  // the name is the first 8.
  if (entry.size() < kGuidChars + 2 || entry[entry.size() - kGuidChars - 1] != '-') bad();
  const std::optional<EFI_GUID> guid = ParseRegistryGuid(entry.substr(entry.size() - kGuidChars));
  if (!guid) bad();
  const std::optional<std::u16string> name = Utf8ToUtf16(entry.substr(0, entry.size() - kGuidChars - 1));
  if (!name) Bad(file, "the variable's name is not valid UTF-8");
  if (name->size() > VariableServices::kMaxNameChars)
    Bad(file, "the variable's name is longer than " + std::to_string(VariableServices::kMaxNameChars) + " characters");
  return {*name, *guid};
}

// Counts the name in 2-byte units plus one extra unit, then the data, without the attributes.
// Boot0000 with 100 data bytes takes (8 + 1) * 2 + 100 = 118.
UINT64 EntryBytes(const NvVariableSpec& variable) { return (variable.name.size() + 1) * 2 + variable.data.size(); }

}  // namespace

EfivarsImport ImportEfivars(const std::filesystem::path& directory, const VariableLimits& limits) {
  EfivarsImport result;
  const int directoryFd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directoryFd < 0) Bad(directory, std::string("cannot be opened as a directory: ") + std::strerror(errno));
  // Closes the directory on every way out, including the exceptions thrown from the loop.
  struct Closer {
    int fd;
    ~Closer() { (void)close(fd); }
  } closer{directoryFd};

  // Every variable must fit the store; the attributes come on top of the largest one.
  const size_t readLimit = static_cast<size_t>(std::min<UINT64>(limits.maximumVariableBytes, 1u << 30)) + 4;
  UINT64 storeBytes = 0;
  for (const std::string& entry : EntryNames(directoryFd, directory)) {
    const std::filesystem::path file = directory / entry;
    EntryName name = ParseEntryName(file, entry);
    // Opening relative to the descriptor reads from the directory that was listed, even if its
    // path is renamed meanwhile. The limit leaves the name out: with a maximum of 1024 it is 1028,
    // and a file within it can still fail the EntryBytes check below.
    FileRead read = ReadBoundedFileAt(directoryFd, entry.c_str(), readLimit);
    if (read.tooLarge)
      Bad(file, "holds more than the " + std::to_string(limits.maximumVariableBytes) +
                    " bytes of the largest variable (variable-limits.maximum-variable-bytes)");
    if (!read.error.empty()) Bad(file, read.error);
    if (read.bytes.size() < 4) Bad(file, "shorter than the 4 bytes of attributes that start a variable's file");
    const UINT32 attributes = ReadUnaligned32(read.bytes.data());
    const std::string display = Utf16ToDisplay(name.name);

    // The same name under another GUID is an ordinary variable.
    const bool global = GuidEquals(name.guid, EFI_GLOBAL_VARIABLE);
    const auto state = std::find_if(std::begin(kStateVariables), std::end(kStateVariables),
                                    [&](const StateVariable& s) { return global && s.name == name.name; });
    // Must come before the volatile test, which would otherwise skip these with a warning and lose
    // the state. Five bytes are the four of attributes and one of value; the attributes are not
    // examined here.
    if (state != std::end(kStateVariables)) {
      if (read.bytes.size() != 5 || read.bytes[4] > 1)
        Bad(file, display + " must be one byte, 0 or 1" +
                      (read.bytes.size() == 5 ? ", found " + std::to_string(read.bytes[4]) : ""));
      result.*(state->field) = read.bytes[4];
      continue;
    }
    // Tested ahead of the attribute and empty-data checks, so a volatile variable that would fail
    // them is skipped and does not stop the import.
    if ((attributes & EFI_VARIABLE_NON_VOLATILE) == 0) {
      result.warnings.push_back(file.string() + ": skipped the volatile variable " + display +
                                " (the firmware makes it afresh at every boot)");
      continue;
    }
    if (const std::string problem = StoredAttributesProblem(attributes); !problem.empty()) Bad(file, problem);
    if (read.bytes.size() == 4) Bad(file, "holds no data (a variable always has some)");

    NvVariableSpec variable;
    variable.name = std::move(name.name);
    variable.guid = name.guid;
    variable.attributes = attributes;
    variable.data.assign(read.bytes.begin() + 4, read.bytes.end());
    const UINT64 bytes = EntryBytes(variable);
    if (bytes > limits.maximumVariableBytes)
      Bad(file, display + " takes " + std::to_string(bytes) + " bytes, more than the " +
                    std::to_string(limits.maximumVariableBytes) +
                    " of the largest variable (variable-limits.maximum-variable-bytes)");
    // Only variables that are kept count towards the store, and a total exactly equal to its size
    // still fits.
    storeBytes += bytes;
    if (storeBytes > limits.nonVolatileStorageBytes)
      Bad(file, "the variables up to this one take " + std::to_string(storeBytes) + " bytes, more than the " +
                    std::to_string(limits.nonVolatileStorageBytes) +
                    " of the non-volatile store (variable-limits.non-volatile-bytes)");
    // Pushed together with its file, so that the same index in both vectors refers to one
    // variable.
    result.variables.push_back(std::move(variable));
    result.files.push_back(file.string());
  }
  return result;
}

}  // namespace sim::scenario
