#include <gtest/gtest.h>

#include <set>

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
  ASSERT_EQ(Set(u"Setup", kNvBsRt, Bytes(2996, 0x5A)), EFI_SUCCESS);
  EFI_GUID guid = kVendor;
  UINT32 attributes = 0;
  UINTN size = 0;
  EXPECT_EQ(rt_.GetVariable(const_cast<CHAR16*>(u"Setup"), &guid, &attributes, &size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 2996u);
  EXPECT_EQ(attributes, kNvBsRt);
  Bytes buffer(2995, 0);
  size = buffer.size();
  EXPECT_EQ(rt_.GetVariable(const_cast<CHAR16*>(u"Setup"), &guid, nullptr, &size, buffer.data()),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 2996u);
  EXPECT_EQ(buffer[0], 0);  // nothing copied
  buffer.resize(4000);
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
  EXPECT_EQ(rt_.GetVariable(present, &guid, nullptr, &size, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(rt_.GetVariable(const_cast<CHAR16*>(u"Absent"), &guid, nullptr, &size, data), EFI_NOT_FOUND);
  EXPECT_EQ(rt_.GetVariable(present, &other, nullptr, &size, data), EFI_NOT_FOUND);  // the GUID is part of the name
  EXPECT_EQ(rt_.GetVariable(const_cast<CHAR16*>(u""), &guid, nullptr, &size, data), EFI_NOT_FOUND);
}

TEST_F(Variables, DeletionBySizeZeroOrAttributesZero) {
  ASSERT_EQ(Set(u"A", kNvBsRt, {1}), EFI_SUCCESS);
  ASSERT_EQ(Set(u"B", kBsRt, {2}), EFI_SUCCESS);
  EXPECT_EQ(Set(u"A", kNvBsRt, {}), EFI_SUCCESS);
  EXPECT_EQ(Set(u"B", 0, {7, 7}), EFI_SUCCESS);
  EXPECT_EQ(Get(u"A").status, EFI_NOT_FOUND);
  EXPECT_EQ(Get(u"B").status, EFI_NOT_FOUND);
  EXPECT_EQ(nv_.Find(kVendor, u"A"), nullptr);
  EXPECT_EQ(Set(u"A", kNvBsRt, {}), EFI_NOT_FOUND);
  EXPECT_EQ(Set(u"A", 0, {}), EFI_NOT_FOUND);
}

TEST_F(Variables, RewriteWithOtherAttributesFailsAndChangesNothing) {
  ASSERT_EQ(Set(u"Setup", kNvBsRt, {1, 2}), EFI_SUCCESS);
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
  EXPECT_EQ(Set(u"db", kBsRt | EFI_VARIABLE_APPEND_WRITE, {4}), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Set(u"Never", kBsRt | EFI_VARIABLE_APPEND_WRITE, {}), EFI_SUCCESS);
  EXPECT_EQ(Get(u"Never").status, EFI_NOT_FOUND);
}

TEST_F(Variables, AttributeRulesForNewVariables) {
  struct Case {
    UINT32 attributes;
    EFI_STATUS expected;
  };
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
  std::vector<CHAR16> unterminated(endless.begin(), endless.end());
  EXPECT_EQ(rt_.SetVariable(unterminated.data(), &guid, kBsRt, 1, &byte), EFI_INVALID_PARAMETER);
}

TEST_F(Variables, SecureBootStateIsPublishedReadOnly) {
  VariableSpec spec;
  spec.secureBoot = 1;
  spec.setupMode = 0;
  spec.auditMode = 0;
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
    EXPECT_EQ(Set(c.name, kNvBsRt, {5}, EFI_GLOBAL_VARIABLE), EFI_WRITE_PROTECTED);
    EXPECT_EQ(Set(c.name, 0, {}, EFI_GLOBAL_VARIABLE), EFI_WRITE_PROTECTED);
    EXPECT_EQ(Get(c.name, EFI_GLOBAL_VARIABLE).data, Bytes{c.value});
  }
  // The same names under another vendor are ordinary variables.
  EXPECT_EQ(Set(u"SecureBoot", kBsRt, {5}), EFI_SUCCESS);
}

TEST_F(Variables, SecureBootNamesAreReadOnlyEvenWhenNotPublished) {
  EXPECT_EQ(Set(u"SetupMode", kBsRt, {0}, EFI_GLOBAL_VARIABLE), EFI_WRITE_PROTECTED);
  EXPECT_EQ(Get(u"SetupMode", EFI_GLOBAL_VARIABLE).status, EFI_NOT_FOUND);
}

TEST_F(Variables, AuthenticatedVariablesCannotBeChangedOrDeleted) {
  const UINT32 timeAuth = kNvBsRt | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;
  nv_.Put(EFI_IMAGE_SECURITY_DATABASE_GUID, u"dbx", timeAuth, Bytes{1, 2, 3});
  EXPECT_EQ(Set(u"dbx", 0, {}, EFI_IMAGE_SECURITY_DATABASE_GUID), EFI_SECURITY_VIOLATION);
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
  EXPECT_EQ(Set(u"Setup", kNvBsRt, {3}), EFI_SUCCESS);  // still writable
  EXPECT_EQ(Get(u"Other").data, Bytes{2});
  EXPECT_EQ(Set(u"Other", kNvBsRt, {4}), EFI_WRITE_PROTECTED);
  EXPECT_EQ(Set(u"Other", 0, {}), EFI_WRITE_PROTECTED);
  EXPECT_EQ(Get(u"Other").data, Bytes{2});

  variables_->InjectReadFault(kVendor, u"Setup", EFI_SUCCESS);
  EXPECT_EQ(Get(u"Setup").data, Bytes{3});

  VariableSpec spec;
  spec.faults.push_back({u"Missing", kVendor, EFI_DEVICE_ERROR, EFI_SUCCESS});
  variables_->ApplyBootSpec(spec);
  EXPECT_EQ(Get(u"Missing").status, EFI_DEVICE_ERROR);
}

TEST_F(Variables, WritesAndDeletesAreLogged) {
  ASSERT_EQ(Set(u"Setup", kNvBsRt, {1, 2, 3}), EFI_SUCCESS);
  ASSERT_EQ(Set(u"Setup", 0, {}), EFI_SUCCESS);
  ASSERT_EQ(Set(u"Bad", EFI_VARIABLE_NON_VOLATILE, {1}), EFI_INVALID_PARAMETER);
  const auto entries = log_.Entries(log_category::kVariable);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].text, "set Setup EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9 attributes 0x7 size 3");
  EXPECT_EQ(entries[1].text, "delete Setup EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9");
  EXPECT_EQ(entries[2].text,
            "set Bad EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9 attributes 0x1 size 1 failed: EFI_INVALID_PARAMETER");
}

