// Volatile variables a machine makes at every boot, as another part of the firmware would have
// made them before the drivers run: present with their attributes and size, writable under the
// usual rules, and made afresh at the next boot whatever the last one did to them.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "sim/core/boot_builder.h"
#include "sim/runtime/variable_store.h"
#include "tests/sim/runtime/variable_fixture.h"

namespace sim {
namespace {

struct Read {
  EFI_STATUS status = EFI_NOT_FOUND;
  UINT32 attributes = 0;
  std::vector<UINT8> data;
};

Read GetVariable(EFI_SYSTEM_TABLE* st, const char16_t* name) {
  Read read;
  // Larger than any variable these tests read, so the buffer is never too small and a failed
  // status has another cause.
  read.data.resize(4096);
  UINTN size = read.data.size();
  EFI_GUID guid = kVendor;
  read.status =
      st->RuntimeServices->GetVariable(const_cast<CHAR16*>(name), &guid, &read.attributes, &size, read.data.data());
  // On success size holds the real length, for example 100 of the 4096 bytes. On failure the
  // buffer is emptied so that its zeros cannot pass for a value.
  read.data.resize(read.status == EFI_SUCCESS ? size : 0);
  return read;
}

// The data is taken by value because the service wants a pointer to writable memory. An empty
// vector gives size 0, which deletes the variable.
EFI_STATUS SetVariable(EFI_SYSTEM_TABLE* st, const char16_t* name, UINT32 attributes, std::vector<UINT8> data) {
  EFI_GUID guid = kVendor;
  return st->RuntimeServices->SetVariable(const_cast<CHAR16*>(name), &guid, attributes, data.size(), data.data());
}

Machine MachineWith(std::vector<VolatileVariableSpec> variables) {
  Machine machine;
  machine.variables.bootVolatile = std::move(variables);
  return machine;
}

TEST(BootVolatileVariables, ExistAtEveryBootWithTheirAttributesAndAreWritable) {
  const Machine machine = MachineWith({
      {u"SetupVolatileData", kVendor, EFI_VARIABLE_BOOTSERVICE_ACCESS, std::vector<UINT8>(100, 0xA5)},
      {u"PlatformFacts", kVendor, kBsRt, {1, 2, 3}},
  });
  // Lives outside the loop and serves both boots, so anything the first boot stored in it by
  // mistake would carry over and show in the final check.
  VariableStore nv;
  for (int boot = 0; boot < 2; ++boot) {
    SCOPED_TRACE(boot);
    // Built anew on each pass and destroyed at the end of it, so one boot is over before the next
    // begins.
    AssembledBoot assembled = BootBuilder(machine).Index(boot).UseNonVolatile(nv).Build();
    EFI_SYSTEM_TABLE* st = assembled.SystemTable();

    const Read facts = GetVariable(st, u"SetupVolatileData");
    ASSERT_EQ(facts.status, EFI_SUCCESS);
    EXPECT_EQ(facts.attributes, EFI_VARIABLE_BOOTSERVICE_ACCESS);
    // On the second pass this also proves the reset to the machine's own value, as the first pass
    // left 172 bytes of 7 behind.
    EXPECT_EQ(facts.data, std::vector<UINT8>(100, 0xA5));
    // The first boot deletes this variable further down, so finding it in the second shows that
    // the machine made it again.
    EXPECT_EQ(GetVariable(st, u"PlatformFacts").attributes, kBsRt);

    // A rewrite keeps to the attributes the variable has; any size goes.
    EXPECT_EQ(SetVariable(st, u"SetupVolatileData", kBsRt, std::vector<UINT8>(172)), EFI_INVALID_PARAMETER);
    // With matching attributes the write goes through, although 172 bytes replace 100.
    EXPECT_EQ(SetVariable(st, u"SetupVolatileData", EFI_VARIABLE_BOOTSERVICE_ACCESS, std::vector<UINT8>(172, 7)),
              EFI_SUCCESS);
    EXPECT_EQ(GetVariable(st, u"SetupVolatileData").data, std::vector<UINT8>(172, 7));
    EXPECT_EQ(SetVariable(st, u"PlatformFacts", kBsRt, {}), EFI_SUCCESS);  // deleted
    EXPECT_EQ(GetVariable(st, u"PlatformFacts").status, EFI_NOT_FOUND);
  }
  EXPECT_TRUE(nv.All().empty());  // nothing of them reached the non-volatile store
}

TEST(BootVolatileVariables, AVariableTheServicesCouldNotHoldIsRefusedWhenTheBootIsBuilt) {
  struct Case {
    const char* what;
    VolatileVariableSpec variable;
    Machine machine;
  };
  // The defaults are an acceptable name and GUID, so each case below departs from a valid variable
  // in a single respect, the one its label names.
  const auto spec = [](UINT32 attributes, size_t size, std::u16string name = u"V", EFI_GUID guid = kVendor) {
    return VolatileVariableSpec{std::move(name), guid, attributes, std::vector<UINT8>(size)};
  };
  Case cases[] = {
      {"non-volatile", spec(kNvBsRt, 1), {}},
      {"without boot-service access", spec(EFI_VARIABLE_RUNTIME_ACCESS, 1), {}},
      {"append is no attribute", spec(EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_APPEND_WRITE, 1), {}},
      {"authenticated",
       spec(EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS, 1),
       {}},
      {"no data", spec(EFI_VARIABLE_BOOTSERVICE_ACCESS, 0), {}},
      {"an empty name", spec(EFI_VARIABLE_BOOTSERVICE_ACCESS, 1, u""), {}},
      {"the platform's SecureBoot", spec(EFI_VARIABLE_BOOTSERVICE_ACCESS, 1, u"SecureBoot", EFI_GLOBAL_VARIABLE), {}},
      {"larger than the largest variable", spec(EFI_VARIABLE_BOOTSERVICE_ACCESS, 64 * 1024), {}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case has its own machine, so a variable refused in one case cannot cause the exception
    // in the next.
    c.machine.variables.bootVolatile.push_back(c.variable);
    EXPECT_THROW((void)BootBuilder(c.machine).Build(), std::invalid_argument);
    // A build that throws must not leave its boot active, or later builds would start with a stale
    // one in place.
    EXPECT_FALSE(HasActiveBoot());
  }

  // The volatile store's size counts them all.
  Machine full = MachineWith({{u"A", kVendor, EFI_VARIABLE_BOOTSERVICE_ACCESS, std::vector<UINT8>(600)},
                              {u"B", kVendor, EFI_VARIABLE_BOOTSERVICE_ACCESS, std::vector<UINT8>(600)}});
  // Each variable would fit by itself, but their data alone comes to 1200 bytes. A limit of 2000
  // holds both, which shows that the sum was the reason for the refusal.
  full.variables.limits.volatileStorageBytes = 1000;
  EXPECT_THROW((void)BootBuilder(full).Build(), std::invalid_argument);
  full.variables.limits.volatileStorageBytes = 2000;
  EXPECT_NO_THROW((void)BootBuilder(full).Build());
}

}  // namespace
}  // namespace sim
