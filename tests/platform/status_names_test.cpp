// The status name table against the standard's list of codes: logs and tools name every status
// a driver can return, so a code missing from the table would print as a bare number.
#include "uefi/status_names.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// Error codes the standard leaves unassigned inside its range.
constexpr UINTN kUnassignedErrors[] = {29, 30};
constexpr UINTN kLastError = 35;   // EFI_HTTP_ERROR
constexpr UINTN kLastWarning = 7;  // EFI_WARN_RESET_REQUIRED

bool Unassigned(UINTN code) {
  for (UINTN c : kUnassignedErrors)
    if (c == code) return true;
  return false;
}

TEST(StatusNamesTest, TableHoldsEveryStandardCodeOnceInValueOrder) {
  std::set<std::string> names;
  std::set<EFI_STATUS> values;
  UINTN expectedWarning = 0;  // EFI_SUCCESS first, then the warnings
  UINTN expectedError = 1;
  for (const EfiStatusName& entry : kEfiStatusNames) {
    SCOPED_TRACE(entry.Name);
    EXPECT_TRUE(names.insert(entry.Name).second) << "name twice";
    EXPECT_TRUE(values.insert(entry.Status).second) << "value twice";
    EXPECT_EQ(EfiStatusToName(entry.Status), std::string(entry.Name));
    const std::string name = entry.Name;
    if (EFI_ERROR(entry.Status)) {
      EXPECT_GT(expectedWarning, kLastWarning) << "an error before the last warning";
      while (Unassigned(expectedError)) ++expectedError;
      EXPECT_EQ(entry.Status & ~EFI_ERROR_BIT, expectedError);
      ++expectedError;
      EXPECT_EQ(name.find("EFI_WARN_"), std::string::npos);
    } else {
      EXPECT_EQ(entry.Status, expectedWarning);
      ++expectedWarning;
      EXPECT_EQ(name.rfind(entry.Status == EFI_SUCCESS ? "EFI_SUCCESS" : "EFI_WARN_", 0), 0u);
    }
  }
  EXPECT_EQ(expectedWarning, kLastWarning + 1) << "warnings missing at the end";
  EXPECT_EQ(expectedError, kLastError + 1) << "errors missing at the end";
}

TEST(StatusNamesTest, LatestCodesAreNamedAndOthersAreNot) {
  struct Case {
    EFI_STATUS status;
    const char* name;  // null: no name
  };
  const Case cases[] = {
      {EFI_WARN_FILE_SYSTEM, "EFI_WARN_FILE_SYSTEM"},
      {EFI_WARN_RESET_REQUIRED, "EFI_WARN_RESET_REQUIRED"},
      {EfiErrorCode(33), "EFI_COMPROMISED_DATA"},
      {EfiErrorCode(34), "EFI_IP_ADDRESS_CONFLICT"},
      {EfiErrorCode(35), "EFI_HTTP_ERROR"},
      {EfiErrorCode(29), nullptr},
      {EfiErrorCode(30), nullptr},
      {EfiErrorCode(36), nullptr},
      {kLastWarning + 1, nullptr},
      {EFI_ERROR_BIT, nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.status);
    const char* name = EfiStatusToName(k.status);
    if (k.name == nullptr) {
      EXPECT_EQ(name, nullptr);
    } else {
      ASSERT_NE(name, nullptr);
      EXPECT_STREQ(name, k.name);
    }
  }
}

}  // namespace
