// The signature databases: digests and signatures looked up in db, dbx and dbt, unreadable and
// malformed databases, the revocation-time rule and the time conversion it rests on.
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "image_security/image_security_state.h"
#include "image_security/verify/digest_algorithms.h"
#include "image_security/verify/signature_database.h"
#include "tests/image_security/crypto_service_double.h"
#include "tests/image_security/image_security_fixture.h"
#include "tests/image_security/secure_boot_inputs.h"

namespace image_security_test {
namespace {

// Never parsed as PKCS#7. The crypto double looks up its answers by the pair of this text and a
// database entry's bytes.
const std::string kSignature = "pkcs7 signature";

Bytes Filled(size_t Size, UINT8 Value) { return Bytes(Size, Value); }

// The members are public because the arrange functions of ReadCase are lambdas outside the class
// and call them through a DatabaseTest reference.
class DatabaseTest : public ImageSecurityTest {
 public:
  DatabaseTest() {
    // The code under test reaches the double through this global, so crypto_ has to live as long
    // as the test body runs, which it does as a fixture member.
    gImageSecurity.CryptoService = crypto_.Interface();
    SetDigest(DigestSha256, Filled(32, 0xD1));
  }

  // Puts an image digest in the verify state as if the image had been hashed. Digest must have the
  // length the algorithm's row gives, since DigestSize comes from the row and not from the bytes
  // passed in.
  void SetDigest(UINT32 Index, const Bytes& Digest) {
    ImageVerifyState& state = gImageSecurity.VerifyState;
    const DigestAlgorithmRow* row = DigestAlgorithmOf(Index);
    state.DigestAlgorithm = Index;
    state.DigestSize = row->DigestSize;
    state.DigestCertType = *row->CertType;
    // Clears the whole buffer first, so that changing from a longer digest to a shorter one leaves
    // no old bytes behind it.
    std::memset(state.Digest, 0, sizeof state.Digest);
    std::memcpy(state.Digest, Digest.data(), Digest.size());
  }
  // Setting the same name again replaces the database, which lets one test go through several
  // contents.
  void SetDatabase(std::u16string_view Name, const Bytes& Data) {
    Boot().Variables().SetPlatformVariable(Name, EFI_IMAGE_SECURITY_DATABASE_GUID, Data);
  }
  // Affects one allocation only, so it must be called again before each lookup that is meant to
  // fail.
  void FailNextAllocation() { Boot().Pool().FailNth(1); }
  void FailReads(std::u16string_view Name, EFI_STATUS Status) {
    Boot().Variables().InjectReadFault(EFI_IMAGE_SECURITY_DATABASE_GUID, Name, Status);
  }
  // The code must fit the database: the Db, Dbx or Dbt query for kDb, kDbx or kDbt. Nothing here
  // checks the pairing.
  BOOLEAN Signature(const SignatureDatabase& Database, UINT8 Code) {
    return IsSignatureListed(kSignature.data(), kSignature.size(), Database, Code);
  }
  const ImageVerifyState& State() const { return gImageSecurity.VerifyState; }
  size_t CallsOf(UINT8 Code) const {
    size_t n = 0;
    // The comparison adds 1 for a match and 0 otherwise.
    for (const Pkcs7Call& call : crypto_.calls) n += call.code == Code;
    return n;
  }

