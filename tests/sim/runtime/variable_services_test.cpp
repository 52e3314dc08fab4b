/*
 * Checks reading, writing, deleting, listing and size limits of the variable services, together
 * with the log records and commits that writes cause. Set and Get go through the runtime services
 * table to the VariableServices of the active boot; non-volatile values end up in nv_, volatile
 * ones stay inside the services object. Tests therefore look into nv_ to see what persists, or put
 * values there directly when SetVariable would refuse them. Two tests build services of their own
 * with other limits. Steps within a test build on the state earlier calls left, so their order
 * matters.
 */
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <set>
#include <stdexcept>

#include "sim/runtime/variable_fixture.h"

namespace sim {
namespace {

using Variables = RuntimeFixture;
using Bytes = std::vector<UINT8>;

TEST_F(Variables, WriteThenReadGivesDataAndAttributes) {
  ASSERT_EQ(Set(u"Setup", kNvBsRt, {1, 2, 3}), EFI_SUCCESS);
  ASSERT_EQ(Set(u"Scratch", kBsRt, {9}), EFI_SUCCESS);
  const Read setup = Get(u"Setup");
  EXPECT_EQ(setup.status, EFI_SUCCESS);
  EXPECT_EQ(setup.attributes, kNvBsRt);
  EXPECT_EQ(setup.data, (Bytes{1, 2, 3}));
  EXPECT_EQ(Get(u"Scratch").data, Bytes{9});
  EXPECT_NE(nv_.Find(kVendor, u"Setup"), nullptr);
  EXPECT_EQ(nv_.Find(kVendor, u"Scratch"), nullptr);  // volatile stays out of the store
}

TEST_F(Variables, TooSmallBufferReportsTheSizeNeededAndTheAttributes) {
  // 2996 bytes do not fit the 256-byte buffer of Get, so this test calls the table itself.
  ASSERT_EQ(Set(u"Setup", kNvBsRt, Bytes(2996, 0x5A)), EFI_SUCCESS);
  EFI_GUID guid = kVendor;
  UINT32 attributes = 0;
  // Size 0 with a null buffer is the way to ask for the size: the call fails but fills in both the
  // size and the attributes.
  UINTN size = 0;
  EXPECT_EQ(rt_.GetVariable(const_cast<CHAR16*>(u"Setup"), &guid, &attributes, &size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 2996u);
  EXPECT_EQ(attributes, kNvBsRt);
  // One byte short of 2996, to pin the boundary. The attributes pointer may be null, as in the
  // call below.
  Bytes buffer(2995, 0);
  size = buffer.size();
  EXPECT_EQ(rt_.GetVariable(const_cast<CHAR16*>(u"Setup"), &guid, nullptr, &size, buffer.data()),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 2996u);
  EXPECT_EQ(buffer[0], 0);  // nothing copied
  buffer.resize(4000);
  // The size is both input and output. The previous call left 2996 in it, so it must be set to the
  // new capacity before the next call.
  size = buffer.size();
  EXPECT_EQ(rt_.GetVariable(const_cast<CHAR16*>(u"Setup"), &guid, nullptr, &size, buffer.data()), EFI_SUCCESS);
  EXPECT_EQ(size, 2996u);
}

TEST_F(Variables, GetRejectsBadArgumentsAndReportsAbsence) {
  ASSERT_EQ(Set(u"Present", kBsRt, {1}), EFI_SUCCESS);
  EFI_GUID guid = kVendor;
  EFI_GUID other = EFI_GLOBAL_VARIABLE;
  UINTN size = 8;
  UINT8 data[8];
  CHAR16* present = const_cast<CHAR16*>(u"Present");
  EXPECT_EQ(rt_.GetVariable(nullptr, &guid, nullptr, &size, data), EFI_INVALID_PARAMETER);
  EXPECT_EQ(rt_.GetVariable(present, nullptr, nullptr, &size, data), EFI_INVALID_PARAMETER);
  EXPECT_EQ(rt_.GetVariable(present, &guid, nullptr, nullptr, data), EFI_INVALID_PARAMETER);
  // The stated 8 bytes would hold the 1-byte variable, so a null buffer is an error here and not a
  // question about the size.
  EXPECT_EQ(rt_.GetVariable(present, &guid, nullptr, &size, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(rt_.GetVariable(const_cast<CHAR16*>(u"Absent"), &guid, nullptr, &size, data), EFI_NOT_FOUND);
  EXPECT_EQ(rt_.GetVariable(present, &other, nullptr, &size, data), EFI_NOT_FOUND);  // the GUID is part of the name
  // Reading an empty name finds nothing, while SetVariable rejects an empty name as an invalid
  // parameter.
  EXPECT_EQ(rt_.GetVariable(const_cast<CHAR16*>(u""), &guid, nullptr, &size, data), EFI_NOT_FOUND);
}

TEST_F(Variables, DeletionBySizeZeroOrAttributesZero) {
  ASSERT_EQ(Set(u"A", kNvBsRt, {1}), EFI_SUCCESS);
  ASSERT_EQ(Set(u"B", kBsRt, {2}), EFI_SUCCESS);
  EXPECT_EQ(Set(u"A", kNvBsRt, {}), EFI_SUCCESS);
  // Attributes of zero delete the variable even though two bytes of data come with the call.
  EXPECT_EQ(Set(u"B", 0, {7, 7}), EFI_SUCCESS);
  EXPECT_EQ(Get(u"A").status, EFI_NOT_FOUND);
  EXPECT_EQ(Get(u"B").status, EFI_NOT_FOUND);
  EXPECT_EQ(nv_.Find(kVendor, u"A"), nullptr);
  // The variable is already gone, so both forms of deletion now report its absence.
  EXPECT_EQ(Set(u"A", kNvBsRt, {}), EFI_NOT_FOUND);
  EXPECT_EQ(Set(u"A", 0, {}), EFI_NOT_FOUND);
}

TEST_F(Variables, RewriteWithOtherAttributesFailsAndChangesNothing) {
  ASSERT_EQ(Set(u"Setup", kNvBsRt, {1, 2}), EFI_SUCCESS);
  // Against the stored 0x7 these are 0x6, 0x3 and 0x2: each is a valid set for a new variable, so
  // only the mismatch can cause the refusal.
  for (UINT32 attributes : {kBsRt, EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS,
                            kNvBsRt & ~EFI_VARIABLE_RUNTIME_ACCESS & ~EFI_VARIABLE_NON_VOLATILE}) {
    SCOPED_TRACE(attributes);
    EXPECT_EQ(Set(u"Setup", attributes, {9, 9, 9}), EFI_INVALID_PARAMETER);
    EXPECT_EQ(Set(u"Setup", attributes, {}), EFI_INVALID_PARAMETER);  // nor deleted that way
    const Read r = Get(u"Setup");
    EXPECT_EQ(r.status, EFI_SUCCESS);
    EXPECT_EQ(r.attributes, kNvBsRt);
    EXPECT_EQ(r.data, (Bytes{1, 2}));
  }
  // Two of the attribute sets are volatile. A write that looked only among volatile variables
  // would have left a second Setup there.
  EXPECT_EQ(variables_->Volatile().size(), 0u);
}

TEST_F(Variables, AppendWriteExtendsOrCreates) {
  const UINT32 append = kNvBsRt | EFI_VARIABLE_APPEND_WRITE;
  EXPECT_EQ(Set(u"db", append, {1, 2}), EFI_SUCCESS);
  EXPECT_EQ(Set(u"db", append, {3}), EFI_SUCCESS);
  EXPECT_EQ(Set(u"db", append, {}), EFI_SUCCESS);  // an empty append neither deletes nor changes
  const Read r = Get(u"db");
  EXPECT_EQ(r.data, (Bytes{1, 2, 3}));
  EXPECT_EQ(r.attributes, kNvBsRt);  // the append bit is not stored
  // Apart from the append bit the attributes must still equal the stored ones, and here
  // NON_VOLATILE is missing.
  EXPECT_EQ(Set(u"db", kBsRt | EFI_VARIABLE_APPEND_WRITE, {4}), EFI_INVALID_PARAMETER);
  // An empty append to an absent variable succeeds without creating it, as the read below shows.
  EXPECT_EQ(Set(u"Never", kBsRt | EFI_VARIABLE_APPEND_WRITE, {}), EFI_SUCCESS);
  EXPECT_EQ(Get(u"Never").status, EFI_NOT_FOUND);
}

TEST_F(Variables, AttributeRulesForNewVariables) {
  struct Case {
    UINT32 attributes;
    EFI_STATUS expected;
  };
  // Combinations that break the rules and unknown bits give EFI_INVALID_PARAMETER. Known
  // attributes that these services do not create give EFI_UNSUPPORTED, even though the rest of the
  // set is valid.
  const Case cases[] = {
      {EFI_VARIABLE_NON_VOLATILE, EFI_INVALID_PARAMETER},  // NV without BS
      {EFI_VARIABLE_RUNTIME_ACCESS, EFI_INVALID_PARAMETER},  // RT without BS
      {EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_RUNTIME_ACCESS, EFI_INVALID_PARAMETER},
      {EFI_VARIABLE_APPEND_WRITE, EFI_INVALID_PARAMETER},
      {kBsRt | 0x100, EFI_INVALID_PARAMETER},  // unknown bit
      {kNvBsRt | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS, EFI_UNSUPPORTED},
      {kNvBsRt | EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS, EFI_UNSUPPORTED},
      {kNvBsRt | EFI_VARIABLE_ENHANCED_AUTHENTICATED_ACCESS, EFI_UNSUPPORTED},
      {kNvBsRt | EFI_VARIABLE_HARDWARE_ERROR_RECORD, EFI_UNSUPPORTED},
      {EFI_VARIABLE_BOOTSERVICE_ACCESS, EFI_SUCCESS},
      {EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, EFI_SUCCESS},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "attributes 0x" << std::hex << c.attributes);
    // Each case gets its own name, Va to Vk, so that no result comes from a mismatch with a
    // variable an earlier case stored.
    const std::u16string name = u"V" + std::u16string(1, static_cast<char16_t>(u'a' + i++));
    EXPECT_EQ(Set(name, c.attributes, {1}), c.expected);
    EXPECT_EQ(Get(name).status, c.expected == EFI_SUCCESS ? EFI_SUCCESS : EFI_NOT_FOUND);
  }
}

TEST_F(Variables, SetRejectsBadArguments) {
  EFI_GUID guid = kVendor;
  UINT8 byte = 1;
  EXPECT_EQ(rt_.SetVariable(nullptr, &guid, kBsRt, 1, &byte), EFI_INVALID_PARAMETER);
  EXPECT_EQ(rt_.SetVariable(const_cast<CHAR16*>(u"X"), nullptr, kBsRt, 1, &byte), EFI_INVALID_PARAMETER);
  EXPECT_EQ(rt_.SetVariable(const_cast<CHAR16*>(u""), &guid, kBsRt, 1, &byte), EFI_INVALID_PARAMETER);
  EXPECT_EQ(rt_.SetVariable(const_cast<CHAR16*>(u"X"), &guid, kBsRt, 1, nullptr), EFI_INVALID_PARAMETER);
  // A name without a terminator within the accepted length.
  std::u16string endless(VariableServices::kMaxNameChars + 10, u'N');
  // A u16string ends its buffer with a terminator, but a vector copied from its characters has
  // none. The name is 10 units longer than the accepted length, so a scan that stops at the limit
  // stays inside the buffer.
  std::vector<CHAR16> unterminated(endless.begin(), endless.end());
  EXPECT_EQ(rt_.SetVariable(unterminated.data(), &guid, kBsRt, 1, &byte), EFI_INVALID_PARAMETER);
}

TEST_F(Variables, SecureBootStateIsPublishedReadOnly) {
  VariableSpec spec;
  spec.secureBoot = 1;
  spec.setupMode = 0;
  spec.auditMode = 0;
  // This call is what publishes the three variables; without it the names are absent, as the next
  // test shows.
  variables_->ApplyBootSpec(spec);
  struct Case {
    std::u16string name;
    UINT8 value;
  };
  for (const Case& c : {Case{u"SecureBoot", 1}, Case{u"SetupMode", 0}, Case{u"AuditMode", 0}}) {
    SCOPED_TRACE(std::string(c.name.begin(), c.name.end()));
    const Read r = Get(c.name, EFI_GLOBAL_VARIABLE);
    EXPECT_EQ(r.status, EFI_SUCCESS);
    EXPECT_EQ(r.attributes, kBsRt);
    EXPECT_EQ(r.data, Bytes{c.value});
    EXPECT_EQ(Set(c.name, kBsRt, {5}, EFI_GLOBAL_VARIABLE), EFI_WRITE_PROTECTED);
    // These attributes differ from the published ones, which would give EFI_INVALID_PARAMETER for
    // an ordinary variable. The read-only check has to come first.
    EXPECT_EQ(Set(c.name, kNvBsRt, {5}, EFI_GLOBAL_VARIABLE), EFI_WRITE_PROTECTED);
    EXPECT_EQ(Set(c.name, 0, {}, EFI_GLOBAL_VARIABLE), EFI_WRITE_PROTECTED);
    EXPECT_EQ(Get(c.name, EFI_GLOBAL_VARIABLE).data, Bytes{c.value});
  }
  // The same names under another vendor are ordinary variables.
  EXPECT_EQ(Set(u"SecureBoot", kBsRt, {5}), EFI_SUCCESS);
}

TEST_F(Variables, SecureBootNamesAreReadOnlyEvenWhenNotPublished) {
  // ApplyBootSpec was not called, so no such variable exists. The refusal therefore rests on the
  // name and GUID, not on a stored value.
  EXPECT_EQ(Set(u"SetupMode", kBsRt, {0}, EFI_GLOBAL_VARIABLE), EFI_WRITE_PROTECTED);
  EXPECT_EQ(Get(u"SetupMode", EFI_GLOBAL_VARIABLE).status, EFI_NOT_FOUND);
}

TEST_F(Variables, AuthenticatedVariablesCannotBeChangedOrDeleted) {
  const UINT32 timeAuth = kNvBsRt | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;
  // Put goes straight to the store because SetVariable answers EFI_UNSUPPORTED to this attribute.
  nv_.Put(EFI_IMAGE_SECURITY_DATABASE_GUID, u"dbx", timeAuth, Bytes{1, 2, 3});
  EXPECT_EQ(Set(u"dbx", 0, {}, EFI_IMAGE_SECURITY_DATABASE_GUID), EFI_SECURITY_VIOLATION);
  // The attributes do not match the stored ones either, but the authenticated variable is reported
  // as a security violation before that mismatch counts.
  EXPECT_EQ(Set(u"dbx", kNvBsRt, {4}, EFI_IMAGE_SECURITY_DATABASE_GUID), EFI_SECURITY_VIOLATION);
  const Read r = Get(u"dbx", EFI_IMAGE_SECURITY_DATABASE_GUID);
  EXPECT_EQ(r.attributes, timeAuth);
  EXPECT_EQ(r.data, (Bytes{1, 2, 3}));
}

TEST_F(Variables, InjectedFaultsFailTheChosenVariableOnly) {
  ASSERT_EQ(Set(u"Setup", kNvBsRt, {1}), EFI_SUCCESS);
  ASSERT_EQ(Set(u"Other", kNvBsRt, {2}), EFI_SUCCESS);
  variables_->InjectReadFault(kVendor, u"Setup", EFI_DEVICE_ERROR);
  variables_->InjectWriteFault(kVendor, u"Other", EFI_WRITE_PROTECTED);
  EXPECT_EQ(Get(u"Setup").status, EFI_DEVICE_ERROR);
  // A read fault leaves writes alone: the 3 is stored now and becomes visible once the fault is
  // lifted below.
  EXPECT_EQ(Set(u"Setup", kNvBsRt, {3}), EFI_SUCCESS);  // still writable
  EXPECT_EQ(Get(u"Other").data, Bytes{2});
  EXPECT_EQ(Set(u"Other", kNvBsRt, {4}), EFI_WRITE_PROTECTED);
  // Deletion counts as a write, so the write fault stops it too.
  EXPECT_EQ(Set(u"Other", 0, {}), EFI_WRITE_PROTECTED);
  EXPECT_EQ(Get(u"Other").data, Bytes{2});

  // Injecting EFI_SUCCESS removes the fault.
  variables_->InjectReadFault(kVendor, u"Setup", EFI_SUCCESS);
  EXPECT_EQ(Get(u"Setup").data, Bytes{3});

  VariableSpec spec;
  // No variable of this name exists. The fault is answered before the lookup, otherwise the read
  // would give EFI_NOT_FOUND.
  spec.faults.push_back({u"Missing", kVendor, EFI_DEVICE_ERROR, EFI_SUCCESS});
  variables_->ApplyBootSpec(spec);
  EXPECT_EQ(Get(u"Missing").status, EFI_DEVICE_ERROR);
}

TEST_F(Variables, EachWriteIsOneRecordWithItsFacts) {
  // Ten bytes are two more than a record shows, so the text ends in dots after eight.
  Bytes counting(10);
  for (int i = 0; i < 10; ++i) counting[i] = static_cast<UINT8>(i);
  ASSERT_EQ(Set(u"Setup", kNvBsRt, {1, 2, 3}), EFI_SUCCESS);
  ASSERT_EQ(Set(u"Long", kBsRt, counting), EFI_SUCCESS);
  // The record of an append gives the bytes added and the new total: 3 stored plus 1 makes 4.
  ASSERT_EQ(Set(u"Setup", kNvBsRt | EFI_VARIABLE_APPEND_WRITE, {0xAB}), EFI_SUCCESS);
  ASSERT_EQ(Set(u"Setup", 0, {}), EFI_SUCCESS);
  ASSERT_EQ(Set(u"Bad", EFI_VARIABLE_NON_VOLATILE, {1}), EFI_INVALID_PARAMETER);
  ASSERT_EQ(Set(u"Boot0001", kNvBsRt | 0x100, {1}, EFI_GLOBAL_VARIABLE), EFI_INVALID_PARAMETER);
  ASSERT_EQ(Set(u"Absent", kNvBsRt, {}), EFI_NOT_FOUND);
  ASSERT_EQ(Set(u"Line\nBreak\x1B", kBsRt, {1}), EFI_SUCCESS);
  const auto entries = log_.Entries(log_category::kVariable);
  std::vector<std::string> texts;
  for (const auto& e : entries) texts.push_back(e.text);
  // Failed writes show their status in place of the data. A bit without a short name is printed as
  // a number, and a call with size 0 is recorded as a delete even when it carries attributes.
  // Control characters in a name are escaped, which keeps a record on one line.
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "set Setup SetupVariableGuid NV|BS|RT size 3: 01 02 03",
                       "set Long SetupVariableGuid BS|RT size 10: 00 01 02 03 04 05 06 07 ...",
                       "append Setup SetupVariableGuid NV|BS|RT|AP size 1: AB (now 4 bytes)",
                       "delete Setup SetupVariableGuid",
                       "set Bad SetupVariableGuid NV size 1 failed: EFI_INVALID_PARAMETER",
                       "set Boot0001 EFI_GLOBAL_VARIABLE NV|BS|RT|0x100 size 1 failed: EFI_INVALID_PARAMETER",
                       "delete Absent SetupVariableGuid NV|BS|RT size 0 failed: EFI_NOT_FOUND",
                       "set Line\\x0ABreak\\x1B SetupVariableGuid BS|RT size 1: 01",
                   }));

