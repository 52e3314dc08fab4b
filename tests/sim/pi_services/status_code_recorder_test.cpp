/*
 * Sends reports through the status code protocol and checks both the recorder's copies and the
 * lines in the boot log. The protocol's function has no recorder argument, so the fixture makes a
 * boot active that points to the recorder, and a test can cut the link by clearing that pointer.
 * Reports are kept in call order, each with its optional caller and data.
 */
#include "sim/pi_services/status_code_recorder.h"

#include <gtest/gtest.h>

#include "uefi/guids.h"

#include <cstring>

#include "sim/core/boot.h"
#include "sim/core/boot_log.h"

namespace sim {
namespace {

constexpr EFI_GUID kCaller = {0xF80697E9, 0x7FD6, 0x4665, {0x86, 0x46, 0x88, 0xE3, 0x3E, 0xF7, 0x1D, 0xFC}};

class StatusCodes : public testing::Test {
 protected:
  StatusCodes() : recorder_(&log_) {
    boot_.log = &log_;
    boot_.statusCodes = &recorder_;
  }
  BootLog log_;
  StatusCodeRecorder recorder_;
  Boot boot_;
  ActiveBootScope scope_{boot_};
};

TEST_F(StatusCodes, EveryReportIsRecordedAndLogged) {
  EFI_STATUS_CODE_PROTOCOL* protocol = recorder_.Interface();
  EXPECT_EQ(protocol->ReportStatusCode(EFI_ERROR_CODE | EFI_ERROR_UNRECOVERED,
                                       EFI_SOFTWARE_DXE_BS_DRIVER | EFI_SW_EC_ILLEGAL_SOFTWARE_STATE, 0, &kCaller,
                                       nullptr),
            EFI_SUCCESS);

  // The payload has to follow the header directly, because a reader finds it HeaderSize bytes from
  // the start. A byte array needs no alignment, so no gap arises.
  struct {
    EFI_STATUS_CODE_DATA header;
    UINT8 payload[3];
  } data{};
  data.header.HeaderSize = sizeof(EFI_STATUS_CODE_DATA);
  // Size counts the payload alone; the header is covered by HeaderSize.
  data.header.Size = 3;
  data.header.Type = kCaller;
  std::memcpy(data.payload, "\x01\x02\x03", 3);
  EXPECT_EQ(protocol->ReportStatusCode(EFI_PROGRESS_CODE, 0x1234, 7, nullptr, &data.header), EFI_SUCCESS);

  ASSERT_EQ(recorder_.Records().size(), 2u);
  const StatusCodeRecord& first = recorder_.Records()[0];
  // The severity 0x90000000 combined with the error code type 2.
  EXPECT_EQ(first.type, 0x90000002u);
  // The DXE boot service driver subclass 0x03050000 combined with operation 7.
  EXPECT_EQ(first.value, 0x03050007u);
  EXPECT_EQ(first.instance, 0u);
  EXPECT_TRUE(first.hasCallerId);
  EXPECT_TRUE(GuidEquals(first.callerId, kCaller));
  EXPECT_TRUE(first.data.empty());
  const StatusCodeRecord& second = recorder_.Records()[1];
  EXPECT_EQ(second.instance, 7u);
  EXPECT_FALSE(second.hasCallerId);
  // The header is stored in front of its payload: 20 + 3 = 23 bytes.
  ASSERT_EQ(second.data.size(), sizeof(EFI_STATUS_CODE_DATA) + 3);
  EXPECT_EQ(second.data.back(), 3);

  const auto entries = log_.Entries(log_category::kStatusCode);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].text,
            "type 0x90000002 value 0x03050007 instance 0 caller F80697E9-7FD6-4665-8646-88E33EF71DFC");
}

TEST_F(StatusCodes, MalformedDataRecordIsRefusedButTheReportKept) {
  EFI_STATUS_CODE_DATA header{};
  header.HeaderSize = 4;  // shorter than the header itself
  EXPECT_EQ(recorder_.Interface()->ReportStatusCode(EFI_ERROR_CODE, 1, 0, nullptr, &header), EFI_INVALID_PARAMETER);
  ASSERT_EQ(recorder_.Records().size(), 1u);
  // Only the data is dropped; the type and value do not depend on it and stay on record.
  EXPECT_EQ(recorder_.Records()[0].value, 1u);
  EXPECT_TRUE(recorder_.Records()[0].data.empty());
}

TEST_F(StatusCodes, ReportWithoutARecorderInTheBootIsUnsupported) {
  // The recorder itself still exists, so the refusal comes from the lookup through the active
  // boot.
  boot_.statusCodes = nullptr;
  EXPECT_EQ(recorder_.Interface()->ReportStatusCode(EFI_ERROR_CODE, 1, 0, nullptr, nullptr), EFI_UNSUPPORTED);
  EXPECT_TRUE(recorder_.Records().empty());
}

}  // namespace
}  // namespace sim
