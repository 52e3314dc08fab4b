#include "sim/emulator/native_gates.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace sim {

namespace {

// The callee cannot know how many slots its caller filled: all sixteen are taken, the unused ones
// being whatever the caller's frame holds there (read, never used as arguments by the guest).
__attribute__((no_sanitize("address"))) void TakeArguments(const UINT64* slots, UINT64* arguments) {
  for (size_t i = 0; i < kGateArguments; ++i) arguments[i] = slots[i];
}

}  // namespace

extern "C" UINT64 EFIAPI DxeNativeGateBody(NativeGates::Gate* gate, const UINT64* slots) {
  UINT64 arguments[kGateArguments];
  TakeArguments(slots, arguments);
  return gate->gates->Enter(*gate, arguments);
}

// rax = the gate. The caller's shadow space takes rcx, rdx, r8 and r9, which puts all sixteen
// argument slots in a row at rsp + 8; 40 bytes of our own keep the stack aligned for the call
// and give the body its shadow space.
extern "C" void DxeNativeGateEntry();
asm(R"(
  .text
  .globl DxeNativeGateEntry
  .type DxeNativeGateEntry, @function
DxeNativeGateEntry:
  .cfi_startproc
  movq %rcx, 8(%rsp)
  movq %rdx, 16(%rsp)
  movq %r8, 24(%rsp)
  movq %r9, 32(%rsp)
  leaq 8(%rsp), %rdx
  movq %rax, %rcx
  subq $40, %rsp
  .cfi_adjust_cfa_offset 40
  call DxeNativeGateBody
  addq $40, %rsp
  .cfi_adjust_cfa_offset -40
  ret
  .cfi_endproc
  .size DxeNativeGateEntry, .-DxeNativeGateEntry
)");

namespace {

constexpr size_t kPageBytes = 4096;
constexpr size_t kStubBytes = 32;
constexpr size_t kStubsPerPage = kPageBytes / kStubBytes;

// movabs rax, gate; movabs r11, DxeNativeGateEntry; jmp r11; int3 padding.
void WriteStub(UINT8* at, const NativeGates::Gate* gate) {
  const auto gateAddress = reinterpret_cast<UINT64>(gate);
  const auto entry = reinterpret_cast<UINT64>(&DxeNativeGateEntry);
  std::memset(at, 0xCC, kStubBytes);
  at[0] = 0x48, at[1] = 0xB8;
  std::memcpy(at + 2, &gateAddress, 8);
  at[10] = 0x49, at[11] = 0xBB;
  std::memcpy(at + 12, &entry, 8);
  at[20] = 0x41, at[21] = 0xFF, at[22] = 0xE3;
}

}  // namespace

NativeGates::NativeGates(GateHandler handler) : handler_(std::move(handler)) {}

NativeGates::~NativeGates() {
  for (UINT8* page : pages_) munmap(page, kPageBytes);
}

void NativeGates::AddPage() {
  void* p = mmap(nullptr, kPageBytes, PROT_READ | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::system_error(errno, std::generic_category(), "cannot map native gates");
  pages_.push_back(static_cast<UINT8*>(p));
  used_ = 0;
}

UINT64 NativeGates::StubFor(UINT64 guestFunction) {
  if (auto it = stubs_.find(guestFunction); it != stubs_.end()) return it->second;
  if (pages_.empty() || used_ == kStubsPerPage) AddPage();
  const Gate& gate = gates_.emplace_back(Gate{this, guestFunction});
  UINT8* page = pages_.back();
  UINT8* at = page + used_ * kStubBytes;
  // Written with the page writable only for the moment it takes (never writable and executable).
  if (mprotect(page, kPageBytes, PROT_READ | PROT_WRITE) != 0)
    throw std::system_error(errno, std::generic_category(), "cannot write a native gate");
  WriteStub(at, &gate);
  if (mprotect(page, kPageBytes, PROT_READ | PROT_EXEC) != 0)
    throw std::system_error(errno, std::generic_category(), "cannot seal a native gate");
  ++used_;
  const auto stub = reinterpret_cast<UINT64>(at);
  stubs_.emplace(guestFunction, stub);
  functions_.emplace(stub, guestFunction);
  return stub;
}

UINT64 NativeGates::GuestFunctionOf(UINT64 address) const {
  auto it = functions_.find(address);
  return it == functions_.end() ? 0 : it->second;
}

}  // namespace sim
