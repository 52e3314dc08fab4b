/*
 * Runs target images on the emulated CPU inside a native boot. Loading copies an image into the
 * arena, records its range, code and function names, and gives it a native stub as entry point.
 * When the guest calls native code, the CPU hands the target and arguments to a filter that swaps
 * guest function pointers for stubs, in arguments or in interface tables, so that native code can
 * call them. The list of loaded images is what tells guest code from other addresses, and it also
 * names addresses in faults.
 */
#include "sim/emulator/target_image_engine.h"

#include <algorithm>
#include <cstdio>

#include "sim/core/boot_log.h"
#include "sim/image/image_error.h"
#include "sim/image/image_table.h"
#include "sim/services/pool.h"
#include "uefi/boot_services.h"

namespace sim {
namespace {

template <typename Function>
UINT64 AddressOf(Function function) {
  return reinterpret_cast<UINT64>(function);
}

// Whether an executable section holds the entry point. An image without (the scenarios'
// stand-ins: headers, no sections) has nothing to run and stays data, as without the engine.
bool HasCodeAtEntry(const PeImage& pe) {
  for (const PeSection& s : pe.sections) {
    const UINT32 size = std::max(s.virtualSize, s.rawSize);
    // The comparison before the subtraction keeps the unsigned difference from wrapping when the
    // entry lies below the section.
    if ((s.characteristics & EFI_IMAGE_SCN_MEM_EXECUTE) != 0 && pe.addressOfEntryPoint >= s.virtualAddress &&
        pe.addressOfEntryPoint - s.virtualAddress < size)
      return true;
  }
  return false;
}

}  // namespace

// Members are initialised in the order of their declaration, so options_ must stay declared before
// arena_, which takes its size from it. The callbacks capture this, which ties them to the
// engine's address.
TargetImageEngine::TargetImageEngine(Boot& boot, TargetImageOptions options)
    : boot_(boot),
      options_(std::move(options)),
      arena_(options_.arenaBytes),
      cpu_(arena_, boot.hardware),
      crossings_(boot) {
  // Pool blocks then lie in the arena, so an interface a guest builds in one passes the arena
  // check in RewriteInterface.
  if (boot.pool != nullptr) boot.pool->UseBlockSource(&arena_);
  cpu_.SetNativeCallFilter([this](UINT64 target, UINT64* arguments) { Translate(target, arguments); });
  cpu_.SetAddressNamer([this](UINT64 address) { return NameAddress(address); });
  // The fault comes by reference: what is filled in here stays with it.
  cpu_.SetFaultObserver([this](GuestFault& fault) {
    fault.runningImage = reinterpret_cast<UINT64>(boot_.currentImage);
    if (const Loaded* image = Find(fault.instruction); image != nullptr && image->map)
      fault.function = image->map->Name(fault.instruction - image->base);
    // A text that already begins with "guest " does not get the word twice.
    if (boot_.log != nullptr)
      boot_.log->Add(log_category::kBoot, fault.text.starts_with("guest ") ? fault.text : "guest " + fault.text);
  });
}

void TargetImageEngine::Load(Image& image) {
  if (!HasCodeAtEntry(*image.pe)) return;
  TargetImage loaded = LoadTargetImage(image.file, *image.pe, arena_);
  const auto base = reinterpret_cast<UINT64>(loaded.memory.data());
  // The arena may have held code that ran at these addresses before.
  cpu_.ForgetCode(base, base + loaded.memory.size());
  for (UINT64 pause : loaded.pauses) cpu_.WatchPause(pause);
  Loaded record{image.name, base, base + loaded.memory.size(), loaded.code, std::nullopt};
  for (const BuiltTargetImage& built : options_.builtImages) {
    // Compares lengths as well as bytes, so a built-in map is used only for exactly the image it
    // was built with.
    if (!std::equal(built.image.begin(), built.image.end(), image.file.begin(), image.file.end())) continue;
    record.map = MapFile::Parse(built.map);
    break;
  }
  const std::string stem = std::filesystem::path(image.name).stem().string();
  for (const auto& directory : options_.mapDirectories) {
    // A map already found, built in or from an earlier directory, wins over later ones.
    if (stem.empty() || record.map) break;
    record.map = MapFile::Read(directory / (stem + ".map"));
    if (record.map) break;
  }
  try {
    images_.push_back(std::move(record));
    // Native code starts the image through this pointer as it would a host driver; the stub leads
    // to the guest entry.
    image.entry = reinterpret_cast<EFI_IMAGE_ENTRY_POINT>(cpu_.NativeStubFor(loaded.entry));
  } catch (const std::exception& e) {
    (void)arena_.Free(loaded.memory.data());
    throw ImageError(EFI_OUT_OF_RESOURCES, std::string("the image cannot be run: ") + e.what());
  }
  image.guestMemory = loaded.memory;
}

const TargetImageEngine::Loaded* TargetImageEngine::Find(UINT64 address) const {
  // Newest first: where a later image was loaded at addresses an earlier record also covers, the
  // later one must answer.
  for (auto it = images_.rbegin(); it != images_.rend(); ++it)
    if (address >= it->base && address < it->end) return &*it;
  return nullptr;
}

// Being inside an image is not enough: a pointer to its data must not be taken for a function.
bool TargetImageEngine::IsGuestCode(UINT64 address) const {
  const Loaded* image = Find(address);
  if (image == nullptr) return false;
  for (const CodeRange& range : image->code)
    if (address >= range.start && address < range.end) return true;
  return false;
}

std::string TargetImageEngine::NameAddress(UINT64 address) const {
  const Loaded* image = Find(address);
  if (image == nullptr) return {};
  char offset[24];
  std::snprintf(offset, sizeof offset, "+0x%llx", static_cast<unsigned long long>(address - image->base));
  std::string name = image->name + offset;
  if (image->map) {
    const std::string function = image->map->Name(address - image->base);
    if (!function.empty()) name += " (" + function + ")";
  }
  return name;
}

// Null, data and native function addresses lie in no image's code and come back unchanged.
UINT64 TargetImageEngine::Crossing(UINT64 value) { return IsGuestCode(value) ? cpu_.NativeStubFor(value) : value; }

// Rewrites the table in place, so the guest also sees the stubs when it reads its own interface
// afterwards.
void TargetImageEngine::RewriteInterface(UINT64 interface, size_t slotCount) {
  auto* slots = reinterpret_cast<UINT64*>(interface);
  if (!arena_.Contains(slots) || interface % 8 != 0) return;  // not guest memory, or no table of pointers
  const Loaded* image = Find(interface);
  UINT64 end = image != nullptr ? image->end : reinterpret_cast<UINT64>(arena_.Base()) + arena_.Size();
  // The slot count may be only an upper limit, so the table also ends with whatever holds it: the
  // image, the pool block or, failing both, the arena. An interface 24 bytes before the end of its
  // block has three slots rewritten even when the count is 32.
  if (image == nullptr && boot_.pool != nullptr)
    if (const Allocation* block = boot_.pool->FindContaining(slots); block != nullptr)
      end = reinterpret_cast<UINT64>(block->address) + block->size;
  for (size_t i = 0; i < slotCount && interface + 8 * (i + 1) <= end; ++i) slots[i] = Crossing(slots[i]);
}

// Must run before the native function does, since that function may store or call the pointers it
// is given.
void TargetImageEngine::Translate(UINT64 target, UINT64* arguments) {
  using Kind = NativeCallShape::Kind;
  const NativeCallShape shape = crossings_.ShapeOf(target);
  switch (shape.kind) {
    case Kind::Plain:
      return;
    case Kind::FunctionArgument:
      arguments[shape.argument] = Crossing(arguments[shape.argument]);
      return;
    case Kind::InstallOne:
      // Argument 3 is the interface for InstallProtocolInterface and the new interface for
      // ReinstallProtocolInterface.
      RewriteInterface(arguments[3], CrossingRules::InterfaceSlots(arguments[1]));
      return;
    // The pairs begin at 1, 3 and so on up to 13, which keeps both halves within the sixteen
    // slots.
    case Kind::InstallMany:
      // Handle, then (GUID, interface) pairs up to a null GUID.
      for (size_t i = 1; i + 1 < kGateArguments && arguments[i] != 0; i += 2)
        RewriteInterface(arguments[i + 1], CrossingRules::InterfaceSlots(arguments[i]));
      return;
    case Kind::UnloadImage:
      // The pointer to swap is no argument here but a field of the image that argument 0 names.
      if (boot_.images == nullptr) return;
      if (Image* image = boot_.images->Find(reinterpret_cast<EFI_HANDLE>(arguments[0])))
        if (image->loadedImage.Unload != nullptr)
          image->loadedImage.Unload =
              reinterpret_cast<EFI_IMAGE_UNLOAD>(Crossing(AddressOf(image->loadedImage.Unload)));
      return;
  }
}

}  // namespace sim
