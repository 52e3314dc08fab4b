/*
 * Gets signatures, digests and certificate hashes from PE images through OpenSSL and command-line
 * tools. ImageSignatures cuts the signed-data blobs out of the certificate table; DigestCarriedBy
 * and SignerCertificate parse such a blob, and a certificate can go on to ToBeSignedHash. The
 * functions built on tools let RunTool write a scratch file, read it back and remove it. Failures
 * come back as an empty result, or as false from RunTool, so a caller should rule out emptiness
 * before comparing two results.
 */
#include "tests/image_security/peer_authenticode.h"

#include <fcntl.h>
#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

// Handed to posix_spawnp so that the tools run with this process's environment.
extern char** environ;

namespace image_security_test {
namespace {

struct Pkcs7Free {
  void operator()(PKCS7* p) const { PKCS7_free(p); }
};
struct X509SigFree {
  void operator()(X509_SIG* p) const { X509_SIG_free(p); }
};
// Frees the elements along with the stack, since the decoded sequence owns them.
struct SequenceFree {
  void operator()(ASN1_SEQUENCE_ANY* p) const { sk_ASN1_TYPE_pop_free(p, ASN1_TYPE_free); }
};

// Gives 0 when the four bytes do not fit, so callers have to check the range of whatever they
// derive from the value.
UINT32 Read32(std::span<const UINT8> bytes, size_t offset) {
  UINT32 value = 0;
  if (offset + 4 <= bytes.size()) std::memcpy(&value, bytes.data() + offset, 4);
  return value;
}

std::unique_ptr<PKCS7, Pkcs7Free> ParsePkcs7(std::span<const UINT8> der) {
  // d2i_PKCS7 moves the pointer it is given, hence a local one. Malformed input gives a null
  // result.
  const unsigned char* p = der.data();
  return std::unique_ptr<PKCS7, Pkcs7Free>(d2i_PKCS7(nullptr, &p, static_cast<long>(der.size())));
}


Bytes ReadWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A scratch file of this process that is removed again.
struct ScratchFile {
  // The process id keeps test processes running side by side apart; two live objects of one name
  // in the same process would share a file. The constructor just forms the path, and removing a
  // file that was not written is no error.
  std::filesystem::path path;
  explicit ScratchFile(std::string_view name)
      : path(std::filesystem::temp_directory_path() /
             ("dxe-debian-" + std::to_string(getpid()) + "-" + std::string(name))) {}
  ~ScratchFile() { std::filesystem::remove(path); }
};

}  // namespace

std::vector<Bytes> ImageSignatures(std::span<const UINT8> image) {
  std::vector<Bytes> signatures;
  const UINT32 pe = Read32(image, 0x3C);
  if (size_t{pe} + 0x18 + 2 > image.size()) return signatures;
  const UINT16 magic = static_cast<UINT16>(image[pe + 0x18] | image[pe + 0x19] << 8);
  // Signature 4, file header 20, the fixed optional header fields 112 or 96, and four directories
  // of 8 bytes make 168 or 152.
  const size_t directory = size_t{pe} + (magic == 0x20B ? 168 : 152);  // data directory 4
  // The start is a file offset, not an image address. An image without signatures has 0 in both
  // fields, and the loop does not run.
  const size_t start = Read32(image, directory), end = start + Read32(image, directory + 4);
  if (end > image.size()) return signatures;
  for (size_t at = start; at + 8 <= end;) {
    const UINT32 length = Read32(image, at);
    const UINT16 type = static_cast<UINT16>(image[at + 6] | image[at + 7] << 8);
    // The length includes the entry's own 8-byte header, and a length of 0 would keep the loop in
    // place forever. Signatures gathered before a bad entry are still returned.
    if (length <= 8 || at + length > end) break;
    if (type == 0x0002) signatures.emplace_back(image.begin() + at + 8, image.begin() + at + length);
    // Entries start at multiples of 8 from the table's start: a length of 0x1235 moves on by
    // 0x1238.
    at += (length + 7) & ~UINT32{7};
  }
  return signatures;
}

CarriedDigest DigestCarriedBy(std::span<const UINT8> signedData) {
  const auto p7 = ParsePkcs7(signedData);
  if (p7 == nullptr || !PKCS7_type_is_signed(p7.get())) return {};
  const PKCS7* content = p7->d.sign->contents;
  // The content is an SpcIndirectDataContent: SEQUENCE { data, DigestInfo }.
  if (content == nullptr || content->d.other == nullptr || content->d.other->type != V_ASN1_SEQUENCE) return {};
  // For a sequence OpenSSL keeps the whole encoding, tag and length included, so it can be decoded
  // once more below.
  const ASN1_STRING* sequence = content->d.other->value.sequence;
  const unsigned char* p = sequence->data;
  const std::unique_ptr<ASN1_SEQUENCE_ANY, SequenceFree> fields(d2i_ASN1_SEQUENCE_ANY(nullptr, &p, sequence->length));
  if (fields == nullptr || sk_ASN1_TYPE_num(fields.get()) != 2) return {};
  const ASN1_TYPE* digestInfo = sk_ASN1_TYPE_value(fields.get(), 1);
  if (digestInfo->type != V_ASN1_SEQUENCE) return {};
  p = digestInfo->value.sequence->data;
  // X509_SIG has the layout of DigestInfo, an algorithm identifier followed by an octet string.
  const std::unique_ptr<X509_SIG, X509SigFree> sig(d2i_X509_SIG(nullptr, &p, digestInfo->value.sequence->length));
  if (sig == nullptr) return {};
  const X509_ALGOR* algorithm = nullptr;
  const ASN1_OCTET_STRING* digest = nullptr;
  X509_SIG_get0(sig.get(), &algorithm, &digest);
  const ASN1_OBJECT* oid = nullptr;
  X509_ALGOR_get0(&oid, nullptr, nullptr, algorithm);
  CarriedDigest carried;
  switch (OBJ_obj2nid(oid)) {
    case NID_sha1:
      carried.algorithm = "sha1";
      break;
    case NID_sha256:
      carried.algorithm = "sha256";
      break;
    case NID_sha384:
      carried.algorithm = "sha384";
      break;
    case NID_sha512:
      carried.algorithm = "sha512";
      break;
    default:
      return {};
  }
  // Copies the bytes, because digest belongs to sig and goes away with it.
  carried.digest.assign(ASN1_STRING_get0_data(digest), ASN1_STRING_get0_data(digest) + ASN1_STRING_length(digest));
  return carried;
}

Bytes SignerCertificate(std::span<const UINT8> signedData) {
  const auto p7 = ParsePkcs7(signedData);
  if (p7 == nullptr) return {};
  STACK_OF(X509)* signers = PKCS7_get0_signers(p7.get(), nullptr, 0);
  if (signers == nullptr) return {};
  Bytes der;
  // With several signers there is no single answer, so the result stays empty.
  if (sk_X509_num(signers) == 1) {
    unsigned char* out = nullptr;
    const int length = i2d_X509(sk_X509_value(signers, 0), &out);
    if (length > 0) der.assign(out, out + length);
    OPENSSL_free(out);
  }
  // Frees the stack alone; the certificates in it still belong to p7.
  sk_X509_free(signers);
  return der;
}

Bytes ToBeSignedHash(std::span<const UINT8> certificate, std::string_view algorithm) {
  // Certificate ::= SEQUENCE { tbsCertificate, ... }: the first element's whole encoding.
  const unsigned char* p = certificate.data();
  long length = 0;
  int tag = 0, xclass = 0;
  // Steps over the outer header, leaving p at the first element. Bit 0x80 in the result marks a
  // decoding error.
  if (ASN1_get_object(&p, &length, &tag, &xclass, static_cast<long>(certificate.size())) & 0x80) return {};
  const unsigned char* tbs = p;
  const long left = static_cast<long>(certificate.data() + certificate.size() - p);
  if (ASN1_get_object(&p, &length, &tag, &xclass, left) & 0x80) return {};
  // The signature covers the element's header too: a 4-byte header with 0x310 bytes of content
  // gives 0x314 bytes to hash.
  const size_t tbsSize = static_cast<size_t>(p - tbs) + static_cast<size_t>(length);
  const EVP_MD* md = EVP_get_digestbyname(std::string(algorithm).c_str());
  if (md == nullptr) return {};
  Bytes hash(EVP_MD_get_size(md));
  unsigned int size = 0;
  if (EVP_Digest(tbs, tbsSize, hash.data(), &size, md, nullptr) != 1) return {};
  return hash;
}

Bytes OsslsigncodeDigest(const std::filesystem::path& image, std::string_view algorithm) {
  const ScratchFile data("extract-data-" + std::string(algorithm));
  if (!RunTool({"osslsigncode", "extract-data", "-h", std::string(algorithm), "-in", image.string(), "-out",
            data.path.string()}))
    return {};
  // The file is read before data is destroyed and removes it.
  return DigestCarriedBy(ReadWhole(data.path)).digest;
}

Bytes EfitoolsHashList(const std::filesystem::path& image) {
  const ScratchFile list("hash-list.esl");
  if (!RunTool({"hash-to-efi-sig-list", image.string(), list.path.string()})) return {};
  return ReadWhole(list.path);
}

Bytes FromHex(std::string_view hex) {
  Bytes bytes;
  // Two digits make one byte, "a1ff" giving A1 FF, so an odd length is refused.
  if (hex.size() % 2 != 0) return {};
  for (size_t i = 0; i < hex.size(); i += 2) {
    unsigned value = 0;
    if (std::sscanf(std::string(hex.substr(i, 2)).c_str(), "%2x", &value) != 1) return {};
    bytes.push_back(static_cast<UINT8>(value));
  }
  return bytes;
}

bool RunTool(std::vector<std::string> args) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // The pointers lead into args, which must neither change nor go away until the spawn is done.
  // args must not be empty, since argv[0] names the program.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int status = 0;
  // waitpid may run only after a successful spawn, when pid is valid. A tool ended by a signal
  // counts as failed, like one with a nonzero exit code.
  const bool ran = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0 &&
                   waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  posix_spawn_file_actions_destroy(&actions);
  return ran;
}

}  // namespace image_security_test
