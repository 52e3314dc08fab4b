// A CryptoServiceProtocol whose answers the test sets and which records every call, so that a
// test sees exactly which queries the driver made, with which code, class, entry, digest and
// size word, and which regions it hashed. Signatures and entries are named by their bytes.
// HashRegions computes real digests (OpenSSL's EVP) of the regions it is handed.
#pragma once
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/services/service_globals.h"
#include "uefi/guids.h"
#include "uefi/protocols/crypto_service.h"
#include "uefi/status.h"

namespace image_security_test {

using Bytes = std::vector<UINT8>;

inline Bytes BytesOf(std::string_view Text) { return Bytes(Text.begin(), Text.end()); }
inline std::string TextOf(const void* Data, size_t Size) {
  return Data == nullptr ? std::string() : std::string(static_cast<const char*>(Data), Size);
}

struct Pkcs7Call {
  UINT8 code = 0;
  UINT32 queryClass = 0;
  std::string signedData;
  bool entryGiven = false;  // a non-null entry pointer
  std::string entry;
  bool bufferGiven = false;        // a non-null Buffer
  const void* bufferIn = nullptr;  // *Buffer on entry
  bool sizeGiven = false;
  UINTN sizeIn = 0;  // *Size on entry
  const UINTN* sizeWord = nullptr;
  Bytes digestIn;  // codes 1, 12, 16: the *Size bytes at *Buffer on entry
};

struct HashCall {
  EFI_GUID algorithm{};
  std::vector<std::pair<size_t, size_t>> regions;  // (offset from the image's first byte, size)
};

class CryptoServiceDouble {
 public:
  CryptoServiceDouble() : instance_{{nullptr, &Pkcs7Query, &HashRegions}, this} {}
  CryptoServiceDouble(const CryptoServiceDouble&) = delete;
  CryptoServiceDouble& operator=(const CryptoServiceDouble&) = delete;

  // The interface to install.
  CryptoServiceProtocol* Interface() { return &instance_.protocol; }

  // Answers, by signature (the signed data's bytes) and entry (the entry data's bytes).
  std::map<std::string, UINT8> algorithm;                              // code 6; a signature not listed names SHA-256
  std::set<std::pair<std::string, std::string>> trusts;                // code 1
  std::set<std::pair<std::string, std::string>> forbids;               // code 12
  std::map<std::pair<std::string, std::string>, UINT64> timeStamps;    // code 16: the signing time
  std::map<std::string, std::vector<std::string>> passedCertificates;  // code 17
  std::map<std::string, std::vector<std::string>> failedCertificates;  // code 18
  // Overrides every rule above for the calls it returns a status for.
  std::function<std::optional<EFI_STATUS>(const Pkcs7Call&)> override;
  // HashRegions call number `hashFailsAt` (0: the next one) fails with this status.
  std::optional<EFI_STATUS> hashFailure;
  size_t hashFailsAt = 0;

  // The image whose regions are recorded as offsets from its first byte.
  const UINT8* image = nullptr;

  std::vector<Pkcs7Call> calls;
  std::vector<HashCall> hashes;

  std::vector<UINT8> Codes() const {
    std::vector<UINT8> codes;
    for (const Pkcs7Call& call : calls) codes.push_back(call.code);
    return codes;
  }

 private:
  // The protocol first, then its owner: the interface pointer is the instance's address.
  struct Instance {
    CryptoServiceProtocol protocol;
    CryptoServiceDouble* owner;
  };
  static CryptoServiceDouble* Self(CryptoServiceProtocol* This) { return reinterpret_cast<Instance*>(This)->owner; }

  // A set's buffer in pool, as the service hands it; its certificates stay the double's.
  EFI_STATUS MakeSet(const std::vector<std::string>& Certificates, void** Buffer, UINTN* Size) {
    if (Certificates.empty()) return EFI_NOT_FOUND;
    const UINTN bytes = 1 + Certificates.size() * sizeof(CertificateSetRecord);
    void* memory = nullptr;
    if (EFI_STATUS s = gBS->AllocatePool(EfiBootServicesData, bytes, &memory); EFI_ERROR(s)) return s;
    auto* out = static_cast<UINT8*>(memory);
    out[0] = static_cast<UINT8>(Certificates.size());
    for (size_t i = 0; i < Certificates.size(); ++i) {
      const std::string& der = held_.emplace_back(Certificates[i]);
      const CertificateSetRecord record{static_cast<UINT32>(der.size()), reinterpret_cast<UINT64>(der.data())};
      std::memcpy(out + 1 + i * sizeof record, &record, sizeof record);
    }
    *Buffer = memory;
    *Size = bytes;
    return EFI_SUCCESS;
  }

