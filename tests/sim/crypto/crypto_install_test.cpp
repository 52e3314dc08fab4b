// The crypto service in a boot: installed with the platform's own services unless the machine
// lacks it, found by LocateProtocol, its certificate sets allocated from the boot's pool and
// freed with FreePool.
#include <gtest/gtest.h>

#include "sim/core/boot_builder.h"
#include "sim/crypto/crypto_service.h"
#include "sim/services/pool.h"
#include "tests/sim/crypto/signing_lab.h"

namespace sim::test {
namespace {

// The result pointer starts null, so a failed lookup that stores nothing still returns null. The
// status comes back through the reference, so a caller has to make this call before it checks
// `status`.
CryptoServiceProtocol* Locate(AssembledBoot& boot, EFI_STATUS& status) {
  EFI_GUID guid = CryptoServiceProtocolGuid;
  void* interface = nullptr;
  status = boot.SystemTable()->BootServices->LocateProtocol(&guid, nullptr, &interface);
  return static_cast<CryptoServiceProtocol*>(interface);
}

TEST(CryptoServiceInstall, ABootHasItUnlessTheMachineLacksIt) {
  {
    AssembledBoot boot = BootBuilder().Build();
    EFI_STATUS status = EFI_SUCCESS;
    CryptoServiceProtocol* crypto = Locate(boot, status);
    ASSERT_EQ(status, EFI_SUCCESS);
    ASSERT_NE(boot.Crypto(), nullptr);
    EXPECT_EQ(crypto, boot.Crypto()->Interface());
    // HashRegions takes parallel arrays of starts and sizes. With a count of 1, the address of a
    // single variable serves as each array.
    const void* start = "abc";
    const UINTN size = 3;
    UINT8 digest[CryptoDigestBufferSize] = {};
    EXPECT_EQ(crypto->HashRegions(crypto, &EFI_HASH_ALGORITHM_SHA1_GUID, 1, &start, &size, digest), EFI_SUCCESS);
    // The SHA-1 digest of "abc" begins a9 99 3e, so the first byte is enough to tell that a real
    // hash was written over the zeroed buffer.
    EXPECT_EQ(digest[0], 0xA9);
  }
  Machine machine;
  machine.cryptoService = false;
  AssembledBoot boot = BootBuilder(machine).Build();
  EFI_STATUS status = EFI_SUCCESS;
  EXPECT_EQ(Locate(boot, status), nullptr);
  EXPECT_EQ(status, EFI_NOT_FOUND);
  EXPECT_EQ(boot.Crypto(), nullptr);
}

TEST(CryptoServiceInstall, CertificateSetsComeFromTheBootsPool) {
  const SigningLab* lab = SigningLab::Get();
  if (lab == nullptr) GTEST_SKIP() << SigningLab::Problem();
  AssembledBoot boot = BootBuilder().Build();
  EFI_STATUS status = EFI_SUCCESS;
  CryptoServiceProtocol* crypto = Locate(boot, status);
  ASSERT_NE(crypto, nullptr);
  const std::vector<UINT8> signature = lab->Signature("sbsign");
  void* buffer = nullptr;
  UINTN size = 0;
  ASSERT_EQ(crypto->Pkcs7Query(crypto, signature.data(), signature.size(), nullptr, 0, &buffer, &size,
                               Pkcs7QueryPassedCertificates, Pkcs7QueryClassEntry),
            EFI_SUCCESS);
  // The allocation is looked up while the buffer is still live, because the FreePool call below
  // gives it back.
  const Allocation* allocation = boot.GetBoot().pool->Find(buffer);
  ASSERT_NE(allocation, nullptr);
  // The size word must report the full allocated length, not just the certificate count or the
  // length of one record.
  EXPECT_EQ(allocation->size, size);
  EXPECT_EQ(allocation->type, EfiBootServicesData);
  EXPECT_EQ(boot.SystemTable()->BootServices->FreePool(buffer), EFI_SUCCESS);
  EXPECT_EQ(crypto->Pkcs7Query(crypto, signature.data(), signature.size(), nullptr, 0, nullptr, nullptr,
                               Pkcs7QueryEndSignature, Pkcs7QueryClassEndSignature),
            EFI_SUCCESS);
  EXPECT_EQ(boot.Crypto()->HeldSignatures(), 0u);
  // One record is for the certificate set and one for the end of the signature. Locating the
  // protocol and freeing the buffer add none.
  EXPECT_EQ(boot.Crypto()->Records().size(), 2u);
}

}  // namespace
}  // namespace sim::test
