// Fuzz harness: the crypto service's Pkcs7Query on arbitrary signatures and signature-list
// entries. An input is a 2-byte little-endian entry length, that many bytes of entry data (cut
// short by the input's end), and the signature: the rest. Every query is asked, as a driver
// asks them, and must answer without a crash; afterwards the service holds nothing and the pool
// keeps nothing, and a failed dbt query leaves the caller's size word as it was.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sim/crypto/crypto_service.h"
#include "sim/services/pool.h"

namespace {

void Check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "crypto service fault: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t entrySize = std::min<size_t>(data[0] | (size_t{data[1]} << 8), size - 2);
  const uint8_t* entry = data + 2;
  const uint8_t* signature = entry + entrySize;
  const size_t signatureSize = size - 2 - entrySize;

  sim::Pool pool;
  sim::CryptoService service(nullptr, &pool);
  CryptoServiceProtocol* crypto = service.Interface();
  const auto ask = [&](UINT8 code, UINT32 queryClass, bool withEntry, void** buffer, UINTN* word) {
    return crypto->Pkcs7Query(crypto, signature, signatureSize, withEntry ? entry : nullptr, withEntry ? entrySize : 0,
                              buffer, word, code, queryClass);
  };

  UINT8 algorithm = 0xFF;
  void* buffer = &algorithm;
  UINTN word = 0;
  if (!EFI_ERROR(ask(Pkcs7QueryDigestAlgorithm, Pkcs7QueryClassDigestAlgorithm, false, &buffer, &word)))
    Check(algorithm <= 3, "a digest algorithm beyond SHA-512");

  UINT8 digest[CryptoDigestBufferSize] = {};
  for (UINT8 code : {Pkcs7QueryDbxEntry, Pkcs7QueryDbEntry, Pkcs7QueryDbtEntry}) {
    buffer = digest;
    word = 32;
    const EFI_STATUS status = ask(code, Pkcs7QueryClassEntry, true, &buffer, &word);
    if (EFI_ERROR(status)) Check(word == 32, "a failed query changed the size word");
    Check(buffer == digest, "a query changed the digest pointer");
  }
  for (UINT8 code : {Pkcs7QueryFailedCertificates, Pkcs7QueryPassedCertificates}) {
    buffer = nullptr;
    word = 0;
    if (EFI_ERROR(ask(code, Pkcs7QueryClassEntry, false, &buffer, &word))) {
      Check(buffer == nullptr && word == 0, "a failed set query returned a set");
      continue;
    }
    const auto* set = static_cast<const UINT8*>(buffer);
    Check(word == 1 + set[0] * sizeof(CertificateSetRecord) && set[0] > 0, "a set of the wrong size");
    for (UINT8 i = 0; i < set[0]; ++i) {
      CertificateSetRecord record;
      std::memcpy(&record, set + 1 + i * sizeof record, sizeof record);
      volatile UINT8 last = reinterpret_cast<const UINT8*>(record.Address)[record.Length - 1];  // must be readable
      (void)last;
    }
    Check(pool.FreePool(buffer) == EFI_SUCCESS, "a set not from the pool");
  }
  const EFI_STATUS end = ask(Pkcs7QueryEndSignature, Pkcs7QueryClassEndSignature, false, nullptr, nullptr);
  Check(end == (signatureSize == 0 ? EFI_INVALID_PARAMETER : EFI_SUCCESS), "the end of a signature failed");
  Check(service.HeldSignatures() == 0, "a signature held after its end");
  Check(pool.Outstanding().empty(), "pool memory kept");
  return 0;
}
