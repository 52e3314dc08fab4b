// Fuzz harness: the capsule driver on arbitrary bytes, through the simulator's boot and runtime
// services, in three ways per input, each a boot of its own on a fresh machine with an EFI
// system partition (named by Boot0001) and two FMP instances:
//   - as a capsule HOB whose Length is the input's size, in a capsule run;
//   - as the capsule file \EFI\UpdateCapsule\FUZZ.CAP with the file-delivery request set;
//   - as the records a Read of \EFI\UpdateCapsule hands out, listed by ListCapsuleFiles and
//     then taken by a capsule run with the request set. The input is cut into records of a
//     16-bit length (little-endian) and that many bytes.
// A boot that ends in a reset ends that input's run there: what follows a reset is another boot.
//
// Embedded drivers reach LoadImage, whose image checks run on them; the platform's security
// policy then refuses every one, so no code from an input runs.
//
// Findings, each a broken invariant that aborts: a crash or a leak (the driver keeps no pool
// memory after a run that did not reset, other than the name of a deferred capsule file); a run
// that resets other than as the driver's own checks of the capsule say (a cold reset exactly
// for an FMP capsule that passes them, a warm one for a capsule file of a deferred kind); a
// file or directory lost or kept against the file pass's rules; a backup that is not the
// capsule; a listing that holds a record the listing must leave out, or loses one.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "capsule_update/capsule_listing.h"
#include "capsule_update/capsule_run.h"
#include "capsule_update/capsule_update_state.h"
#include "capsule_update/capsule_validation.h"
#include "sim/core/boot_log.h"
#include "sim/hw/virtual_clock.h"
#include "sim/runtime/variable_store.h"
#include "support/services/service_globals.h"
#include "tests/capsule_update/capsule_fixture.h"
#include "tests/fuzz/fuzz_check.h"
#include "uefi/guids.h"
#include "uefi/protocols/security2_arch.h"

namespace {

using capsule_test::Bytes;
using capsule_test::CapsuleBoot;
using capsule_test::CapsuleMachine;
using capsule_test::MemoryFileSystem;

constexpr std::u16string_view kCapsuleDirectory = u"EFI\\UpdateCapsule";
constexpr std::u16string_view kCapsuleFile = u"EFI\\UpdateCapsule\\FUZZ.CAP";
constexpr std::u16string_view kBackupFile = u"CapUptBkTemp";
constexpr UINT32 kNvBsRt = 7;

EFI_STATUS EFIAPI RefuseEveryImage(const EFI_SECURITY2_ARCH_PROTOCOL*, const EFI_DEVICE_PATH_PROTOCOL*, void*, UINTN,
                                   BOOLEAN) {
  return EFI_ACCESS_DENIED;
}

// The outside protocols of every boot, made once: they outlive boots and are installed anew on
// each. The FMP instances take the image types of the seeds: A of any hardware instance, B of
// hardware instance 1.
struct Platform {
  capsule_test::FmpDouble fmpA{capsule_test::FmpSpec{}};
  capsule_test::FmpDouble fmpB{[] {
    capsule_test::FmpSpec spec;
    spec.typeId = capsule_test::kTypeB;
    spec.hardwareInstance = 1;
    spec.setImageStatus = EFI_DEVICE_ERROR;
    spec.abortReason = u"flash refused";
    return spec;
  }()};
  capsule_test::ProgressDisplayDouble display;
  capsule_test::DevicePathTextDouble pathText;
  EFI_SECURITY2_ARCH_PROTOCOL security{RefuseEveryImage};
  capsule_test::PathBytes espPath = capsule_test::Path(
      {capsule_test::PciRootNode(), capsule_test::PciNode(0x17, 0), capsule_test::HardDriveNode(1, 0xE5)});
};

Platform& ThePlatform() {
  static Platform platform;
  return platform;
}

void PutVariable(sim::VariableStore& nv, const EFI_GUID& guid, std::u16string_view name, const Bytes& data) {
  nv.Put(guid, name, kNvBsRt, data);
}

// What a machine keeps across its boots, fresh for each way an input is taken.
struct Machine {
  sim::VariableStore nv;
  MemoryFileSystem esp;

  explicit Machine(bool fileDelivery) {
    PutVariable(nv, EFI_GLOBAL_VARIABLE, u"Boot0001",
                capsule_test::LoadOption(u"disk", capsule_test::Path({capsule_test::HardDriveNode(1, 0xE5)})));
    PutVariable(nv, EFI_GLOBAL_VARIABLE, u"BootOrder", {0x01, 0x00});
    if (fileDelivery) PutVariable(nv, EFI_GLOBAL_VARIABLE, u"OsIndications", {0x04, 0, 0, 0, 0, 0, 0, 0});
  }

  bool FileDeliveryRequested() const {
    const sim::VariableValue* value = nv.Find(EFI_GLOBAL_VARIABLE, u"OsIndications");
    return value != nullptr && !value->data.empty() && (value->data[0] & 0x04) != 0;
  }

