// Pkcs7Query on real Authenticode signatures of the probe driver's image, made by sbsign and
// osslsigncode: the digest algorithm, trust by a db entry (root, intermediate, signer, or a
// certificate hash), revocation by a dbx entry, the certificate sets, the record of queries,
// and malformed input answered with an error status.
#include <openssl/pem.h>
#include <openssl/pkcs7.h>

#include <string>
#include <vector>

#include "sim/core/boot_log.h"
#include "sim/crypto/openssl_handles.h"
#include "sim/crypto/x509_certificate.h"
#include "sim/runtime/hex_text.h"
#include "tests/sim/crypto/crypto_fixture.h"
#include "tests/sim/crypto/pkcs7_editing.h"

namespace sim::test {
namespace {

using Pkcs7Query = CryptoServiceTest;

// One row of the db and dbx tables. The same status means opposite things in them: EFI_SUCCESS
// says the entry vouches for the image in a db query, but that it forbids the image in a dbx
// query.
struct EntryCase {
  const char* name;
  std::vector<UINT8> entry;
  EFI_STATUS expected;
};

TEST_F(Pkcs7Query, DigestAlgorithmIsTheOneTheSignedContentNames) {
  const struct {
    const char* image;
    UINT8 index;
  } cases[] = {{"sha1", 0}, {"sha256", 1}, {"sha384", 2}, {"sha512", 3}, {"sbsign", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.image);
    // 0xFF is none of the expected indexes, so an answer that was never written cannot pass.
    UINT8 algorithm = 0xFF;
    EXPECT_EQ(DigestAlgorithm(Lab().Signature(c.image), algorithm), EFI_SUCCESS);
    EXPECT_EQ(algorithm, c.index);
  }
}

// The signer is issued by an intermediate that has expired and carries only the code-signing
// key purpose: firmware trusts it all the same, up to any certificate of its chain.
TEST_F(Pkcs7Query, DbEntryTrustsUpToAnyCertificateOfTheChainOrItsHash) {
  const SigningLab& lab = Lab();
  const std::vector<UINT8> intermediate = lab.Certificate("intermediate");
  const unsigned char* cursor = intermediate.data();
  const crypto::X509Ptr parsed(d2i_X509(nullptr, &cursor, static_cast<long>(intermediate.size())));
  ASSERT_TRUE(parsed);
  // Guards the premise of the test: with an intermediate still in date, the cases below would not
  // show that expiry is ignored. X509_cmp_current_time gives a negative value for a past time and
  // 0 on error, so an unreadable date fails here too.
  ASSERT_LT(X509_cmp_current_time(X509_get0_notAfter(parsed.get())), 0) << "the lab's intermediate should have expired";

  // A certificate entry brings the certificate with it, so the root can complete the chain
  // although the signature lacks it. A hash entry can only match a certificate that the signature
  // carries, so the root's hash fails here.
  const EntryCase cases[] = {
      {"the root, which the signature does not carry", lab.Certificate("root"), EFI_SUCCESS},
      {"the intermediate, a partial chain", intermediate, EFI_SUCCESS},
      {"the signer itself", lab.Certificate("signer"), EFI_SUCCESS},
      {"another root", lab.Certificate("other"), EFI_SECURITY_VIOLATION},
      {"the time-stamping root", lab.Certificate("tsaroot"), EFI_SECURITY_VIOLATION},
      {"the intermediate's SHA-256 hash", lab.CertificateHashEntry("intermediate", "sha256"), EFI_SUCCESS},
      {"the signer's SHA-512 hash", lab.CertificateHashEntry("signer", "sha512"), EFI_SUCCESS},
      {"the root's hash, the root not carried", lab.CertificateHashEntry("root", "sha384"), EFI_SECURITY_VIOLATION},
      {"another root's hash", lab.CertificateHashEntry("other", "sha256"), EFI_SECURITY_VIOLATION},
  };
  // Each image is asked with its own digest, so a refusal in these 27 combinations is due to the
  // entry.
  for (const char* image : {"sbsign", "sha256", "sha384"}) {
    for (const EntryCase& c : cases) {
      SCOPED_TRACE(std::string(image) + ": " + c.name);
      EXPECT_EQ(Db(lab.Signature(image), c.entry, lab.Digest(image)), c.expected);
    }
  }
  // A signature that carries the root is trusted by the root's hash.
  EXPECT_EQ(Db(lab.Signature("fullchain"), lab.CertificateHashEntry("root", "sha384"), lab.Digest("fullchain")),
            EFI_SUCCESS);
}

TEST_F(Pkcs7Query, DbEntryTrustsTheSignatureOnlyForItsOwnDigest) {
  const SigningLab& lab = Lab();
  const std::vector<UINT8> signature = lab.Signature("sha256");
  const std::vector<UINT8> root = lab.Certificate("root");
  std::vector<UINT8> digest = lab.Digest("sha256");
  // Fatal, because the code below writes to digest[31], the last byte of a SHA-256 digest.
  ASSERT_EQ(digest.size(), 32u);
  EXPECT_EQ(Db(signature, root, digest), EFI_SUCCESS);
  // The digest stays altered from here on.
  digest[31] ^= 0x01;
  EXPECT_EQ(Db(signature, root, digest), EFI_SECURITY_VIOLATION);
  EXPECT_EQ(Db(signature, root, lab.Digest("sha384")), EFI_SECURITY_VIOLATION);  // another size
  // The first 20 bytes lie before the altered one and are all correct, so this query is refused
  // for its length alone.
  EXPECT_EQ(Db(signature, root, std::vector<UINT8>(digest.begin(), digest.begin() + 20)), EFI_SECURITY_VIOLATION);
  // The last record belongs to the query just above, the one with the shortened digest.
  EXPECT_EQ(service_.Records().back().reason, "the signature is for another image digest");

  // A signature whose signer's signature value was altered does not verify, whatever the entry.
  const std::vector<UINT8> altered = WithAlteredSignatureValue(signature);
  EXPECT_EQ(Db(altered, root, lab.Digest("sha256")), EFI_SECURITY_VIOLATION);
  // rfind with position 0 returns 0 only if the text begins with this phrase. What follows it in
  // the reason is left open.
  EXPECT_EQ(service_.Records().back().reason.rfind("the signature does not verify", 0), 0u)
      << service_.Records().back().reason;
}

TEST_F(Pkcs7Query, DbxEntryForbidsACertificateOfTheChainOrAboveItOrItsHash) {
  const SigningLab& lab = Lab();
  // The root appears twice with different answers: as a certificate it is found, because the chain
  // can be verified up to it, but as a hash it has nothing carried to match. EFI_NOT_FOUND means
  // the entry does not forbid the image.
  const EntryCase cases[] = {
      {"the signer", lab.Certificate("signer"), EFI_SUCCESS},
      {"the intermediate", lab.Certificate("intermediate"), EFI_SUCCESS},
      {"the root, not carried, which the chain verifies up to", lab.Certificate("root"), EFI_SUCCESS},
      {"another root", lab.Certificate("other"), EFI_NOT_FOUND},
      {"the time-stamping authority", lab.Certificate("tsa"), EFI_NOT_FOUND},
      {"the signer's SHA-256 hash", lab.CertificateHashEntry("signer", "sha256"), EFI_SUCCESS},
      {"the intermediate's SHA-384 hash", lab.CertificateHashEntry("intermediate", "sha384"), EFI_SUCCESS},
      {"the root's hash, the root not carried", lab.CertificateHashEntry("root", "sha512"), EFI_NOT_FOUND},
      {"another root's hash", lab.CertificateHashEntry("other", "sha256"), EFI_NOT_FOUND},
  };
  for (const char* image : {"sbsign", "sha512"}) {
    for (const EntryCase& c : cases) {
      SCOPED_TRACE(std::string(image) + ": " + c.name);
      EXPECT_EQ(Dbx(lab.Signature(image), c.entry), c.expected);
    }
  }
  // The same root hash gave EFI_NOT_FOUND above. Here the signature carries the root, so there is
  // a certificate for the hash to match.
  EXPECT_EQ(Dbx(lab.Signature("fullchain"), lab.CertificateHashEntry("root", "sha512")), EFI_SUCCESS);
}

TEST_F(Pkcs7Query, TwoSignerInfosAreRefused) {
  const SigningLab& lab = Lab();
  const std::vector<UINT8> two = WithTwoSignerInfos(lab.Signature("sbsign"));
  // An empty signature is also answered with EFI_INVALID_PARAMETER, so without this check a failed
  // edit would let the test pass for the wrong reason.
  ASSERT_FALSE(two.empty());
  UINT8 algorithm = 0xFF;
  EXPECT_EQ(DigestAlgorithm(two, algorithm), EFI_INVALID_PARAMETER);
  // A refused query must leave the caller's output byte as it was.
  EXPECT_EQ(algorithm, 0xFF);
  EXPECT_EQ(Db(two, lab.Certificate("root"), lab.Digest("sbsign")), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Dbx(two, lab.Certificate("signer")), EFI_INVALID_PARAMETER);
  std::vector<std::vector<UINT8>> set;
  // On an error, Set also checks that the buffer is still null and the size still 0.
  EXPECT_EQ(Set(two, Pkcs7QueryPassedCertificates, set), EFI_INVALID_PARAMETER);
  EXPECT_EQ(service_.Records().back().reason, "2 SignerInfos where one is required");
}

TEST_F(Pkcs7Query, PaddingAfterTheSignatureIsIgnored) {
  const SigningLab& lab = Lab();
  std::vector<UINT8> padded = lab.Signature("sha384");
  // Seven zero bytes are the most that alignment to eight bytes can add. They are not part of the
  // DER, whose own length field says where it ends.
  padded.insert(padded.end(), 7, 0x00);
  UINT8 algorithm = 0xFF;
  EXPECT_EQ(DigestAlgorithm(padded, algorithm), EFI_SUCCESS);
  EXPECT_EQ(algorithm, 2);
  EXPECT_EQ(Db(padded, lab.Certificate("root"), lab.Digest("sha384")), EFI_SUCCESS);
  EXPECT_EQ(Dbx(padded, lab.Certificate("intermediate")), EFI_SUCCESS);
}

TEST_F(Pkcs7Query, CertificateSetsAreTheSignersChainAndTheRest) {
  const SigningLab& lab = Lab();
  std::vector<std::vector<UINT8>> set;
  EXPECT_EQ(Set(lab.Signature("sbsign"), Pkcs7QueryPassedCertificates, set), EFI_SUCCESS);
  // The comparison covers the order as well as the bytes: the signer comes first, then its issuer.
  EXPECT_EQ(set, (std::vector<std::vector<UINT8>>{lab.Certificate("signer"), lab.Certificate("intermediate")}));
  // An empty set is reported as EFI_NOT_FOUND, not as a buffer with a count of 0.
  EXPECT_EQ(Set(lab.Signature("sbsign"), Pkcs7QueryFailedCertificates, set), EFI_NOT_FOUND);  // nothing else carried

  EXPECT_EQ(Set(lab.Signature("fullchain"), Pkcs7QueryPassedCertificates, set), EFI_SUCCESS);
  EXPECT_EQ(set, (std::vector<std::vector<UINT8>>{lab.Certificate("signer"), lab.Certificate("intermediate"),
                                                  lab.Certificate("root")}));

  // Countersigning adds the authority's certificate to the signature. It is not in the signer's
  // chain, so it must turn up in the failed set and be the only one there.
  const std::vector<UINT8> countersigned =
      WithLegacyCountersignature(lab.Signature("sbsign"), lab.Path("tsa.pem"), lab.Path("tsa.key"), 1234567890);
  EXPECT_EQ(Set(countersigned, Pkcs7QueryFailedCertificates, set), EFI_SUCCESS);
  EXPECT_EQ(set, (std::vector<std::vector<UINT8>>{lab.Certificate("tsa")}));
  // Set frees each buffer it receives, so anything outstanding here would be an allocation the
  // service made and did not hand over.
  EXPECT_TRUE(pool_.Outstanding().empty());

  // Without a pool there is nowhere to put a set.
  CryptoService poolless;
  void* buffer = nullptr;
  UINTN size = 0;
  const std::vector<UINT8> signature = lab.Signature("sbsign");
  // The signature is a good one, so the missing pool is the only reason to fail, and the output
  // pointer must stay null.
  EXPECT_EQ(poolless.Interface()->Pkcs7Query(poolless.Interface(), signature.data(), signature.size(), nullptr, 0,
                                             &buffer, &size, Pkcs7QueryPassedCertificates, Pkcs7QueryClassEntry),
            EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(buffer, nullptr);
}

TEST_F(Pkcs7Query, EndOfSignatureLetsGoOfWhatTheSignatureHeld) {
  const SigningLab& lab = Lab();
  const std::vector<UINT8> first = lab.Signature("sbsign");
  const std::vector<UINT8> second = lab.Signature("sha512");
  UINT8 algorithm = 0;
  EXPECT_EQ(DigestAlgorithm(first, algorithm), EFI_SUCCESS);
  EXPECT_EQ(Dbx(first, lab.Certificate("other")), EFI_NOT_FOUND);
  // Two queries on the same signature share one held entry.
  EXPECT_EQ(service_.HeldSignatures(), 1u);
  EXPECT_EQ(DigestAlgorithm(second, algorithm), EFI_SUCCESS);
  EXPECT_EQ(service_.HeldSignatures(), 2u);
  EXPECT_EQ(End(first), EFI_SUCCESS);
  EXPECT_EQ(End(second), EFI_SUCCESS);
  EXPECT_EQ(service_.HeldSignatures(), 0u);
  EXPECT_EQ(End(second), EFI_SUCCESS);  // nothing held: nothing to let go
  // Asked again, the first signature is taken up afresh under a new number.
  EXPECT_EQ(DigestAlgorithm(first, algorithm), EFI_SUCCESS);
  // Records by index: 0 and 1 are the queries on the first signature, 2 the one on the second, 3
  // and 4 end them, 5 ends the second again, and 6 takes the first up once more.
  const auto records = service_.Records();
  ASSERT_EQ(records.size(), 7u);
  EXPECT_EQ(records[0].signature, 1u);
  EXPECT_EQ(records[1].signature, 1u);
  EXPECT_EQ(records[2].signature, 2u);
  EXPECT_EQ(records[3].signature, 1u);
  // Number 0 marks a query that matched no held signature, here the repeated end.
  EXPECT_EQ(records[5].signature, 0u);
  // Numbers are not reused: signature 1 was let go, yet the same bytes now get 3, the next one
  // after 2.
  EXPECT_EQ(records[6].signature, 3u);
}

TEST_F(Pkcs7Query, RecordsAndLogSayWhatWasAskedAndAnswered) {
  const SigningLab& lab = Lab();
  BootLog log;
  // The fixture's service has no log, so this test makes its own with one, sharing only the
  // fixture's pool.
  CryptoService service(&log, &pool_);
  const std::vector<UINT8> signature = lab.Signature("sha256");
  const std::vector<UINT8> root = lab.Certificate("root");
  std::vector<UINT8> digest = lab.Digest("sha256");
  // Both queries below use the same digest buffer and size word. The first must leave them usable
  // for the second.
  void* buffer = digest.data();
  UINTN size = digest.size();
  ASSERT_EQ(service.Pkcs7Query(signature.data(), signature.size(), root.data(), root.size(), &buffer, &size,
                               Pkcs7QueryDbEntry, Pkcs7QueryClassEntry),
            EFI_SUCCESS);
  const std::vector<UINT8> hash = lab.CertificateHashEntry("other", "sha256");
  ASSERT_EQ(service.Pkcs7Query(signature.data(), signature.size(), hash.data(), hash.size(), &buffer, &size,
                               Pkcs7QueryDbxEntry, Pkcs7QueryClassEntry),
            EFI_NOT_FOUND);

  ASSERT_EQ(service.Records().size(), 2u);
  const CryptoQueryRecord& trusted = service.Records()[0];
  EXPECT_EQ(trusted.code, Pkcs7QueryDbEntry);
  EXPECT_EQ(trusted.queryClass, Pkcs7QueryClassEntry);
  EXPECT_EQ(trusted.signature, 1u);
  EXPECT_EQ(trusted.entry, root);
  EXPECT_EQ(trusted.entryText, "certificate O=dxesim,CN=dxesim test root");
  EXPECT_EQ(trusted.signer, "O=dxesim,CN=dxesim test signer");
  EXPECT_EQ(trusted.status, EFI_SUCCESS);
  EXPECT_EQ(trusted.reason, "the signer's chain verifies up to the entry");
  const CryptoQueryRecord& notForbidden = service.Records()[1];
  // The text shows only the first 32 bytes of the entry, the SHA-256 hash itself. The record's
  // `entry` keeps the entry's full bytes, as the check on `trusted` shows for the root.
  EXPECT_EQ(notForbidden.entryText, "certificate hash SHA-256 " + sim::HexBytes(std::span(hash).first(32)));
  EXPECT_EQ(notForbidden.reason, "the entry is not in the signer's chain");

  const std::vector<LogEntry> lines = log.Entries(log_category::kCrypto);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text,
            "Pkcs7Query db entry (certificate O=dxesim,CN=dxesim test root) of signature 1 by O=dxesim,CN=dxesim test "
            "signer: EFI_SUCCESS, the signer's chain verifies up to the entry");
  // An absent key gives the string "missing", which equals none of the expected values, so the
  // comparison fails with a readable message.
  const auto field = [&](const LogEntry& line, const std::string& key) -> LogValue {
    for (const LogField& f : line.fields)
      if (f.key == key) return f.value;
    return std::string("missing");
  };
  // The code and the signature number are logged as numbers, the status as its name.
  EXPECT_EQ(field(lines[1], "code"), LogValue(UINT64{12}));
  EXPECT_EQ(field(lines[1], "status"), LogValue(std::string("EFI_NOT_FOUND")));
  EXPECT_EQ(field(lines[1], "signature"), LogValue(UINT64{1}));
}

// Outside input that is not what it should be answers an error for every query, never a crash.
TEST_F(Pkcs7Query, MalformedInputAnswersAnErrorStatus) {
  const SigningLab& lab = Lab();
  const std::vector<UINT8> good = lab.Signature("sha256");
  std::vector<UINT8> flipped = good;
  // One flipped bit in the middle of the signature. Which field it hits depends on the lab's
  // output, so the checks below allow for content that can still be read.
  flipped[flipped.size() / 2] ^= 0x40;
  std::vector<UINT8> random(700);
  // A fixed formula gives the same bytes on every run, so a failure can be repeated. The values
  // wrap at 256: 7, 158, 53 and so on. The first is not 0x30, the tag that opens a DER SEQUENCE.
  for (size_t i = 0; i < random.size(); ++i) random[i] = static_cast<UINT8>(i * 151 + 7);
  const struct {
    const char* name;
    std::vector<UINT8> signature;
  } signatures[] = {
      {"random bytes", random},
      {"half a signature", std::vector<UINT8>(good.begin(), good.begin() + good.size() / 2)},
      {"one byte of a signature", std::vector<UINT8>(good.begin(), good.begin() + 1)},
      {"a certificate", lab.Certificate("signer")},
      {"a signature with a byte changed", flipped},
      {"a PKCS#7 signature of plain data", SignedPlainData(lab.Path("signer.pem"), lab.Path("signer.key"))},
  };
  const std::vector<UINT8> root = lab.Certificate("root");
  for (const auto& s : signatures) {
    SCOPED_TRACE(s.name);
    // Set afresh for each signature, so that a value from one case cannot satisfy the check in the
    // next.
    UINT8 algorithm = 0xFF;
    UINTN word = 0;
    std::vector<std::vector<UINT8>> set;
    const EFI_STATUS digestAlgorithm = DigestAlgorithm(s.signature, algorithm);
    EXPECT_TRUE(EFI_ERROR(digestAlgorithm) || algorithm == 1);  // a changed byte may leave the content readable
    // The entry and digest are the right ones for the undamaged signature, so the error has to
    // come from the damage.
    EXPECT_TRUE(EFI_ERROR(Db(s.signature, root, lab.Digest("sha256"))));
    EXPECT_TRUE(EFI_ERROR(Dbt(s.signature, lab.Certificate("tsaroot"), word)));
    EXPECT_EQ(word, 32u);                                       // the size word keeps what it held
    (void)Dbx(s.signature, root);                               // answers, whichever way
    (void)Set(s.signature, Pkcs7QueryPassedCertificates, set);  // the same
    // Ending succeeds even for a signature that could not be read, so a driver can make this call
    // whatever the earlier queries answered.
    EXPECT_EQ(End(s.signature), EFI_SUCCESS);
  }
  // Checked after the whole loop: no failed query may leave a signature held or a buffer
  // allocated.
  EXPECT_EQ(service_.HeldSignatures(), 0u);
  EXPECT_TRUE(pool_.Outstanding().empty());

  // Here the signature is good and the entry is broken. The answer must be EFI_INVALID_PARAMETER,
  // which differs from the EFI_SECURITY_VIOLATION or EFI_NOT_FOUND given to a readable entry that
  // does not match.
  const struct {
    const char* name;
    std::vector<UINT8> entry;
  } entries[] = {
      {"random bytes", std::vector<UINT8>(random.begin(), random.begin() + 100)},
      {"47 bytes", std::vector<UINT8>(47, 0x30)},
      {"a SHA-1 certificate hash", std::vector<UINT8>(36, 0x11)},
      {"half a certificate", std::vector<UINT8>(root.begin(), root.begin() + root.size() / 2)},
  };
  for (const auto& e : entries) {
    SCOPED_TRACE(e.name);
    UINTN word = 0;
    EXPECT_EQ(Db(good, e.entry, lab.Digest("sha256")), EFI_INVALID_PARAMETER);
    EXPECT_EQ(Dbx(good, e.entry), EFI_INVALID_PARAMETER);
    EXPECT_EQ(Dbt(good, e.entry, word), EFI_INVALID_PARAMETER);
  }
}

TEST_F(Pkcs7Query, RefusesCallsThatBreakItsRules) {
  const SigningLab& lab = Lab();
  const std::vector<UINT8> signature = lab.Signature("sha256");
  const std::vector<UINT8> root = lab.Certificate("root");
  UINT8 byte = 0;
  // A real buffer address and size word, so a call that passes both of them is refused for some
  // other reason.
  void* buffer = &byte;
  UINTN size = 0;
  // An unknown code is the one case here answered with EFI_UNSUPPORTED. The broken arguments below
  // get EFI_INVALID_PARAMETER.
  EXPECT_EQ(Query(signature, {}, &buffer, &size, 7, Pkcs7QueryClassEntry), EFI_UNSUPPORTED);
  EXPECT_EQ(Query(signature, {}, &buffer, &size, Pkcs7QueryDigestAlgorithm, Pkcs7QueryClassEntry),
            EFI_INVALID_PARAMETER);  // the wrong class
  EXPECT_EQ(Query({}, {}, &buffer, &size, Pkcs7QueryDigestAlgorithm, Pkcs7QueryClassDigestAlgorithm),
            EFI_INVALID_PARAMETER);  // no signature
  EXPECT_EQ(Query(signature, {}, nullptr, &size, Pkcs7QueryDigestAlgorithm, Pkcs7QueryClassDigestAlgorithm),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Query(signature, {}, &buffer, &size, Pkcs7QueryDbEntry, Pkcs7QueryClassEntry),
            EFI_INVALID_PARAMETER);  // no entry
  // A db query needs the size word to know the length of the digest, and a dbt query needs it to
  // return the signing time, so neither can do without it.
  EXPECT_EQ(Query(signature, root, &buffer, nullptr, Pkcs7QueryDbEntry, Pkcs7QueryClassEntry), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Query(signature, root, &buffer, nullptr, Pkcs7QueryDbtEntry, Pkcs7QueryClassEntry), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Query(signature, {}, nullptr, nullptr, Pkcs7QueryPassedCertificates, Pkcs7QueryClassEntry),
            EFI_INVALID_PARAMETER);
  // The refused set query must not have allocated anything, since the caller got no pointer to
  // free.
  EXPECT_EQ(pool_.Outstanding().size(), 0u);
}

}  // namespace
}  // namespace sim::test
