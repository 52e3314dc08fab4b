// The keys, certificates and signed images of the crypto service's tests, made at test time by
// make_signing_lab.sh with OpenSSL, sbsign and osslsigncode, and kept in the build tree: a
// test process makes the lab once, when it is not there yet (ctest runs each case as a process
// of its own).
#pragma once
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "uefi/base_types.h"

namespace sim::test {

class SigningLab {
 public:
  // The lab, made on first use; null (with the reason in `Problem()`) when the tools are missing
  // or the script fails.
  static const SigningLab* Get();
  static const std::string& Problem();
  // Makes the lab where the build keeps it, unless it is there; null with `problem` set on failure.
  static std::unique_ptr<SigningLab> Make(std::string& problem);

  std::filesystem::path Path(std::string_view file) const { return dir_ / std::string(file); }
  std::vector<UINT8> Bytes(std::string_view file) const;
  // "<name>.der": a certificate as a db, dbx or dbt certificate entry holds it.
  std::vector<UINT8> Certificate(std::string_view name) const { return Bytes(std::string(name) + ".der"); }
  // A certificate-hash entry: the hash of `name`'s to-be-signed part by `hash` ("sha256",
  // "sha384", "sha512"), then a revocation time (2021-01-02 03:04:05).
  std::vector<UINT8> CertificateHashEntry(std::string_view name, std::string_view hash) const;
  // The PKCS#7 signature of "<image>.efi" as its certificate-table entry holds it, with the
  // padding that the entry's length takes in.
  std::vector<UINT8> Signature(std::string_view image) const;
  // The Authenticode digest of "<image>.efi" as osslsigncode computes it.
  std::vector<UINT8> Digest(std::string_view image) const;

  explicit SigningLab(std::filesystem::path dir) : dir_(std::move(dir)) {}

 private:
  std::filesystem::path dir_;
};

// The data of the first certificate-table entry of a PE image: the bytes after its 8-byte
// WIN_CERTIFICATE header, up to its dwLength. Empty when the image has none.
std::vector<UINT8> FirstCertificateTableEntry(std::span<const UINT8> image);

}  // namespace sim::test
