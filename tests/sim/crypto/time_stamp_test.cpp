// dbt entries and the two forms of time-stamp: an RFC 3161 token from osslsigncode's own
// time-stamping authority, whose genTime (2020-09-13T12:26:40Z) is not the time the authority
// signed the token at (the current time, in its signingTime attribute), and a legacy
// countersignature built with OpenSSL, well made or broken.
#include <string>
#include <vector>

#include "tests/sim/crypto/crypto_fixture.h"
#include "tests/sim/crypto/pkcs7_editing.h"

namespace sim::test {
namespace {

using TimeStamp = CryptoServiceTest;

constexpr UINTN kTokenGenTime = 1600000000;         // -TSA-time in make_signing_lab.sh
// A fixed time in the past, so that a result taken from the clock or from the token's genTime
// cannot pass for it.
constexpr std::time_t kCountersigned = 1234567890;  // 2009-02-13T23:31:30Z

// One dbt entry to judge a signature by. The expected status also settles the word that must come
// back: the time-stamp's time on EFI_SUCCESS, 32 otherwise.
struct DbtCase {
  const char* name;
  std::vector<UINT8> entry;
  EFI_STATUS expected;
};

// Judges one unchanged token by six entries, so that only the entry decides the outcome. The
// authority is accepted by its root, its own certificate or its hash; the root that the code
// signer chains to says nothing about the authority and is refused like a stranger's.
TEST_F(TimeStamp, Rfc3161TokenIsTrustedUpToTheEntryWithItsGenTime) {
  const SigningLab& lab = Lab();
  const std::vector<UINT8> signature = lab.Signature("rfc3161");
  const DbtCase cases[] = {
      {"the authority's root", lab.Certificate("tsaroot"), EFI_SUCCESS},
      {"the authority itself", lab.Certificate("tsa"), EFI_SUCCESS},
      {"the authority's SHA-256 hash", lab.CertificateHashEntry("tsa", "sha256"), EFI_SUCCESS},
      {"the code-signing root", lab.Certificate("root"), EFI_SECURITY_VIOLATION},
      {"another root", lab.Certificate("other"), EFI_SECURITY_VIOLATION},
      {"another root's hash", lab.CertificateHashEntry("other", "sha384"), EFI_SECURITY_VIOLATION},
  };
  for (const DbtCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts at zero for each case, which is neither expected value, so a call that leaves the
    // word alone fails the check below.
    UINTN word = 0;
    EXPECT_EQ(Dbt(signature, c.entry, word), c.expected);
    EXPECT_EQ(word, c.expected == EFI_SUCCESS ? kTokenGenTime : 32u);
  }
  // The oldest record belongs to the table's first row, so that row has to stay one that is
  // trusted.
  EXPECT_EQ(service_.Records().front().signingTime, INT64{kTokenGenTime});
  // The token does not change what the signature itself is trusted by.
  EXPECT_EQ(Db(signature, lab.Certificate("root"), lab.Digest("rfc3161")), EFI_SUCCESS);
  // Trust in the authority as a time source does not make it a signer of images.
  EXPECT_EQ(Db(signature, lab.Certificate("tsaroot"), lab.Digest("rfc3161")), EFI_SECURITY_VIOLATION);
}

TEST_F(TimeStamp, Rfc3161TokenOverAnotherSignatureValueIsRefused) {
  const SigningLab& lab = Lab();
  // The token still covers the old signature value. The root used below is the one that accepts
  // the unaltered signature, so the alteration alone can cause the refusal.
  const std::vector<UINT8> altered = WithAlteredSignatureValue(lab.Signature("rfc3161"));
  UINTN word = 0;
  EXPECT_EQ(Dbt(altered, lab.Certificate("tsaroot"), word), EFI_SECURITY_VIOLATION);
  // An untrusted authority gives the same status, so the reason of the newest record tells the two
  // apart.
  EXPECT_EQ(service_.Records().back().reason, "the RFC 3161 time-stamp is over another signature");
}

TEST_F(TimeStamp, LegacyCountersignatureIsTrustedUpToTheEntryWithItsSigningTime) {
  const SigningLab& lab = Lab();
  // The sbsign signature has no time-stamp of its own, so the time found can only come from the
  // countersignature added here.
  const std::vector<UINT8> signature =
      WithLegacyCountersignature(lab.Signature("sbsign"), lab.Path("tsa.pem"), lab.Path("tsa.key"), kCountersigned);
  const DbtCase cases[] = {
      {"the authority's root", lab.Certificate("tsaroot"), EFI_SUCCESS},
      {"the authority's SHA-512 hash", lab.CertificateHashEntry("tsa", "sha512"), EFI_SUCCESS},
      {"the code-signing root", lab.Certificate("root"), EFI_SECURITY_VIOLATION},
  };
  for (const DbtCase& c : cases) {
    SCOPED_TRACE(c.name);
    UINTN word = 0;
    EXPECT_EQ(Dbt(signature, c.entry, word), c.expected);
    EXPECT_EQ(word, c.expected == EFI_SUCCESS ? UINTN{kCountersigned} : 32u);
  }
  // The countersignature leaves the signature itself as it was.
  EXPECT_EQ(Db(signature, lab.Certificate("root"), lab.Digest("sbsign")), EFI_SUCCESS);
}

// The entry is the root that accepts a well made countersignature, and each row breaks one thing
// about it, so a refusal is due to that fault.
TEST_F(TimeStamp, BrokenLegacyCountersignatureIsRefused) {
  const SigningLab& lab = Lab();
  const struct {
    const char* name;
    CountersignatureFault fault;
    const char* reason;
  } cases[] = {
      {"over other data", CountersignatureFault::OverOtherData, "the countersignature is over another signature"},
      {"a broken signature", CountersignatureFault::BrokenSignature, "the countersignature does not verify"},
      {"its authority not carried", CountersignatureFault::AuthorityNotCarried,
       "the countersignature's signer is not carried"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<UINT8> signature = WithLegacyCountersignature(lab.Signature("sbsign"), lab.Path("tsa.pem"),
                                                                    lab.Path("tsa.key"), kCountersigned, c.fault);
    UINTN word = 0;
    EXPECT_EQ(Dbt(signature, lab.Certificate("tsaroot"), word), EFI_SECURITY_VIOLATION);
    EXPECT_EQ(word, 32u);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test:
    // the recorded reason may go on with details after the expected words.
    EXPECT_EQ(service_.Records().back().reason.rfind(c.reason, 0), 0u) << service_.Records().back().reason;
  }
}

// A missing time-stamp is told apart from an untrusted one: EFI_NOT_FOUND here,
// EFI_SECURITY_VIOLATION when there is one that the entry does not vouch for. The word is 32 in
// both.
TEST_F(TimeStamp, ASignatureWithoutTimeStampIsNotTrustedByDbt) {
  const SigningLab& lab = Lab();
  UINTN word = 0;
  EXPECT_EQ(Dbt(lab.Signature("sbsign"), lab.Certificate("tsaroot"), word), EFI_NOT_FOUND);
  EXPECT_EQ(word, 32u);
  EXPECT_EQ(service_.Records().back().reason, "the signature carries no time-stamp");
}

}  // namespace
}  // namespace sim::test
