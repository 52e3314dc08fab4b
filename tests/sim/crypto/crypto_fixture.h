// A crypto service of its own for each test, with a pool for its certificate sets, asked
// through its protocol as a driver asks it, and the signing lab's keys and signed images.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <span>
#include <vector>

#include "sim/crypto/crypto_service.h"
#include "sim/services/pool.h"
#include "tests/sim/crypto/signing_lab.h"

namespace sim::test {

class CryptoServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lab_ = SigningLab::Get();
    if (lab_ == nullptr) GTEST_SKIP() << SigningLab::Problem();
  }

  const SigningLab& Lab() const { return *lab_; }

  EFI_STATUS Query(std::span<const UINT8> signature, std::span<const UINT8> entry, void** buffer, UINTN* size,
                   UINT8 code, UINT32 queryClass) {
    CryptoServiceProtocol* crypto = service_.Interface();
    return crypto->Pkcs7Query(crypto, signature.data(), signature.size(), entry.empty() ? nullptr : entry.data(),
                              entry.size(), buffer, size, code, queryClass);
  }
  EFI_STATUS DigestAlgorithm(std::span<const UINT8> signature, UINT8& algorithm) {
    void* buffer = &algorithm;
    UINTN size = 0;
    return Query(signature, {}, &buffer, &size, Pkcs7QueryDigestAlgorithm, Pkcs7QueryClassDigestAlgorithm);
  }
  EFI_STATUS Db(std::span<const UINT8> signature, std::span<const UINT8> entry, std::span<const UINT8> digest) {
    std::memcpy(digest_, digest.data(), std::min(digest.size(), sizeof digest_));
    void* buffer = digest_;
    UINTN size = digest.size();
    return Query(signature, entry, &buffer, &size, Pkcs7QueryDbEntry, Pkcs7QueryClassEntry);
  }
  // A dbx or dbt query passes the digest buffer and its size as the driver does; a dbt answer
  // leaves the signing time in `word`.
  EFI_STATUS Dbx(std::span<const UINT8> signature, std::span<const UINT8> entry) {
    void* buffer = digest_;
    UINTN size = 32;
    return Query(signature, entry, &buffer, &size, Pkcs7QueryDbxEntry, Pkcs7QueryClassEntry);
  }
  EFI_STATUS Dbt(std::span<const UINT8> signature, std::span<const UINT8> entry, UINTN& word) {
    void* buffer = digest_;
    word = 32;
    return Query(signature, entry, &buffer, &word, Pkcs7QueryDbtEntry, Pkcs7QueryClassEntry);
  }
  // The certificates of set 17 or 18, copied out; the set's buffer is freed again.
  EFI_STATUS Set(std::span<const UINT8> signature, UINT8 code, std::vector<std::vector<UINT8>>& certificates) {
    void* buffer = nullptr;
    UINTN size = 0;
    certificates.clear();
    const EFI_STATUS status = Query(signature, {}, &buffer, &size, code, Pkcs7QueryClassEntry);
    if (EFI_ERROR(status)) {
      EXPECT_EQ(buffer, nullptr);
      EXPECT_EQ(size, 0u);
      return status;
    }
    const auto* bytes = static_cast<const UINT8*>(buffer);
    EXPECT_EQ(size, 1 + bytes[0] * sizeof(CertificateSetRecord));
    for (UINT8 i = 0; i < bytes[0]; ++i) {
      CertificateSetRecord record;
      std::memcpy(&record, bytes + 1 + i * sizeof record, sizeof record);
      const auto* der = reinterpret_cast<const UINT8*>(record.Address);
      certificates.emplace_back(der, der + record.Length);
    }
    EXPECT_EQ(pool_.FreePool(buffer), EFI_SUCCESS);
    return status;
  }
  EFI_STATUS End(std::span<const UINT8> signature) {
    return Query(signature, {}, nullptr, nullptr, Pkcs7QueryEndSignature, Pkcs7QueryClassEndSignature);
  }

  Pool pool_;
  CryptoService service_{nullptr, &pool_};
  UINT8 digest_[CryptoDigestBufferSize] = {};

 private:
  const SigningLab* lab_ = nullptr;
};

}  // namespace sim::test
