// What the Secure Boot tests read out of signed images with OpenSSL and the peer tools, apart
// from the code under test: the PKCS#7 signatures of a certificate table, the digest a
// signature carries, its signer's certificate, a certificate's to-be-signed hash, and the
// digests osslsigncode and efitools compute.
#pragma once
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "uefi/base_types.h"

namespace image_security_test {

using Bytes = std::vector<UINT8>;

// The data of each WIN_CERT_TYPE_PKCS_SIGNED_DATA entry of the image's certificate table, in
// table order, up to each entry's dwLength.
std::vector<Bytes> ImageSignatures(std::span<const UINT8> image);

// The digest an Authenticode PKCS#7 SignedData (or osslsigncode's detached data) carries: the
// algorithm of its SpcIndirectDataContent's DigestInfo ("sha1", "sha256", "sha384", "sha512")
// and the digest. Empty when it cannot be read.
struct CarriedDigest {
  std::string algorithm;
  Bytes digest;
};
CarriedDigest DigestCarriedBy(std::span<const UINT8> signedData);

// The DER of the certificate that signed the SignedData; empty when none is found.
Bytes SignerCertificate(std::span<const UINT8> signedData);
// The hash by `algorithm` ("sha256", ...) of a certificate's to-be-signed part, its raw DER.
Bytes ToBeSignedHash(std::span<const UINT8> certificate, std::string_view algorithm);

// The Authenticode digest osslsigncode computes for the file (its `extract-data`).
Bytes OsslsigncodeDigest(const std::filesystem::path& image, std::string_view algorithm);
// The one SHA-256 entry of efitools' `hash-to-efi-sig-list` list for the file: the list itself.
Bytes EfitoolsHashList(const std::filesystem::path& image);

// Runs a program without a shell, its output thrown away; true when it exits 0.
bool RunTool(std::vector<std::string> args);

// Hex text (either case) as bytes; empty for anything else.
Bytes FromHex(std::string_view hex);

}  // namespace image_security_test
