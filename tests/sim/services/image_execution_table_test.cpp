// The Image Execution Information Table read back within its bounds, and its records shown in
// the log as the table is published: each record once, only from the boot's pool memory.
#include <cstring>
#include <memory>

#include "services_fixture.h"
#include "sim/services/image_execution_table.h"
#include "uefi/image_execution_info.h"
#include "uefi/signature_list.h"

namespace {

using Bytes = std::vector<UINT8>;

void Append(Bytes& out, const void* data, size_t size) {
  const auto* p = static_cast<const UINT8*>(data);
  out.insert(out.end(), p, p + size);
}
void Append32(Bytes& out, UINT32 value) { Append(out, &value, 4); }

// PciRoot(0x0)/Pci(0x1C,0x0)/Offset(0x0,0xFFFF), end node included.
const Bytes kPath = {0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x03, 0x0A, 0, 0, 0,    0,    0x01, 0x01, 0x06, 0x00,
                     0x00, 0x1C, 0x04, 0x08, 0x18, 0x00, 0,    0,    0, 0, 0,    0,    0,    0,    0,    0,
                     0,    0,    0xFF, 0xFF, 0,    0,    0,    0,    0, 0, 0x7F, 0xFF, 0x04, 0x00};

// One record: action, name, path and, when `digest` is not empty, a one-entry SHA-256 list.
Bytes Record(UINT32 action, std::u16string_view name, const Bytes& digest) {
  Bytes body;
  Append(body, name.data(), name.size() * 2);
  body.insert(body.end(), {0, 0});
  body.insert(body.end(), kPath.begin(), kPath.end());
  if (!digest.empty()) {
    Append(body, &EFI_CERT_SHA256_GUID, 16);
    Append32(body, static_cast<UINT32>(28 + 16 + digest.size()));
    Append32(body, 0);
    Append32(body, static_cast<UINT32>(16 + digest.size()));
    body.insert(body.end(), 16, 0);  // the owner
    body.insert(body.end(), digest.begin(), digest.end());
  }
  Bytes record;
  Append32(record, action);
  Append32(record, static_cast<UINT32>(8 + body.size()));
  record.insert(record.end(), body.begin(), body.end());
  return record;
}

Bytes Table(std::initializer_list<Bytes> records) {
  Bytes table;
  const UINT64 count = records.size();
  Append(table, &count, 8);
  for (const Bytes& r : records) table.insert(table.end(), r.begin(), r.end());
  return table;
}

const Bytes kDigest(32, 0xD1);
std::string DigestHex() {
  std::string hex;
  for (size_t i = 0; i < kDigest.size(); ++i) hex += "d1";
  return hex;
}

// The bytes in a block of exactly their size, so that reading past them is caught.
std::vector<sim::ImageExecutionRecord> ReadExactly(const Bytes& bytes, size_t size) {
  auto block = std::make_unique<UINT8[]>(size);
  std::memcpy(block.get(), bytes.data(), size);
  return sim::ReadImageExecutionTable({block.get(), size});
}

TEST(ImageExecutionTable, ReadsEachRecordWithItsSignatureAndStopsAtTheFirstThatDoesNotFit) {
  const Bytes first = Record(EFI_IMAGE_EXECUTION_AUTH_SIG_FOUND, u"CardRom", kDigest);
  const Bytes second = Record(EFI_IMAGE_EXECUTION_POLICY_FAILED | EFI_IMAGE_EXECUTION_INITIALIZED, u"", {});
  const Bytes table = Table({first, second});
  const auto records = ReadExactly(table, table.size());
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].action, EFI_IMAGE_EXECUTION_AUTH_SIG_FOUND);
  EXPECT_EQ(records[0].name, u"CardRom");
  EXPECT_EQ(records[0].devicePath, kPath);
  ASSERT_TRUE(records[0].signatureType.has_value());
  EXPECT_TRUE(GuidEquals(*records[0].signatureType, EFI_CERT_SHA256_GUID));
  EXPECT_EQ(records[0].signatureData, kDigest);
  EXPECT_EQ(records[1].name, u"");
  EXPECT_FALSE(records[1].signatureType.has_value());
  // Cut anywhere, the table gives the records that lie wholly before the cut.
  for (size_t size = 0; size < table.size(); ++size) {
    SCOPED_TRACE(size);
    EXPECT_EQ(ReadExactly(table, size).size(), size < 8 + first.size() ? 0u : 1u);
  }
}