  EFI_STATUS Answer(const Pkcs7Call& Call, void** Buffer, UINTN* Size) {
    if (override) {
      if (std::optional<EFI_STATUS> status = override(Call)) return *status;
    }
    const std::pair<std::string, std::string> key{Call.signedData, Call.entry};
    switch (Call.code) {
      case Pkcs7QueryDigestAlgorithm: {
        auto it = algorithm.find(Call.signedData);
        *static_cast<UINT8*>(*Buffer) = it != algorithm.end() ? it->second : 1;
        return EFI_SUCCESS;
      }
      case Pkcs7QueryDbEntry:
        return trusts.count(key) != 0 ? EFI_SUCCESS : EFI_SECURITY_VIOLATION;
      case Pkcs7QueryDbxEntry:
        return forbids.count(key) != 0 ? EFI_SUCCESS : EFI_NOT_FOUND;
      case Pkcs7QueryDbtEntry: {
        auto it = timeStamps.find(key);
        if (it == timeStamps.end()) return EFI_NOT_FOUND;
        *Size = static_cast<UINTN>(it->second);
        return EFI_SUCCESS;
      }
      case Pkcs7QueryPassedCertificates:
      case Pkcs7QueryFailedCertificates: {
        const auto& sets = Call.code == Pkcs7QueryPassedCertificates ? passedCertificates : failedCertificates;
        auto it = sets.find(Call.signedData);
        return it == sets.end() ? EFI_NOT_FOUND : MakeSet(it->second, Buffer, Size);
      }
      case Pkcs7QueryEndSignature:
        return EFI_SUCCESS;
      default:
        return EFI_UNSUPPORTED;
    }
  }

  static EFI_STATUS EFIAPI Pkcs7Query(CryptoServiceProtocol* This, const void* SignedData, UINTN SignedDataSize,
                                      const void* EntryData, UINTN EntryDataSize, void** Buffer, UINTN* Size,
                                      UINT8 QueryCode, UINT32 QueryClass) {
    CryptoServiceDouble* self = Self(This);
    Pkcs7Call call;
    call.code = QueryCode;
    call.queryClass = QueryClass;
    call.signedData = TextOf(SignedData, SignedDataSize);
    call.entryGiven = EntryData != nullptr;
    call.entry = TextOf(EntryData, EntryDataSize);
    call.bufferGiven = Buffer != nullptr;
    call.bufferIn = Buffer != nullptr ? *Buffer : nullptr;
    call.sizeGiven = Size != nullptr;
    call.sizeIn = Size != nullptr ? *Size : 0;
    call.sizeWord = Size;
    if ((QueryCode == Pkcs7QueryDbEntry || QueryCode == Pkcs7QueryDbxEntry || QueryCode == Pkcs7QueryDbtEntry) &&
        call.bufferIn != nullptr && Size != nullptr) {
      const auto* digest = static_cast<const UINT8*>(call.bufferIn);
      call.digestIn.assign(digest, digest + *Size);
    }
    self->calls.push_back(call);
    return self->Answer(self->calls.back(), Buffer, Size);
  }

  static const EVP_MD* Md(const EFI_GUID& Algorithm) {
    if (GuidEquals(Algorithm, EFI_HASH_ALGORITHM_SHA1_GUID)) return EVP_sha1();
    if (GuidEquals(Algorithm, EFI_HASH_ALGORITHM_SHA256_GUID)) return EVP_sha256();
    if (GuidEquals(Algorithm, EFI_HASH_ALGORITHM_SHA384_GUID)) return EVP_sha384();
    if (GuidEquals(Algorithm, EFI_HASH_ALGORITHM_SHA512_GUID)) return EVP_sha512();
    return nullptr;
  }

  static EFI_STATUS EFIAPI HashRegions(CryptoServiceProtocol* This, const EFI_GUID* HashAlgorithm, UINTN RegionCount,
                                       const void* const* RegionStarts, const UINTN* RegionSizes, UINT8* Digest) {
    CryptoServiceDouble* self = Self(This);
    HashCall call;
    call.algorithm = *HashAlgorithm;
    for (UINTN i = 0; i < RegionCount; ++i) {
      call.regions.emplace_back(static_cast<const UINT8*>(RegionStarts[i]) - self->image, RegionSizes[i]);
    }
    self->hashes.push_back(call);
    if (self->hashFailure && self->hashes.size() == self->hashFailsAt + 1) return *self->hashFailure;
    const EVP_MD* md = Md(*HashAlgorithm);
    if (md == nullptr) return EFI_UNSUPPORTED;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EXPECT_EQ(EVP_DigestInit_ex(context, md, nullptr), 1);
    for (UINTN i = 0; i < RegionCount; ++i) EVP_DigestUpdate(context, RegionStarts[i], RegionSizes[i]);
    unsigned int length = 0;
    EVP_DigestFinal_ex(context, Digest, &length);
    EVP_MD_CTX_free(context);
    return EFI_SUCCESS;
  }

  Instance instance_;
  std::deque<std::string> held_;  // the certificates the sets point at
};

// The digest of Data with OpenSSL: what a region list should hash to.
inline Bytes OpenSslDigest(const EVP_MD* Md, const Bytes& Data) {
  Bytes digest(EVP_MD_size(Md));
  unsigned int length = 0;
  EVP_Digest(Data.data(), Data.size(), digest.data(), &length, Md, nullptr);
  return digest;
}

}  // namespace image_security_test
