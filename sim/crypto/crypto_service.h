// CryptoServiceProtocol on OpenSSL 3: the PKCS#7 and hash work of Secure Boot verification.
// - HashRegions hashes the regions in array order as one stream, in place (SHA-1/256/384/512).
// - Pkcs7Query answers questions about one Authenticode signature of an image: its digest
//   algorithm, whether a db entry trusts it for the image's digest, whether a dbx entry forbids
//   it, whether a dbt entry trusts its time-stamp (and when it was made), and its certificate
//   sets. A signature is parsed at its first query and held until its end-of-signature call,
//   which also releases the certificates its sets point at.
// Every Pkcs7Query call is kept as a CryptoQueryRecord and logged as "crypto". Malformed input
// (a signature, a certificate, an entry) answers EFI_INVALID_PARAMETER; "no" answers are
// EFI_SECURITY_VIOLATION (db, dbt: not trusted) or EFI_NOT_FOUND (dbx: not forbidden; no
// time-stamp; an empty certificate set).
#pragma once
#include <array>
#include <memory>
#include <span>
#include <vector>

#include "sim/crypto/crypto_query_record.h"
#include "sim/crypto/openssl_handles.h"
#include "uefi/protocols/crypto_service.h"

namespace sim {

class BootLog;
class Pool;

namespace crypto {
class AuthenticodeSignature;
class X509Certificate;
struct QueryAnswer;
}  // namespace crypto

class CryptoService {
 public:
  // Records go to `log` (not owned; null for none); certificate sets are allocated from `pool`
  // (not owned; without one, set queries answer EFI_OUT_OF_RESOURCES).
  explicit CryptoService(BootLog* log = nullptr, Pool* pool = nullptr);
  ~CryptoService();
  CryptoService(const CryptoService&) = delete;
  CryptoService& operator=(const CryptoService&) = delete;

  // Install this under CryptoServiceProtocolGuid; its entries reach this object.
  CryptoServiceProtocol* Interface() { return &instance_.protocol; }

  EFI_STATUS HashRegions(const EFI_GUID* algorithm, UINTN regionCount, const void* const* regionStarts,
                         const UINTN* regionSizes, UINT8* digest);
  EFI_STATUS Pkcs7Query(const void* signedData, UINTN signedDataSize, const void* entryData, UINTN entryDataSize,
                        void** buffer, UINTN* size, UINT8 code, UINT32 queryClass);

  std::span<const CryptoQueryRecord> Records() const { return records_; }
  // Signatures taken up and not yet let go.
  size_t HeldSignatures() const { return held_.size(); }

 private:
  // The protocol as the images see it, with the way back to its service.
  struct Instance {
    CryptoServiceProtocol protocol;
    UINT64 signature;
    CryptoService* owner;
  };
  struct HeldSignature;

  static CryptoService* FromInterface(CryptoServiceProtocol* interface);
  static EFI_STATUS EFIAPI Pkcs7QueryEntry(CryptoServiceProtocol* This, const void* SignedData, UINTN SignedDataSize,
                                           const void* EntryData, UINTN EntryDataSize, void** Buffer, UINTN* Size,
                                           UINT8 QueryCode, UINT32 QueryClass);
  static EFI_STATUS EFIAPI HashRegionsEntry(CryptoServiceProtocol* This, const EFI_GUID* HashAlgorithm,
                                            UINTN RegionCount, const void* const* RegionStarts,
                                            const UINTN* RegionSizes, UINT8* Digest);

  crypto::QueryAnswer Answer(CryptoQueryRecord& record, std::span<const UINT8> signedData,
                             std::span<const UINT8> entryData, void** buffer, UINTN* size);
  crypto::QueryAnswer Release(CryptoQueryRecord& record, std::span<const UINT8> signedData);
  HeldSignature& Hold(std::span<const UINT8> signedData);
  crypto::QueryAnswer CertificateSet(std::span<const crypto::X509Certificate* const> certificates, void** buffer,
                                     UINTN* size);
  void Keep(CryptoQueryRecord record);
  void LogHashFailure(EFI_STATUS status, const char* why) const;

  Instance instance_;
  BootLog* log_;
  Pool* pool_;
  std::array<crypto::EvpMdPtr, 4> digests_;  // by algorithm index, fetched once
  crypto::EvpMdCtxPtr hashContext_;
  std::vector<std::unique_ptr<HeldSignature>> held_;
  UINT64 nextSignature_ = 1;
  std::vector<CryptoQueryRecord> records_;
};

}  // namespace sim