TEST(ImageExecutionTable, AMalformedRecordEndsTheReading) {
  struct Case {
    const char* what;
    size_t offset;  // within the record
    std::vector<UINT8> bytes;
  };
  const Bytes record = Record(EFI_IMAGE_EXECUTION_AUTH_SIG_FAILED, u"A", kDigest);
  const size_t path = 8 + 4;  // after the header and the name "A" with its terminator
  const Case cases[] = {
      {"InfoSize below its header", 4, {7, 0, 0, 0}},
      {"InfoSize beyond the table", 4, {0xFF, 0xFF, 0, 0}},
      {"a node shorter than its header", path + 2, {3, 0}},
      {"a node running past the record", path + 2, {0xF0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes table = Table({record, record});
    std::copy(c.bytes.begin(), c.bytes.end(), table.begin() + 8 + c.offset);
    EXPECT_TRUE(ReadExactly(table, table.size()).empty());
  }
  // A name without its terminator within the record, and a list whose entry runs past it.
  Bytes unterminated;
  Append32(unterminated, 1);
  Append32(unterminated, 8 + 4);
  unterminated.insert(unterminated.end(), {'A', 0, 'B', 0});
  EXPECT_TRUE(ReadExactly(Table({unterminated}), 8 + unterminated.size()).empty());
  Bytes longEntry = Record(EFI_IMAGE_EXECUTION_AUTH_SIG_FAILED, u"A", kDigest);
  const UINT32 tooLong = 16 + 33;
  std::memcpy(longEntry.data() + path + kPath.size() + 24, &tooLong, 4);  // SignatureSize
  const auto records = ReadExactly(Table({longEntry}), 8 + longEntry.size());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(records[0].signatureType.has_value());
  EXPECT_TRUE(records[0].signatureData.empty());
}

TEST(ImageExecutionTable, ActionsAreNamedWithTheInitializedBit) {
  EXPECT_EQ(sim::ImageExecutionActionName(4), "EFI_IMAGE_EXECUTION_AUTH_SIG_FOUND");
  EXPECT_EQ(sim::ImageExecutionActionName(13), "EFI_IMAGE_EXECUTION_POLICY_FAILED | EFI_IMAGE_EXECUTION_INITIALIZED");
  EXPECT_EQ(sim::ImageExecutionActionName(6), "0x6");
  EXPECT_EQ(sim::ImageExecutionActionName(0x18), "0x18");
}

using ImageExecutionTableLogTest = ServicesTest;

// Published in pool memory: each new record is logged once, as the table grows.
TEST_F(ImageExecutionTableLogTest, EachRecordIsLoggedOnceAsTheTableGrows) {
  EFI_GUID guid = EFI_IMAGE_SECURITY_DATABASE_GUID;
  const Bytes first = Record(EFI_IMAGE_EXECUTION_AUTH_SIG_FOUND, u"CardRom", kDigest);
  const Bytes second = Record(EFI_IMAGE_EXECUTION_POLICY_FAILED | EFI_IMAGE_EXECUTION_INITIALIZED, u"", {});
  for (const Bytes& table : {Table({first}), Table({first, second})}) {
    void* block = nullptr;
    ASSERT_EQ(bs->AllocatePool(EfiRuntimeServicesData, table.size(), &block), EFI_SUCCESS);
    std::memcpy(block, table.data(), table.size());
    ASSERT_EQ(bs->InstallConfigurationTable(&guid, block), EFI_SUCCESS);
  }
  EXPECT_EQ(LogTexts(sim::log_category::kExecutionTable),
            (std::vector<std::string>{
                "record 1: EFI_IMAGE_EXECUTION_AUTH_SIG_FOUND for CardRom, EFI_CERT_SHA256_GUID " + DigestHex(),
                "record 2: EFI_IMAGE_EXECUTION_POLICY_FAILED | EFI_IMAGE_EXECUTION_INITIALIZED for "
                "PciRoot(0x0)/Pci(0x1C,0x0)/Offset(0x0,0xFFFF), no signature"}));
  const auto entries = log.Entries(sim::log_category::kExecutionTable);
  ASSERT_EQ(entries.size(), 2u);
  const auto field = [&](const sim::LogEntry& e, std::string_view key) -> std::string {
    for (const sim::LogField& f : e.fields)
      if (f.key == key) return std::holds_alternative<std::string>(f.value) ? std::get<std::string>(f.value) : "?";
    return "";
  };
  EXPECT_EQ(field(entries[0], "signatureType"), "C1C41626-504C-4092-ACA9-41F936934328");
  EXPECT_EQ(field(entries[0], "path"), "PciRoot(0x0)/Pci(0x1C,0x0)/Offset(0x0,0xFFFF)");
  EXPECT_EQ(field(entries[1], "signatureType"), "");
}

// A table outside the boot's pool has no known bounds: it is not read.
TEST_F(ImageExecutionTableLogTest, ATableOutsideThePoolIsNotRead) {
  EFI_GUID guid = EFI_IMAGE_SECURITY_DATABASE_GUID;
  Bytes table = Table({Record(EFI_IMAGE_EXECUTION_AUTH_SIG_FAILED, u"A", kDigest)});
  ASSERT_EQ(bs->InstallConfigurationTable(&guid, table.data()), EFI_SUCCESS);
  EXPECT_TRUE(LogTexts(sim::log_category::kExecutionTable).empty());
}

}  // namespace
