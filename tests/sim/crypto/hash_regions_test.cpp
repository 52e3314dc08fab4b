// HashRegions: the regions in array order as one byte stream, for each of the four algorithms;
// empty regions add nothing; bad arguments are refused without a digest.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sim/crypto/crypto_service.h"
#include "sim/crypto/x509_certificate.h"
#include "sim/runtime/hex_text.h"

namespace sim::test {
namespace {

// The expected digest is kept as hex text, so one string gives both the value to compare and, by
// its length, the digest size.
struct KnownAnswer {
  const char* name;
  const EFI_GUID* algorithm;
  const char* abc;  // the digest of "abc"
};

const KnownAnswer kKnownAnswers[] = {
    {"SHA-1", &EFI_HASH_ALGORITHM_SHA1_GUID, "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {"SHA-256", &EFI_HASH_ALGORITHM_SHA256_GUID, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"SHA-384", &EFI_HASH_ALGORITHM_SHA384_GUID,
     "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
    {"SHA-512", &EFI_HASH_ALGORITHM_SHA512_GUID,
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2"
     "a9ac94fa54ca49f"},
};

// The count is taken from `starts` alone, so `sizes` must have at least as many elements or
// HashRegions would read past its end. `digest` must have room for the longest of the algorithms
// used.
EFI_STATUS Hash(CryptoService& service, const EFI_GUID* algorithm, const std::vector<const void*>& starts,
                const std::vector<UINTN>& sizes, UINT8* digest) {
  CryptoServiceProtocol* crypto = service.Interface();
  return crypto->HashRegions(crypto, algorithm, starts.size(), starts.data(), sizes.data(), digest);
}

std::string Hex(const UINT8* digest, size_t size) { return sim::HexBytes({digest, size}); }

TEST(HashRegions, HashesTheRegionsInOrderAsOneStream) {
  CryptoService service;
  const char text[] = "abc";
  for (const KnownAnswer& answer : kKnownAnswers) {
    SCOPED_TRACE(answer.name);
    // Two hex digits stand for one byte: the 40 digits of the SHA-1 answer give 20 bytes, the 128
    // of SHA-512 give 64. Only that much of the shared buffer is compared.
    const size_t size = std::strlen(answer.abc) / 2;
    UINT8 whole[CryptoDigestBufferSize] = {};
    // The size 3 leaves out the terminating null of `text`, which is an array of four bytes.
    ASSERT_EQ(Hash(service, answer.algorithm, {text}, {3}, whole), EFI_SUCCESS);
    EXPECT_EQ(Hex(whole, size), answer.abc);
    // "a", an empty region without a start, then "bc": the same stream.
    UINT8 split[CryptoDigestBufferSize] = {};
    // A null start is accepted here only because its size is 0. The refusal test below pairs a
    // null start with size 1 and expects an error.
    ASSERT_EQ(Hash(service, answer.algorithm, {text, nullptr, text + 1}, {1, 0, 2}, split), EFI_SUCCESS);
    EXPECT_EQ(Hex(split, size), answer.abc);
    // The order matters: "bc" then "a" is another stream.
    UINT8 swapped[CryptoDigestBufferSize] = {};
    ASSERT_EQ(Hash(service, answer.algorithm, {text + 1, text}, {2, 1}, swapped), EFI_SUCCESS);
    EXPECT_NE(Hex(swapped, size), answer.abc);
  }
  UINT8 empty[CryptoDigestBufferSize] = {};
  // No regions at all is a valid request: the count is 0 and the answer is the SHA-256 digest of
  // an empty stream.
  ASSERT_EQ(Hash(service, &EFI_HASH_ALGORITHM_SHA256_GUID, {}, {}, empty), EFI_SUCCESS);
  EXPECT_EQ(Hex(empty, 32), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(HashRegions, RefusesWhatItCannotHash) {
  CryptoService service;
  CryptoServiceProtocol* crypto = service.Interface();
  const char text[] = "abc";
  // The first region is good and the second is not. Calls with a count of 1 therefore fail only
  // for the argument they get wrong, and the call with a count of 2 fails for the second region.
  const void* starts[] = {text, nullptr};
  const UINTN sizes[] = {3, 1};
  UINT8 digest[CryptoDigestBufferSize] = {};
  // A well-formed GUID that is none of the four in kKnownAnswers. It is answered with
  // EFI_UNSUPPORTED, where a null algorithm pointer gets EFI_INVALID_PARAMETER.
  constexpr EFI_GUID kMd5 = {0x0AF7C79C, 0x65B5, 0x4319, {0xB0, 0xAE, 0x44, 0xEC, 0x48, 0x4E, 0x4A, 0xD7}};
  EXPECT_EQ(crypto->HashRegions(crypto, &kMd5, 1, starts, sizes, digest), EFI_UNSUPPORTED);
  EXPECT_EQ(crypto->HashRegions(crypto, nullptr, 1, starts, sizes, digest), EFI_INVALID_PARAMETER);
  EXPECT_EQ(crypto->HashRegions(crypto, &EFI_HASH_ALGORITHM_SHA256_GUID, 1, starts, sizes, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(crypto->HashRegions(crypto, &EFI_HASH_ALGORITHM_SHA256_GUID, 1, nullptr, sizes, digest),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(crypto->HashRegions(crypto, &EFI_HASH_ALGORITHM_SHA256_GUID, 2, starts, sizes, digest),
            EFI_INVALID_PARAMETER);  // the second region has a size but no start
  // The buffer began as zeros and must still be zeros, two hex digits a byte, even after the call
  // whose first region could have been hashed. The check covers the refusals above it, not the
  // call below.
  EXPECT_EQ(Hex(digest, sizeof digest), std::string(2 * sizeof digest, '0'));
  EXPECT_EQ(crypto->HashRegions(nullptr, &EFI_HASH_ALGORITHM_SHA256_GUID, 1, starts, sizes, digest),
            EFI_INVALID_PARAMETER);  // no instance
}

}  // namespace
}  // namespace sim::test
