// One of the databases `dxesim verify` seeds (db, dbx or dbt): its bytes as the variable holds
// them, which input each part came from, and its entries as the driver walks them, so that a
// verdict can name the entry that decided it ("db entry 2, certificate CN=..., from ca.der").
#pragma once
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "uefi/base_types.h"

namespace dxesim {

struct DatabaseEntry {
  size_t number = 0;  // from 1, over all lists in order
  size_t offset = 0;  // of its EFI_SIGNATURE_DATA, from the start of the variable's data
  EFI_GUID type{};    // its list's SignatureType
  std::span<const UINT8> data;  // after the owner GUID
  std::string source;           // the input it came from
};

class VerifyDatabase {
 public:
  explicit VerifyDatabase(std::string name) : name_(std::move(name)) {}
  VerifyDatabase(const VerifyDatabase&) = delete;
  VerifyDatabase& operator=(const VerifyDatabase&) = delete;

  // Appends the lists of one input (a file's, or efivarfs' variable), named `source`.
  void Append(std::string source, std::span<const UINT8> lists);

  const std::string& Name() const { return name_; }
  // No input gave it: the variable does not exist.
  bool Present() const { return present_; }
  std::span<const UINT8> Bytes() const { return bytes_; }
  // The entries of its well-formed lists, up to the first list that is not (as the driver
  // stops there).
  std::vector<DatabaseEntry> Entries() const;
  // The entry whose EFI_SIGNATURE_DATA starts at `offset`.
  std::optional<DatabaseEntry> EntryAt(size_t offset) const;
  // The first entry of a list of `type` (any type when none) whose data is `data`.
  std::optional<DatabaseEntry> Find(std::span<const UINT8> data, std::optional<EFI_GUID> type = std::nullopt) const;

 private:
  struct Source {
    std::string name;
    size_t end = 0;  // where its bytes end
  };
  std::string name_;
  bool present_ = false;
  std::vector<UINT8> bytes_;
  std::vector<Source> sources_;
};

// "certificate CN=...", "certificate hash SHA-256 <hex>", "SHA-256 digest <hex>", or the list
// type's GUID with the data's size.
std::string DescribeEntry(const EFI_GUID& type, std::span<const UINT8> data);

}  // namespace dxesim