TEST_F(Variables, NextVariableNameVisitsEveryVariableOnce) {
  nv_.Put(EFI_GLOBAL_VARIABLE, u"BootOrder", kNvBsRt, Bytes{0, 0});
  ASSERT_EQ(Set(u"Setup", kNvBsRt, {1}), EFI_SUCCESS);
  ASSERT_EQ(Set(u"Volatile", kBsRt, {1}), EFI_SUCCESS);
  variables_->ApplyBootSpec(VariableSpec{});

  std::set<std::pair<std::u16string, std::string>> seen;
  std::vector<CHAR16> name(1, u'\0');
  EFI_GUID guid{};
  for (int guard = 0; guard < 100; ++guard) {
    UINTN size = name.size() * sizeof(CHAR16);
    EFI_STATUS status = rt_.GetNextVariableName(&size, name.data(), &guid);
    if (status == EFI_BUFFER_TOO_SMALL) {
      ASSERT_GT(size, name.size() * sizeof(CHAR16));
      name.resize(size / sizeof(CHAR16));
      status = rt_.GetNextVariableName(&size, name.data(), &guid);
    }
    if (status == EFI_NOT_FOUND) break;
    ASSERT_EQ(status, EFI_SUCCESS);
    const std::u16string got(name.data());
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
  size = 5 * sizeof(CHAR16);  // the terminator lies outside the stated size
  EXPECT_EQ(rt_.GetNextVariableName(&size, setup, &guid), EFI_INVALID_PARAMETER);
  size = sizeof setup;
  EXPECT_EQ(rt_.GetNextVariableName(&size, setup, &guid), EFI_NOT_FOUND);  // the last one
}

TEST_F(Variables, LimitsBoundWritesAndShowInQueryVariableInfo) {
  UINT64 maxStorage = 0, remaining = 0, maxVariable = 0;
  ASSERT_EQ(rt_.QueryVariableInfo(kNvBsRt, &maxStorage, &remaining, &maxVariable), EFI_SUCCESS);
  EXPECT_EQ(maxStorage, VariableLimits{}.nonVolatileStorageBytes);
  EXPECT_EQ(remaining, maxStorage);
  EXPECT_EQ(maxVariable, VariableLimits{}.maximumVariableBytes);

  ASSERT_EQ(Set(u"Setup", kNvBsRt, Bytes(1000, 1)), EFI_SUCCESS);
  ASSERT_EQ(rt_.QueryVariableInfo(kNvBsRt, &maxStorage, &remaining, &maxVariable), EFI_SUCCESS);
  EXPECT_EQ(remaining, maxStorage - 1000 - sizeof(u"Setup"));
  ASSERT_EQ(rt_.QueryVariableInfo(kBsRt, &maxStorage, &remaining, &maxVariable), EFI_SUCCESS);
  EXPECT_EQ(remaining, maxStorage);  // volatile storage is separate

  EXPECT_EQ(Set(u"Huge", kNvBsRt, Bytes(maxVariable, 1)), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Get(u"Huge").status, EFI_NOT_FOUND);
  EXPECT_EQ(rt_.QueryVariableInfo(EFI_VARIABLE_NON_VOLATILE, &maxStorage, &remaining, &maxVariable),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(rt_.QueryVariableInfo(kNvBsRt, nullptr, &remaining, &maxVariable), EFI_INVALID_PARAMETER);
}

TEST_F(Variables, NonVolatileStorageFillsUp) {
  VariableStore small;
  VariableServices limited(small, nullptr, VariableLimits{.nonVolatileStorageBytes = 100});
  const CHAR16 name[] = u"Fill";  // 10 bytes with the terminator
  EFI_GUID guid = kVendor;
  Bytes data(90, 0);
  EXPECT_EQ(limited.SetVariable(name, &guid, kNvBsRt, data.size(), data.data()), EFI_SUCCESS);
  EXPECT_EQ(limited.SetVariable(u"X", &guid, kNvBsRt, 1, data.data()), EFI_OUT_OF_RESOURCES);
  // Rewriting in place counts the old size as freed.
  EXPECT_EQ(limited.SetVariable(name, &guid, kNvBsRt, data.size(), data.data()), EFI_SUCCESS);
}

}  // namespace
}  // namespace sim