  // Answers queries from its trusts, forbids and timeStamps tables, unless override is set, and
  // records each one in calls.
  CryptoServiceDouble crypto_;
};

TEST_F(DatabaseTest, DigestIsFoundOnlyInListsOfItsTypeAndSize) {
  const Bytes digest = Filled(32, 0xD1);
  // Each list misses for its own reason: the right bytes under another type, the right bytes at
  // the start of a longer entry, and the right type and size with other values.
  SetDatabase(u"db", Concat({SignatureList(EFI_CERT_SHA384_GUID, {Filled(32, 0xD1)}),                 // another type
                             SignatureList(EFI_CERT_SHA256_GUID, {Concat({digest, Filled(16, 0)})}),  // 48-byte entries
                             SignatureList(EFI_CERT_SHA256_GUID, {Filled(32, 1), Filled(32, 2)})}));
  EXPECT_FALSE(IsDigestListed(kDb));
  // The match is the second entry of the second list, and that list has 5 header bytes before its
  // entries. The walk has to step over the first list, the header and a non-matching entry to find
  // it.
  SetDatabase(u"db", Concat({SignatureList(EFI_CERT_SHA256_GUID, {Filled(32, 1)}),
                             SignatureList(EFI_CERT_SHA256_GUID, {Filled(32, 2), digest}, 5)}));
  EXPECT_TRUE(IsDigestListed(kDb));
  EXPECT_TRUE(crypto_.calls.empty());
}

TEST_F(DatabaseTest, Sha1DigestsAreListedForTheImageButNotForItsSignatures) {
  SetDigest(DigestSha1, Filled(20, 0x51));
  SetDatabase(u"dbx", SignatureList(EFI_CERT_SHA1_GUID, {Filled(20, 0x51)}));
  // The same SHA-1 entry forbids the image by its digest but is passed over when a signature is
  // looked up.
  EXPECT_TRUE(IsDigestListed(kDbx));
  EXPECT_FALSE(Signature(kDbx, Pkcs7QueryDbxEntry));
  // A SHA-256 digest entry does stand for a signature.
  SetDigest(DigestSha256, Filled(32, 0x52));
  SetDatabase(u"dbx", SignatureList(EFI_CERT_SHA256_GUID, {Filled(32, 0x52)}));
  EXPECT_TRUE(Signature(kDbx, Pkcs7QueryDbxEntry));
  // Digest entries are compared directly, so even the signature lookup that matched one needed no
  // query to the crypto service.
  EXPECT_TRUE(crypto_.calls.empty());
}

// How a database that cannot be had answers: dbx forbids, db trusts nothing.
struct ReadCase {
  const char* name;
  // Sets up the fault. It runs before each lookup, since a failed allocation is used up by one.
  std::function<void(DatabaseTest&)> arrange;
  // What both the digest and the signature lookup in dbx must answer. The db lookups must answer
  // FALSE in every case, so they need no field.
  bool dbxAnswer;
};

class DatabaseReadTest : public DatabaseTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(DatabaseReadTest, AnswersAsTheDatabaseKindFailsClosed) {
  // Holds both the image's digest and a certificate the double accepts for either database.
  // Without a fault all four lookups would match, so a FALSE below can come only from the failed
  // read.
  const Bytes everything = Concat({SignatureList(EFI_CERT_SHA256_GUID, {Filled(32, 0xD1)}),
                                   SignatureList(EFI_CERT_X509_GUID, {BytesOf("certificate")})});
  SetDatabase(u"db", everything);
  SetDatabase(u"dbx", everything);
  crypto_.trusts.insert({kSignature, "certificate"});
  crypto_.forbids.insert({kSignature, "certificate"});
  GetParam().arrange(*this);
  EXPECT_EQ(IsDigestListed(kDbx) != FALSE, GetParam().dbxAnswer);
  GetParam().arrange(*this);
  EXPECT_EQ(Signature(kDbx, Pkcs7QueryDbxEntry) != FALSE, GetParam().dbxAnswer);
  GetParam().arrange(*this);
  EXPECT_FALSE(IsDigestListed(kDb));
  GetParam().arrange(*this);
  EXPECT_FALSE(Signature(kDb, Pkcs7QueryDbEntry));
  // The certificate is never put to the crypto service, so even the TRUE answers for dbx come from
  // the read failure and not from a match.
  EXPECT_TRUE(crypto_.calls.empty());
  // The failure paths must not leave a buffer allocated either.
  EXPECT_TRUE(Boot().ImageAllocations().empty());
}

// A dbx that does not exist revokes nothing, so EFI_NOT_FOUND answers FALSE. With any other
// failure in this table its contents are unknown, so the lookup answers TRUE and the image is
// treated as forbidden.
const ReadCase kReadCases[] = {
    {"Absent",
     [](DatabaseTest& t) {
       t.FailReads(u"db", EFI_NOT_FOUND);
       t.FailReads(u"dbx", EFI_NOT_FOUND);
     },
     false},
    {"DeviceError",
     [](DatabaseTest& t) {
       t.FailReads(u"db", EFI_DEVICE_ERROR);
       t.FailReads(u"dbx", EFI_DEVICE_ERROR);
     },
     true},
    {"NoMemoryForTheData", [](DatabaseTest& t) { t.FailNextAllocation(); }, true},
};

INSTANTIATE_TEST_SUITE_P(Reads, DatabaseReadTest, ::testing::ValuesIn(kReadCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Lists a walk cannot take at their word, each behind a list that matches nothing.
struct MalformedCase {
  const char* name;
  Bytes tail;
  // Also the expected dbx answer: a malformed list forbids, while a walk that simply ends finds
  // nothing. For db both kinds answer FALSE.
  bool malformed;  // false: the walk simply ends
};

// Writes the 28 bytes that start each list: a 16-byte type and three 32-bit sizes. The sizes are
// taken as given, so a case can state ones that contradict the data.
Bytes ListHeader(const EFI_GUID& Type, UINT32 ListSize, UINT32 HeaderSize, UINT32 SignatureSize) {
  Bytes header;
  AppendGuid(header, Type);
  AppendU32(header, ListSize);
  AppendU32(header, HeaderSize);
  AppendU32(header, SignatureSize);
  return header;
}

class MalformedDatabaseTest : public DatabaseTest, public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(MalformedDatabaseTest, EndsTheWalkAndFailsClosed) {
  // A well-formed list in front, so the bad one is met in the middle of a walk and not at its
  // first step.
  const Bytes unrelated = SignatureList(EFI_CERT_SHA256_GUID, {Filled(32, 0x99)});
  const Bytes database = Concat({unrelated, GetParam().tail});
  crypto_.trusts.insert({kSignature, "certificate"});
  crypto_.forbids.insert({kSignature, "certificate"});
  SetDatabase(u"db", database);
  SetDatabase(u"dbx", database);
  EXPECT_EQ(IsDigestListed(kDbx) != FALSE, GetParam().malformed);
  EXPECT_EQ(Signature(kDbx, Pkcs7QueryDbxEntry) != FALSE, GetParam().malformed);
  EXPECT_FALSE(IsDigestListed(kDb));
  EXPECT_FALSE(Signature(kDb, Pkcs7QueryDbEntry));
  EXPECT_TRUE(crypto_.calls.empty());  // nothing of the bad list is taken for an entry

  // A match ahead of the bad list stands.
  const Bytes matching = SignatureList(EFI_CERT_SHA256_GUID, {Filled(32, 0xD1)});
  // The walk returns at the match and never reaches the bad tail, so damage further on does not
  // undo a digest already found.
  SetDatabase(u"db", Concat({matching, GetParam().tail}));
  EXPECT_TRUE(IsDigestListed(kDb));
}

// "certificate" has 11 bytes, so 39 is the 28-byte header plus that text. A list size of 40 is
// below 28 + 16 = 44. A header size of 0xFFFFFFF0 plus 28 wraps to 12 in 32 bits, which would pass
// as smaller than 39. A signature size of 15 cannot hold the 16-byte owner. The last list claims
// 56 bytes where 28 + 27 = 55 are present, and that one merely ends the walk.
const MalformedCase kMalformedCases[] = {
    {"FewerThan28BytesLeft", Filled(27, 0), true},
    {"ListSizeZero", Concat({ListHeader(EFI_CERT_X509_GUID, 0, 0, 27), BytesOf("certificate")}), true},
    {"ListSizeBelowItsHeader",
     Concat({ListHeader(EFI_CERT_X509_GUID, 40, 16, 27), Filled(16, 0), BytesOf("certificate")}), true},
    {"HeaderSizeThatWrapsIn32Bits",
     Concat({ListHeader(EFI_CERT_X509_GUID, 39, 0xFFFFFFF0, 27), BytesOf("certificate")}), true},
    {"SignatureSizeZero", Concat({ListHeader(EFI_CERT_X509_GUID, 39, 0, 0), BytesOf("certificate")}), true},
    {"SignatureSizeBelowItsOwner", Concat({ListHeader(EFI_CERT_X509_GUID, 39, 0, 15), BytesOf("certificate")}), true},
    {"LastListLongerThanTheData",
     Concat({ListHeader(EFI_CERT_X509_GUID, 28 + 27 + 1, 0, 27), Filled(16, 0), BytesOf("certificate")}), false},
};

INSTANTIATE_TEST_SUITE_P(Lists, MalformedDatabaseTest, ::testing::ValuesIn(kMalformedCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DatabaseTest, TrustingCertificateIsAskedWithTheDigestAndLeavesItsPlace) {
  const Bytes first = SignatureList(EFI_CERT_X509_GUID, {BytesOf("other CA")});
  // Entries of one list share one size, so both names have 9 characters, making each entry 16 + 9
  // = 25 bytes. The last argument gives the list 4 header bytes, which the offset below has to
  // include.
  const Bytes second = SignatureList(EFI_CERT_X509_GUID, {BytesOf("skip CA 1"), BytesOf("trust CA1")}, 4);
  SetDatabase(u"db", Concat({SignatureList(EFI_CERT_RSA2048_GUID, {Filled(256, 0)}), first, second}));
  crypto_.trusts.insert({kSignature, "trust CA1"});
  ASSERT_TRUE(Signature(kDb, Pkcs7QueryDbEntry));

  ASSERT_EQ(crypto_.calls.size(), 3u);  // the RSA list is skipped
  EXPECT_EQ(crypto_.calls[0].entry, "other CA");
  const Pkcs7Call& call = crypto_.calls[2];
  EXPECT_EQ(call.code, Pkcs7QueryDbEntry);
  EXPECT_EQ(call.queryClass, Pkcs7QueryClassEntry);
  EXPECT_EQ(call.signedData, kSignature);
  EXPECT_EQ(call.entry, "trust CA1");
  // The service is handed the state's own digest buffer, not a copy.
  EXPECT_EQ(call.bufferIn, State().Digest);
  EXPECT_EQ(call.sizeIn, 32u);
  // The size goes in through a pointer, so the service may write to it. With a separate word, such
  // a write cannot change the DigestSize that later lookups depend on.
  EXPECT_NE(call.sizeWord, &State().DigestSize);  // a word of its own
  EXPECT_EQ(call.digestIn, Filled(32, 0xD1));
  const size_t rsaList = 28 + 16 + 256;
  // The offset counts from the start of the database to the entry, owner included: 300 for the RSA
  // list, 52 for the first certificate list, then 28 + 4 for the header and 25 for the skipped
  // entry, 409 in total.
  EXPECT_EQ(State().AuthorizingEntryOffset, rsaList + first.size() + 28 + 4 + 25);
  EXPECT_EQ(State().AuthorizingEntrySize, 25u);
}

TEST_F(DatabaseTest, ForbiddingCertificateAndDigestEntriesOfDbx) {
  SetDatabase(u"dbx", Concat({SignatureList(EFI_CERT_X509_GUID, {BytesOf("revoked")}),
                              SignatureList(EFI_CERT_SHA256_GUID, {Filled(32, 0x0D)})}));
  // Makes every query fail. Unlike a failed read of dbx, this does not forbid by itself; the
  // digest entry that follows does not match 0xD1 either, so the answer is FALSE.
  crypto_.override = [](const Pkcs7Call&) -> std::optional<EFI_STATUS> { return EFI_DEVICE_ERROR; };
  EXPECT_FALSE(Signature(kDbx, Pkcs7QueryDbxEntry));  // a failed query goes on to the next entry
  crypto_.override = nullptr;
  crypto_.forbids.insert({kSignature, "revoked"});
  EXPECT_TRUE(Signature(kDbx, Pkcs7QueryDbxEntry));
  EXPECT_EQ(State().AuthorizingEntryOffset, 0u);  // only db leaves a place

  // With nothing left in forbids, only the digest entry can make the next lookup answer TRUE.
  crypto_.forbids.clear();
  SetDigest(DigestSha256, Filled(32, 0x0D));  // a signature whose digest is revoked
  EXPECT_TRUE(Signature(kDbx, Pkcs7QueryDbxEntry));
}

TEST_F(DatabaseTest, TrustedTimeStampLeavesTheLow32BitsOfTheSigningTime) {
  SetDatabase(u"dbt", SignatureList(EFI_CERT_X509_GUID, {BytesOf("TSA 1"), BytesOf("TSA 2")}));
  // Needs 33 bits. SigningTime keeps 32 of them, so the leading 1 is dropped and 0x23456789
  // remains.
  crypto_.timeStamps[{kSignature, "TSA 2"}] = 0x123456789ull;
  ASSERT_TRUE(Signature(kDbt, Pkcs7QueryDbtEntry));
  EXPECT_EQ(State().SigningTime, 0x23456789);
  // TSA 1 is asked first and does not match, so the walk goes on to TSA 2, whose time is the one
  // stored.
  ASSERT_EQ(crypto_.calls.size(), 2u);
  EXPECT_EQ(crypto_.calls[1].code, Pkcs7QueryDbtEntry);
  EXPECT_EQ(crypto_.calls[1].sizeIn, 32u);

  // The lookup before left a time in the state. A failed one must reset it to 0, or a later
  // comparison would use the time of an earlier signature.
  crypto_.timeStamps.clear();
  EXPECT_FALSE(Signature(kDbt, Pkcs7QueryDbtEntry));
  EXPECT_EQ(State().SigningTime, 0);
}

// A dbx certificate-hash entry that matches the signature's chain, with its revocation time,
// against what dbt says of the signature's time-stamp.
struct RevocationCase {
  const char* name;
  // The hash followed by the revocation time, or the bare hash for the case that is too short.
  Bytes entry;
  std::optional<UINT64> signedAt;  // a time-stamp dbt trusts, signed then
  bool forbidden;
  // Whether dbt must be consulted at all; entries without a usable revocation time are decided
  // without it.
  bool asksDbt;
};

// Defined ahead of kRevocationCases because that table copies it while being built, and objects in
// one source file are initialized in the order they are defined.
const Bytes kTbsHash = Filled(32, 0x7B);
const UINT64 kRevokedAt = 1600000000;  // 2020-09-13 12:26:40

// The first three cases have a trusted time-stamp but must forbid without asking for it: a
// revocation time equal to the epoch, month 13, which cannot be converted, and an entry with no
// time. The others share one revocation time and move the signing time around it: one second
// before is allowed, the same second is forbidden.
const RevocationCase kRevocationCases[] = {
    {"RevokedAtAllTimes", CertificateHashEntry(kTbsHash, Time(1970, 1, 1)), 1000, true, false},
    {"RevocationTimeNotATime", CertificateHashEntry(kTbsHash, Time(2020, 13, 1)), 1000, true, false},
    {"EntryTooShortForItsTime", kTbsHash, 1000, true, false},
    {"NoTrustedTimeStamp", CertificateHashEntry(kTbsHash, Time(2020, 9, 13, 12, 26, 40)), std::nullopt, true, true},
    {"TimeStampedBeforeTheRevocation", CertificateHashEntry(kTbsHash, Time(2020, 9, 13, 12, 26, 40)), kRevokedAt - 1,
     false, true},
    {"TimeStampedAtTheRevocation", CertificateHashEntry(kTbsHash, Time(2020, 9, 13, 12, 26, 40)), kRevokedAt, true,
     true},
    // Beyond 2^31 - 1 the 32-bit signing time is negative: at or after every revocation time.
    {"SigningTimeNegativeIn32Bits", CertificateHashEntry(kTbsHash, Time(2020, 9, 13, 12, 26, 40)), 0x80000000ull, true,
     true},
};

class RevocationTest : public DatabaseTest, public ::testing::WithParamInterface<RevocationCase> {};

TEST_P(RevocationTest, CertificateHashForbidsUnlessTimeStampedBeforeItsRevocation) {
  // The double compares whole entries, so the key must hold the hash and the time together.
  const std::string entry(GetParam().entry.begin(), GetParam().entry.end());
  SetDatabase(u"dbx", SignatureList(EFI_CERT_X509_SHA256_GUID, {GetParam().entry}));
  SetDatabase(u"dbt", SignatureList(EFI_CERT_X509_GUID, {BytesOf("TSA")}));
  // The entry matches the signature in every case, so the outcome depends on the time rule alone.
  crypto_.forbids.insert({kSignature, entry});
  if (GetParam().signedAt) crypto_.timeStamps[{kSignature, "TSA"}] = *GetParam().signedAt;
  EXPECT_EQ(Signature(kDbx, Pkcs7QueryDbxEntry) != FALSE, GetParam().forbidden);
  // dbt holds a single certificate, so one consultation is exactly one query.
  EXPECT_EQ(CallsOf(Pkcs7QueryDbtEntry), GetParam().asksDbt ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Entries, RevocationTest, ::testing::ValuesIn(kRevocationCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DatabaseTest, PassedOverRevocationGoesOnToLaterEntriesAndAsksDbtOnce) {
  const Bytes early = CertificateHashEntry(kTbsHash, Time(2020, 9, 13, 12, 26, 40));
  const Bytes later = CertificateHashEntry(Filled(32, 0x7C), Time(2021, 1, 1));
  SetDatabase(u"dbt", SignatureList(EFI_CERT_X509_GUID, {BytesOf("TSA 1"), BytesOf("TSA 2")}));
  // 100 seconds before the first revocation and months before the second, so both matching hashes
  // are passed over.
  crypto_.timeStamps[{kSignature, "TSA 1"}] = kRevokedAt - 100;
  crypto_.forbids.insert({kSignature, std::string(early.begin(), early.end())});
  crypto_.forbids.insert({kSignature, std::string(later.begin(), later.end())});

  SetDatabase(u"dbx", SignatureList(EFI_CERT_X509_SHA256_GUID, {early, later}));
  EXPECT_FALSE(Signature(kDbx, Pkcs7QueryDbxEntry));  // time-stamped before both
  EXPECT_EQ(CallsOf(Pkcs7QueryDbtEntry), 1u);         // its first entry answered

  // A certificate entry after the passed-over hashes still forbids.
  crypto_.calls.clear();
  crypto_.forbids.insert({kSignature, "revoked"});
  SetDatabase(u"dbx", Concat({SignatureList(EFI_CERT_X509_SHA256_GUID, {early, later}),
                              SignatureList(EFI_CERT_X509_GUID, {BytesOf("revoked")})}));
  EXPECT_TRUE(Signature(kDbx, Pkcs7QueryDbxEntry));
  // Two hashes need the signing time, but the answer from the first is reused for the second.
  EXPECT_EQ(CallsOf(Pkcs7QueryDbtEntry), 1u);
  // Two hashes passed over and then the certificate. Stopping at the first passed-over hash would
  // miss the revocation behind it.
  EXPECT_EQ(CallsOf(Pkcs7QueryDbxEntry), 3u);
}

TEST_F(DatabaseTest, DbCertificateHashTrustsWithoutTheRevocationRule) {
  // In dbx this time would bring the revocation rule into play. In db the entry trusts the
  // signature although no dbt is set up, and dbt is never asked.
  const Bytes entry = CertificateHashEntry(kTbsHash, Time(2020, 1, 1));
  SetDatabase(u"db", SignatureList(EFI_CERT_X509_SHA256_GUID, {entry}));
  crypto_.trusts.insert({kSignature, std::string(entry.begin(), entry.end())});
  EXPECT_TRUE(Signature(kDb, Pkcs7QueryDbEntry));
  EXPECT_EQ(State().AuthorizingEntryOffset, 28u);
  // 16 bytes of owner, then 48 of data: a 32-byte hash and a 16-byte EFI_TIME.
  EXPECT_EQ(State().AuthorizingEntrySize, 16u + 48u);
  EXPECT_EQ(CallsOf(Pkcs7QueryDbtEntry), 0u);
}

// TimeToEpochSeconds against the C library's own count (UTC).
struct TimeCase {
  const char* name;
  EFI_TIME time;
  bool valid;
};

// An independent count to compare against. struct tm counts years from 1900 and months from 0.
// timegm reads the fields as UTC, where mktime would apply the machine's time zone, and it carries
// a second of 60 into the next minute.
UINT64 CSeconds(int Year, int Month, int Day, int Hour, int Minute, int Second) {
  std::tm tm{};
  tm.tm_year = Year - 1900;
  tm.tm_mon = Month - 1;
  tm.tm_mday = Day;
  tm.tm_hour = Hour;
  tm.tm_min = Minute;
  tm.tm_sec = Second;
  return static_cast<UINT64>(timegm(&tm));
}

class EpochSecondsTest : public ::testing::TestWithParam<TimeCase> {};

TEST_P(EpochSecondsTest, CountsSecondsSince1970OrRefuses) {
  const EFI_TIME& t = GetParam().time;
  // Any value but 0 would do: it shows that a refusal writes 0 to the output and does not just
  // leave it alone.
  UINT64 seconds = 12345;
  if (!GetParam().valid) {
    EXPECT_EQ(TimeToEpochSeconds(t, &seconds), EFI_INVALID_PARAMETER);
    EXPECT_EQ(seconds, 0u);
    return;
  }
  ASSERT_EQ(TimeToEpochSeconds(t, &seconds), EFI_SUCCESS);
  EXPECT_EQ(seconds, CSeconds(t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second));
}

// Fills the fields CSeconds has no parameter for. Since its count still has to match, the
// conversion must ignore them; applying the zone of -480 minutes would shift the result by 28800
// seconds.
EFI_TIME WithZoneAndNanoseconds(EFI_TIME Time) {
  Time.Nanosecond = 999999999;
  Time.TimeZone = -480;
  Time.Daylight = 1;
  return Time;
}

// 2000 is a leap year and 2100 is not, so 1 March 2100 would be a day off if every fourth year
// counted as one. Second 60 is accepted and gives the same count as 2017-01-01 00:00:00, while 61
// is refused. The refused cases each put one field just outside its range.
const TimeCase kTimeCases[] = {
    {"Epoch", Time(1970, 1, 1), true},
    {"LeapDay", Time(2024, 2, 29, 23, 59, 59), true},
    {"CenturyLeapYear", Time(2000, 12, 31, 12, 0, 0), true},
    {"CenturyCommonYear", Time(2100, 3, 1), true},
    {"LeapSecond", Time(2016, 12, 31, 23, 59, 60), true},
    {"ZoneAndNanosecondsIgnored", WithZoneAndNanoseconds(Time(2011, 10, 19, 18, 41, 42)), true},
    {"YearBefore1970", Time(1969, 12, 31), false},
    {"MonthZero", Time(2020, 0, 1), false},
    {"Month13", Time(2020, 13, 1), false},
    {"DayZero", Time(2020, 1, 0), false},
    {"Day32", Time(2020, 1, 32), false},
    {"Hour24", Time(2020, 1, 1, 24), false},
    {"Minute60", Time(2020, 1, 1, 0, 60), false},
    {"Second61", Time(2020, 1, 1, 0, 0, 61), false},
};

INSTANTIATE_TEST_SUITE_P(Times, EpochSecondsTest, ::testing::ValuesIn(kTimeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EpochSeconds, DayBeyondItsMonthIsTheSameAsTheDayItRunsInto) {
  UINT64 overflowing = 0, plain = 0;
  // Days are checked against 31 and not against the length of the month. February 2021 has 28
  // days, so day 31 runs 3 days over and lands on 3 March, which is 18689 days after the epoch, or
  // 1614729600 seconds.
  ASSERT_EQ(TimeToEpochSeconds(Time(2021, 2, 31), &overflowing), EFI_SUCCESS);
  ASSERT_EQ(TimeToEpochSeconds(Time(2021, 3, 3), &plain), EFI_SUCCESS);
  EXPECT_EQ(overflowing, plain);
  EXPECT_EQ(plain, 1614729600u);
}

}  // namespace
}  // namespace image_security_test
