// The Secure Boot signature databases db (allowed), dbx (forbidden) and dbt (trusted
// time-stamping authorities): authenticated variables under EFI_IMAGE_SECURITY_DATABASE_GUID,
// each a sequence of EFI_SIGNATURE_LISTs. The queries answer about the digest and signatures
// of the image in ImageVerifyState.
//
// A database that cannot be read (other than being absent), or whose lists are malformed,
// fails closed: dbx then forbids what asks it, db and dbt trust nothing (further).
#pragma once
#include "uefi/base_types.h"
#include "uefi/time.h"

struct SignatureDatabase {
  const CHAR16* Name;
  // The answer when the database cannot be read or a malformed list ends its walk.
  BOOLEAN AnswerWhenUnreadable;
};

inline constexpr SignatureDatabase kDb = {u"db", FALSE};
inline constexpr SignatureDatabase kDbx = {u"dbx", TRUE};
inline constexpr SignatureDatabase kDbt = {u"dbt", FALSE};

// A database's data, read into a pool buffer that FreeSignatureDatabase releases.
struct SignatureDatabaseData {
  UINT8* Data;
  UINTN Size;
};

enum SignatureDatabaseRead {
  DatabaseRead,        // Data holds Size bytes
  DatabaseAbsent,      // not found, or empty: lists nothing
  DatabaseUnreadable,  // any other failure, an allocation's included
};

SignatureDatabaseRead ReadSignatureDatabase(const SignatureDatabase& Database, SignatureDatabaseData* Out);
void FreeSignatureDatabase(SignatureDatabaseData* Data);

// One list of a database as the walk found it; its entries lie wholly within the data.
struct SignatureListView {
  EFI_GUID SignatureType;
  UINT32 SignatureSize;  // bytes of one entry: its owner GUID, then SignatureSize - 16 of data
  UINT64 EntriesOffset;  // of the first entry, from the start of the database's data
  UINT64 EntryCount;
};

struct SignatureListCursor {
  const UINT8* Data;
  UINT64 Left;    // bytes from Offset to the end of the data
  UINT64 Offset;  // of the next list
};

enum SignatureListStep {
  ListFound,      // *List describes the next list
  ListsEnded,     // no bytes left, or a last list longer than the bytes left
  ListMalformed,  // fewer than 28 bytes left for a header, a SignatureListSize below
                  // 28 + SignatureHeaderSize, or a SignatureSize below 16
};

inline SignatureListCursor SignatureListsOf(const SignatureDatabaseData& Data) { return {Data.Data, Data.Size, 0}; }
SignatureListStep NextSignatureList(SignatureListCursor* Cursor, SignatureListView* List);

// Walks Data's lists until Matches(List) holds for one: ListFound when it did, ListsEnded when
// the walk ended without, ListMalformed when a malformed list ended it first.
template <typename Matcher>
SignatureListStep FindSignatureList(const SignatureDatabaseData& Data, Matcher Matches) {
  SignatureListCursor cursor = SignatureListsOf(Data);
  SignatureListView list;
  for (;;) {
    const SignatureListStep step = NextSignatureList(&cursor, &list);
    if (step != ListFound || Matches(list)) return step;
  }
}

// Some list of the database satisfies Matches(Data, List). FALSE when the database is absent;
// its AnswerWhenUnreadable when it cannot be read or a malformed list ends the walk first.
template <typename Matcher>
BOOLEAN SomeSignatureListMatches(const SignatureDatabase& Database, Matcher Matches) {
  SignatureDatabaseData data;
  const SignatureDatabaseRead read = ReadSignatureDatabase(Database, &data);
  if (read != DatabaseRead) return read == DatabaseUnreadable ? Database.AnswerWhenUnreadable : FALSE;
  const SignatureListStep step =
      FindSignatureList(data, [&](const SignatureListView& List) { return Matches(data, List); });
  FreeSignatureDatabase(&data);
  if (step == ListMalformed) return Database.AnswerWhenUnreadable;
  return step == ListFound ? TRUE : FALSE;
}

// The data of entry Index of List (after its owner GUID), SignatureSize - 16 bytes.
inline const UINT8* SignatureEntryData(const SignatureDatabaseData& Data, const SignatureListView& List, UINT64 Index) {
  return Data.Data + List.EntriesOffset + Index * List.SignatureSize + sizeof(EFI_GUID);
}

// The image's current digest (ImageVerifyState.Digest, DigestSize bytes) is an entry of a list
// of type DigestCertType with entries of DigestSize bytes.
BOOLEAN IsDigestListed(const SignatureDatabase& Database);

// Some entry of the database matches the PKCS#7 SignedData: a certificate or certificate-hash
// entry by CryptoServiceProtocol's Pkcs7Query with QueryCode (Pkcs7QueryDbEntry for db,
// Pkcs7QueryDbxEntry for dbx, Pkcs7QueryDbtEntry for dbt), a digest entry of the current
// digest's type (for digests of 32 bytes or more) by equality. A db match on a certificate
// or certificate hash leaves its place in AuthorizingEntryOffset and AuthorizingEntrySize; a
// dbt match leaves its signing time in SigningTime (0 otherwise). A dbx certificate-hash match
// with a revocation time forbids only a signature without a dbt-trusted time-stamp, or one
// time-stamped at or after that time.
BOOLEAN IsSignatureListed(const void* SignedData, UINTN SignedDataSize, const SignatureDatabase& Database,
                          UINT8 QueryCode);

// Seconds from 1970-01-01 00:00:00 to Time, its time zone and daylight fields ignored; a day
// beyond its month's length runs into the next month. EFI_INVALID_PARAMETER, with *Seconds 0,
// for a year before 1970 or a month, day, hour, minute or second out of range.
EFI_STATUS TimeToEpochSeconds(const EFI_TIME& Time, UINT64* Seconds);

// The database may hold a list of SignatureType: it does, or it cannot be read or walked to
// its end. FALSE only when it was read (or is absent) and holds no such list.
BOOLEAN SignatureDatabaseMayList(const SignatureDatabase& Database, const EFI_GUID& SignatureType);