  // Report variables Capsule#### under the report GUID.
  size_t Reports() const {
    size_t count = 0;
    for (const auto& [key, value] : nv.All())
      if (GuidEquals(key.guid, EFI_CAPSULE_REPORT_GUID) && key.name.size() == 11 && key.name.starts_with(u"Capsule") &&
          key.name != u"CapsuleLast")
        ++count;
    return count;
  }
};

// One boot of the machine with the capsule HOBs given; `body` runs inside it and may end it.
std::optional<EFI_RESET_TYPE> Boot(
    Machine& machine, const CapsuleMachine& hobs,
    const std::function<void()>& body = [] { OnCapsuleTrigger(nullptr, nullptr); }) {
  Platform& platform = ThePlatform();
  sim::VirtualClock clock;
  sim::BootLog log;
  log.SetKeepEntries(false);
  CapsuleBoot boot(hobs, 0, machine.nv, clock, log);
  sim::ProtocolDatabase& protocols = boot.Protocols();
  (void)capsule_test::InstallBlockDevice(protocols, platform.espPath, machine.esp.Protocol());
  for (capsule_test::FmpDouble* fmp : {&platform.fmpA, &platform.fmpB}) {
    fmp->calls.clear();
    fmp->flash.clear();
    (void)fmp->Install(protocols);
  }
  (void)platform.display.Install(protocols);
  platform.display.shows.clear();
  platform.display.messages.clear();
  (void)platform.pathText.Install(protocols);
  EFI_HANDLE securityHandle = nullptr;
  Check(protocols.InstallProtocolInterface(&securityHandle, &EFI_SECURITY2_ARCH_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                           &platform.security) == EFI_SUCCESS);

  const std::optional<EFI_RESET_TYPE> reset = capsule_test::RunUntilReset(body);
  if (!reset) {
    // Everything the run allocated went back, but the name of a file left for the agent.
    const std::vector<sim::Allocation> kept = boot.DriverAllocations();
    Check(kept.size() <= 1);
    if (kept.size() == 1) Check(kept[0].address == gCapsule.PendingFlashName);
    Check(machine.esp.OpenHandles() == 0);
  }
  return reset;
}

// What the driver's checks say of a capsule in memory of `size` readable bytes: the capsule it
// processes (the wrapped one, when unwrapped), whether that is an FMP capsule, whether it passes.
struct Verdict {
  const EFI_CAPSULE_HEADER* capsule = nullptr;  // null when the header checks refuse it
  bool fmp = false;
  bool applied = false;  // an FMP capsule that passes: its payloads are applied, then a cold reset
  UINT16 payloads = 0;
};

Verdict Judge(const UINT8* data, size_t size) {
  Verdict v;
  if (CheckCapsuleInMemory(data, size) != CapsuleRuleNone) return v;
  const EFI_CAPSULE_HEADER* capsule = nullptr;
  if (UnwrapCapsule(reinterpret_cast<const EFI_CAPSULE_HEADER*>(data), &capsule) != CapsuleRuleNone) return v;
  v.capsule = capsule;
  v.fmp = IsFmpCapsule(capsule);
  FmpCapsuleLayout layout{};
  v.applied = v.fmp && ValidateFmpCapsule(capsule, &layout) == CapsuleRuleNone;
  if (v.applied) v.payloads = layout.PayloadItemCount;
  return v;
}

// Report indices run from 0 to 100, then wrap over the first ones.
size_t ReportsOf(UINT16 payloads) { return payloads < 101 ? payloads : 101; }

bool IsDeferredKind(const UINT8* data) {
  EFI_GUID guid;
  std::memcpy(&guid, data, sizeof guid);
  for (const EFI_GUID& deferred : DeferredFlashGuids)
    if (GuidEquals(guid, deferred)) return true;
  return false;
}

// The input as a capsule HOB: the copy is padded to a header, its Length is the input's size.
void AsCapsuleHob(const Bytes& input) {
  Machine machine(false);
  CapsuleMachine hobs;
  hobs.capsuleHobs = {input};
  const std::optional<EFI_RESET_TYPE> reset = Boot(machine, hobs);
  const Verdict v = Judge(input.data(), input.size());

  Check(reset == (v.applied ? std::optional(EfiResetCold) : std::nullopt));
  if (v.applied) {
    Check(machine.Reports() == ReportsOf(v.payloads));
    Check(!machine.esp.Exists(kBackupFile));  // deleted once every payload was handed over
  } else if (v.fmp) {
    // Backed up before it was checked, as it came from memory; a refused capsule keeps it.
    const Bytes backup = machine.esp.Contents(kBackupFile);
    const auto* bytes = reinterpret_cast<const UINT8*>(v.capsule);
    Check(backup == Bytes(bytes, bytes + v.capsule->CapsuleImageSize));
    Check(machine.Reports() == 0);
  } else {
    Check(!machine.esp.Exists(kBackupFile));
    Check(machine.Reports() == 0);
  }
}

// The input as a capsule file, taken by the file pass on request.
void AsCapsuleFile(const Bytes& input) {
  Machine machine(true);
  machine.esp.AddFile(kCapsuleFile, input);
  const std::optional<EFI_RESET_TYPE> reset = Boot(machine, {});
  Check(!machine.FileDeliveryRequested());  // cleared before the directory is looked at

  const bool kept = machine.esp.Exists(kCapsuleFile);
  if (input.empty()) {
    Check(!reset && kept);  // nothing to read: it stays
    return;
  }
  if (CheckCapsuleFile(input.data(), input.size()) != CapsuleRuleNone) {
    Check(!reset && !kept);  // its length and its capsule's size disagree
    return;
  }
  if (IsDeferredKind(input.data())) {
    Check(reset == EfiResetWarm && kept);  // left for the flash-update agent
    return;
  }
  const Verdict v = Judge(input.data(), input.size());
  Check(reset == (v.applied ? std::optional(EfiResetCold) : std::nullopt));
  Check(!kept);                             // applied, refused or of another kind: deleted either way
  Check(!machine.esp.Exists(kBackupFile));  // nothing came from memory
  Check(machine.Reports() == (v.applied ? ReportsOf(v.payloads) : 0));
}

std::vector<Bytes> Records(const Bytes& input) {
  std::vector<Bytes> records;
  for (size_t at = 0; at + 2 <= input.size();) {
    const size_t length = std::min<size_t>(input[at] | input[at + 1] << 8, input.size() - at - 2);
    records.emplace_back(input.begin() + at + 2, input.begin() + at + 2 + length);
    at += 2 + length;
  }
  return records;
}

// The name of a record the listing keeps: its fixed part is whole, its FileName not empty and
// ended inside it, not "." and neither hidden nor system; none for a record it leaves out.
std::optional<std::u16string> KeptName(const Bytes& record) {
  if (record.size() < SIZE_OF_EFI_FILE_INFO) return std::nullopt;
  std::u16string name;
  bool ended = false;
  for (size_t at = SIZE_OF_EFI_FILE_INFO; at + 2 <= record.size(); at += 2) {
    const char16_t c = static_cast<char16_t>(record[at] | record[at + 1] << 8);
    if (c == u'\0') {
      ended = true;
      break;
    }
    name += c;
  }
  UINT64 attribute;
  std::memcpy(&attribute, record.data() + offsetof(EFI_FILE_INFO, Attribute), sizeof attribute);
  if (!ended || name.empty() || name == u"." || (attribute & (EFI_FILE_HIDDEN | EFI_FILE_SYSTEM)) != 0)
    return std::nullopt;
  return name;
}

// The names the listing must hold, in directory order: a record of 0 bytes ends the directory.
std::vector<std::u16string> ExpectedListing(const std::vector<Bytes>& records) {
  std::vector<std::u16string> names;
  for (const Bytes& record : records) {
    if (record.empty()) break;
    if (std::optional<std::u16string> name = KeptName(record)) names.push_back(*name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

void ListDirectory(MemoryFileSystem& esp, const std::vector<std::u16string>& expected) {
  EFI_FILE_PROTOCOL* root = nullptr;
  Check(esp.Protocol()->OpenVolume(esp.Protocol(), &root) == EFI_SUCCESS);
  EFI_FILE_PROTOCOL* directory = nullptr;
  Check(root->Open(root, &directory, const_cast<CHAR16*>(u"\\EFI\\UpdateCapsule"), EFI_FILE_MODE_READ, 0) ==
        EFI_SUCCESS);
  EFI_FILE_INFO** entries = ListCapsuleFiles(directory);
  Check(entries != nullptr);  // no allocation fails here
  std::vector<std::u16string> listed;
  for (EFI_FILE_INFO** entry = entries; *entry != nullptr; ++entry) {
    Check(listed.size() < expected.size());
    listed.emplace_back((*entry)->FileName);
    Check(gBS->FreePool(*entry) == EFI_SUCCESS);
  }
  Check(gBS->FreePool(entries) == EFI_SUCCESS);
  std::sort(listed.begin(), listed.end());
  Check(listed == expected);
  Check(directory->Close(directory) == EFI_SUCCESS);
  Check(root->Close(root) == EFI_SUCCESS);
}

// The input as the capsule directory's records: listed, then taken by a file pass. No record
// names a file of the directory, so the pass opens, applies and deletes nothing.
void AsDirectoryEntries(const Bytes& input) {
  const std::vector<Bytes> records = Records(input);
  const std::vector<std::u16string> expected = ExpectedListing(records);
  Machine machine(true);
  machine.esp.AddDirectory(kCapsuleDirectory).rawEntries = records;
  Check(!Boot(machine, {}, [&] { ListDirectory(machine.esp, expected); }));
  Check(!Boot(machine, {}));
  Check(machine.esp.Exists(kCapsuleDirectory));
  Check(!machine.esp.Exists(kBackupFile));
  Check(machine.Reports() == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Bytes input(data, data + size);
  AsCapsuleHob(input);
  AsCapsuleFile(input);
  AsDirectoryEntries(input);
  return 0;
}