  // The same facts, typed, for readers of the records.
  auto fields = [](const LogEntry& e) {
    // A map makes the comparison independent of the order in which a record lists its fields.
    std::map<std::string, LogValue> out;
    for (const LogField& f : e.fields) out[f.key] = f.value;
    return out;
  };
  // The data field stops at eight bytes as the text does, while size still gives the full 10.
  EXPECT_EQ(fields(entries[1]), (std::map<std::string, LogValue>{
                                    {"operation", std::string("set")},
                                    {"name", std::string("Long")},
                                    {"guid", std::string("EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9")},
                                    {"attributes", UINT64{kBsRt}},
                                    {"size", UINT64{10}},
                                    {"data", std::string("0001020304050607")},
                                }));
  EXPECT_EQ(fields(entries[2]).at("total"), LogValue(UINT64{4}));
  EXPECT_EQ(fields(entries[4]).at("status"), LogValue(std::string("EFI_INVALID_PARAMETER")));
  EXPECT_EQ(fields(entries[4]).count("data"), 0u);
}

TEST_F(Variables, NextVariableNameVisitsEveryVariableOnce) {
  nv_.Put(EFI_GLOBAL_VARIABLE, u"BootOrder", kNvBsRt, Bytes{0, 0});
  ASSERT_EQ(Set(u"Setup", kNvBsRt, {1}), EFI_SUCCESS);
  ASSERT_EQ(Set(u"Volatile", kBsRt, {1}), EFI_SUCCESS);
  // Even a default spec publishes the three secure boot variables, which brings the total to six.
  variables_->ApplyBootSpec(VariableSpec{});

  std::set<std::pair<std::u16string, std::string>> seen;
  // Listing starts from an empty name, so the first buffer holds just a terminator and the first
  // call has to ask for more room.
  std::vector<CHAR16> name(1, u'\0');
  EFI_GUID guid{};
  // The bound ends the test if the listing goes round in circles and never reports EFI_NOT_FOUND.
  for (int guard = 0; guard < 100; ++guard) {
    UINTN size = name.size() * sizeof(CHAR16);
    EFI_STATUS status = rt_.GetNextVariableName(&size, name.data(), &guid);
    if (status == EFI_BUFFER_TOO_SMALL) {
      // The reported size must exceed the one offered, or the retry with a resized buffer would
      // gain nothing.
      ASSERT_GT(size, name.size() * sizeof(CHAR16));
      // Growing the vector keeps its contents. That matters because the buffer still holds the
      // previous name, which tells the retry where to continue. For Setup the size is 12 bytes, so
      // 6 characters.
      name.resize(size / sizeof(CHAR16));
      status = rt_.GetNextVariableName(&size, name.data(), &guid);
    }
    if (status == EFI_NOT_FOUND) break;
    ASSERT_EQ(status, EFI_SUCCESS);
    const std::u16string got(name.data());
    // On success the size is that of the name with its terminator, even when the buffer is larger
    // from an earlier, longer name.
    EXPECT_EQ(size, (got.size() + 1) * sizeof(CHAR16));
    EXPECT_TRUE(seen.insert({got, std::to_string(guid.Data1)}).second) << "visited twice";
  }
  EXPECT_EQ(seen.size(), 6u);  // BootOrder, Setup, Volatile, SecureBoot, SetupMode, AuditMode
}

TEST_F(Variables, NextVariableNameRejectsBadArguments) {
  ASSERT_EQ(Set(u"Setup", kNvBsRt, {1}), EFI_SUCCESS);
  EFI_GUID guid = kVendor;
  CHAR16 name[16] = u"Unknown";
  UINTN size = sizeof name;
  EXPECT_EQ(rt_.GetNextVariableName(&size, name, &guid), EFI_INVALID_PARAMETER);  // not a variable
  EXPECT_EQ(rt_.GetNextVariableName(nullptr, name, &guid), EFI_INVALID_PARAMETER);
  EXPECT_EQ(rt_.GetNextVariableName(&size, nullptr, &guid), EFI_INVALID_PARAMETER);
  EXPECT_EQ(rt_.GetNextVariableName(&size, name, nullptr), EFI_INVALID_PARAMETER);
  CHAR16 setup[6] = {u'S', u'e', u't', u'u', u'p', u'\0'};
  // 10 of the array's 12 bytes: the name must end within the stated size, although a terminator
  // follows in memory.
  size = 5 * sizeof(CHAR16);  // the terminator lies outside the stated size
  EXPECT_EQ(rt_.GetNextVariableName(&size, setup, &guid), EFI_INVALID_PARAMETER);
  size = sizeof setup;
  EXPECT_EQ(rt_.GetNextVariableName(&size, setup, &guid), EFI_NOT_FOUND);  // the last one
}

TEST_F(Variables, LimitsShowInQueryVariableInfo) {
  UINT64 maxStorage = 0, remaining = 0, maxVariable = 0;
  ASSERT_EQ(rt_.QueryVariableInfo(kNvBsRt, &maxStorage, &remaining, &maxVariable), EFI_SUCCESS);
  EXPECT_EQ(maxStorage, VariableLimits{}.nonVolatileStorageBytes);
  // The fixture applies no boot spec and stores nothing itself, so the whole storage is still
  // free.
  EXPECT_EQ(remaining, maxStorage);
  EXPECT_EQ(maxVariable, VariableLimits{}.maximumVariableBytes);

  ASSERT_EQ(Set(u"Setup", kNvBsRt, Bytes(1000, 1)), EFI_SUCCESS);
  ASSERT_EQ(rt_.QueryVariableInfo(kNvBsRt, &maxStorage, &remaining, &maxVariable), EFI_SUCCESS);
  // A variable is charged for its data and its name with the terminator: 1000 + 12 = 1012 bytes.
  EXPECT_EQ(remaining, maxStorage - 1000 - sizeof(u"Setup"));
  ASSERT_EQ(rt_.QueryVariableInfo(kBsRt, &maxStorage, &remaining, &maxVariable), EFI_SUCCESS);
  EXPECT_EQ(remaining, maxStorage);  // volatile storage is separate
  ASSERT_EQ(Set(u"Setup", 0, {}), EFI_SUCCESS);
  ASSERT_EQ(rt_.QueryVariableInfo(kNvBsRt, &maxStorage, &remaining, &maxVariable), EFI_SUCCESS);
  // Deleting gives back the whole charge, name included.
  EXPECT_EQ(remaining, maxStorage);

  EXPECT_EQ(rt_.QueryVariableInfo(EFI_VARIABLE_NON_VOLATILE, &maxStorage, &remaining, &maxVariable),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(rt_.QueryVariableInfo(kNvBsRt, nullptr, &remaining, &maxVariable), EFI_INVALID_PARAMETER);
}

TEST_F(Variables, TheLargestVariableFitsAndOneByteMoreIsAnInvalidSize) {
  // The maximum covers name and data together. Max takes 8 bytes with its terminator, and the data
  // gets the rest.
  const UINT64 dataMax = VariableLimits{}.maximumVariableBytes - sizeof(u"Max");
  EXPECT_EQ(Set(u"Max", kNvBsRt, Bytes(dataMax, 1)), EFI_SUCCESS);
  EXPECT_EQ(Set(u"Max", kNvBsRt, Bytes(dataMax + 1, 2)), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Get(u"Max").data, Bytes(0));  // the read buffer is too small; the variable is still there
  // The single byte is a valid size by itself; only the sum with the stored data is too large.
  // That is why the status differs from the oversized rewrite above.
  EXPECT_EQ(Set(u"Max", kNvBsRt | EFI_VARIABLE_APPEND_WRITE, {3}), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(nv_.Find(kVendor, u"Max")->data, Bytes(dataMax, 1));
}

// 8 readable bytes at the end of a page, followed by a page that cannot be touched: a read of
// the 9th byte faults.
class GuardedBytes {
 public:
  GuardedBytes() {
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // Two pages are mapped together so that the second, made inaccessible below, directly follows
    // the first. With pages of 4096 bytes the readable data sits at offsets 4088 to 4095.
    void* map = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) ADD_FAILURE() << "mmap failed";
    base_ = static_cast<UINT8*>(map);
    if (mprotect(base_ + page_, page_, PROT_NONE) != 0) ADD_FAILURE() << "mprotect failed";
    std::memset(base_ + page_ - 8, 0x42, 8);
  }
  ~GuardedBytes() { munmap(base_, 2 * page_); }
  // The destructor unmaps the pages, so a copy would unmap them a second time.
  GuardedBytes(const GuardedBytes&) = delete;
  GuardedBytes& operator=(const GuardedBytes&) = delete;
  const UINT8* Data() const { return base_ + page_ - 8; }

 private:
  size_t page_ = 0;
  UINT8* base_ = nullptr;
};

// A DataSize beyond what the caller's buffer holds is answered from the limits alone: no byte
// of the buffer is read (the buffer here holds 8 bytes and then a guard page).
TEST_F(Variables, ADataSizeBeyondTheLimitsIsRefusedBeforeTheBufferIsRead) {
  constexpr UINTN k128K = 128 * 1024;
  const UINT32 append = kNvBsRt | EFI_VARIABLE_APPEND_WRITE;
  struct Case {
    const char* what;
    VariableLimits limits;
    size_t existingBytes;  // of "Big" before the call; 0 for none
    UINT32 attributes;
    UINTN dataSize;
    EFI_STATUS expected;
  };
  // The all-ones size would wrap to a small number if the name's bytes were added before
  // comparing. In the growing append, 8 KiB alone is acceptable but 60 + 8 = 68 KiB is not. The
  // storage cases raise the variable maximum to 256 KiB, so that 128 KiB passes it and fails on
  // the 100 KiB of storage instead.
  const Case cases[] = {
      {"over the maximum variable size", {}, 0, kNvBsRt, k128K, EFI_INVALID_PARAMETER},
      {"over it, volatile", {}, 0, kBsRt, k128K, EFI_INVALID_PARAMETER},
      {"over it, rewriting", {}, 16, kNvBsRt, k128K, EFI_INVALID_PARAMETER},
      {"over it, appending", {}, 16, append, k128K, EFI_INVALID_PARAMETER},
      {"a size that overflows any sum", {}, 0, kNvBsRt, ~UINTN{0}, EFI_INVALID_PARAMETER},
      {"an append that grows past the maximum", {}, 60 * 1024, append, 8 * 1024, EFI_OUT_OF_RESOURCES},
      {"more than the storage holds",
       {.nonVolatileStorageBytes = 100 * 1024, .maximumVariableBytes = 256 * 1024}, 0, kNvBsRt, k128K,
       EFI_OUT_OF_RESOURCES},
      {"more than the volatile storage holds",
       {.volatileStorageBytes = 100 * 1024, .maximumVariableBytes = 256 * 1024}, 0, kBsRt, k128K,
       EFI_OUT_OF_RESOURCES},
  };
  const GuardedBytes guarded;
  EFI_GUID guid = kVendor;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VariableStore nv;
    VariableServices services(nv, &log_, c.limits);
    Boot boot{};
    boot.variables = &services;
    // While this scope lives, calls through rt_ reach the services of this case and not those of
    // the fixture.
    ActiveBootScope scope(boot);
    const Bytes existing(c.existingBytes, 0x11);
    // The earlier value is written without the append bit, which is never stored, so that the
    // attributes of the tested call match it.
    const UINT32 base = c.attributes & ~EFI_VARIABLE_APPEND_WRITE;
    if (!existing.empty())
      ASSERT_EQ(rt_.SetVariable(const_cast<CHAR16*>(u"Big"), &guid, base, existing.size(),
                                const_cast<UINT8*>(existing.data())),
                EFI_SUCCESS);
    // The stated size is far beyond the 8 readable bytes. Copying the data before checking the
    // limits would run into the guard page and crash the test.
    EXPECT_EQ(rt_.SetVariable(const_cast<CHAR16*>(u"Big"), &guid, c.attributes, c.dataSize,
                              const_cast<UINT8*>(guarded.Data())),
              c.expected);
    // A refused call must leave the earlier value unchanged, or no variable at all if there was
    // none.
    const VariableValue* big = services.Find(kVendor, u"Big");
    if (existing.empty()) {
      EXPECT_EQ(big, nullptr);
    } else {
      ASSERT_NE(big, nullptr);
      EXPECT_EQ(big->data, existing);
    }
  }
}

TEST_F(Variables, ANonVolatileWriteReportsSuccessOnlyOnceCommitted) {
  ASSERT_EQ(Set(u"Setup", kNvBsRt, {1}), EFI_SUCCESS);
  ASSERT_EQ(Set(u"Other", kNvBsRt, {2}), EFI_SUCCESS);
  std::vector<std::pair<std::u16string, bool>> commits;  // name, erased
  EFI_STATUS answer = EFI_SUCCESS;
  bool throws = false;
  // The hook captures answer and throws by reference, so the loops below change its behavior
  // without installing it again. A null value means the variable is being erased. The two writes
  // above came before the hook and are not in the list.
  nv_.SetCommitHook([&](const VariableStore&, const VariableKey& key, const VariableValue* value) {
    if (throws) throw std::runtime_error("flash worn out");
    commits.emplace_back(key.name, value == nullptr);
    return answer;
  });
  ASSERT_EQ(Set(u"Setup", kNvBsRt, {3}), EFI_SUCCESS);
  ASSERT_EQ(Set(u"Scratch", kBsRt, {4}), EFI_SUCCESS);  // volatile: nothing to commit
  ASSERT_EQ(Set(u"Other", 0, {}), EFI_SUCCESS);
  EXPECT_EQ(commits, (std::vector<std::pair<std::u16string, bool>>{{u"Setup", false}, {u"Other", true}}));

  // A commit that fails (or throws) fails the write, which then changed nothing.
  struct Write {
    const char* what;
    std::u16string name;
    UINT32 attributes;
    Bytes data;
  };
  // Rewrite, append, create and delete each have to leave the store as it was. Setup must still
  // read 3, and Fresh must not appear.
  const Write writes[] = {
      {"rewrite", u"Setup", kNvBsRt, {5}},
      {"append", u"Setup", kNvBsRt | EFI_VARIABLE_APPEND_WRITE, {6}},
      {"create", u"Fresh", kNvBsRt, {7}},
      {"delete", u"Setup", 0, {}},
  };
  for (bool throwing : {false, true}) {
    for (const Write& w : writes) {
      SCOPED_TRACE(std::string(w.what) + (throwing ? ", throwing" : ", failing"));
      answer = EFI_OUT_OF_RESOURCES;
      throws = throwing;
      // Exactly one record is expected per failed write. The reads between the two counts must
      // therefore add none.
      const size_t records = log_.Entries().size();
      // The caller sees EFI_DEVICE_ERROR whatever the hook did: its own EFI_OUT_OF_RESOURCES is
      // not passed on, and an exception does not leave the call.
      EXPECT_EQ(Set(w.name, w.attributes, w.data), EFI_DEVICE_ERROR);
      EXPECT_EQ(Get(u"Setup").data, Bytes{3});
      EXPECT_EQ(Get(u"Fresh").status, EFI_NOT_FOUND);
      ASSERT_EQ(log_.Entries().size(), records + 1);
      const LogEntry& record = log_.Entries().back();
      // An exception is logged as a fault inside the simulator with its message, whereas a failing
      // status gives an ordinary variable record.
      if (throwing) {
        EXPECT_EQ(record.category, log_category::kMisuse);
        EXPECT_EQ(record.text, "SetVariable failed inside the simulator: flash worn out");
      } else {
        EXPECT_EQ(record.category, log_category::kVariable);
        EXPECT_TRUE(record.text.ends_with("failed: EFI_DEVICE_ERROR")) << record.text;
      }
    }
  }
}

TEST_F(Variables, NonVolatileStorageFillsUp) {
  VariableStore small;
  // Called directly and not through rt_, so no active boot is needed for these services. The log
  // may be null.
  VariableServices limited(small, nullptr, VariableLimits{.nonVolatileStorageBytes = 100});
  const CHAR16 name[] = u"Fill";  // 10 bytes with the terminator
  EFI_GUID guid = kVendor;
  // 10 bytes of name and 90 of data fill the 100 exactly, so reaching the limit is still allowed.
  Bytes data(90, 0);
  EXPECT_EQ(limited.SetVariable(name, &guid, kNvBsRt, data.size(), data.data()), EFI_SUCCESS);
  // X would take 4 bytes of name and 1 of data, and nothing is left.
  EXPECT_EQ(limited.SetVariable(u"X", &guid, kNvBsRt, 1, data.data()), EFI_OUT_OF_RESOURCES);
  // Rewriting in place counts the old size as freed.
  EXPECT_EQ(limited.SetVariable(name, &guid, kNvBsRt, data.size(), data.data()), EFI_SUCCESS);
}

}  // namespace
}  // namespace sim
