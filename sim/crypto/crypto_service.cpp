/*
 * Turns each protocol call into a checked, recorded question about a held signature. A static
 * entry finds its CryptoService from the interface pointer and forwards to the member. Pkcs7Query
 * gives Answer a record to fill; Answer checks the arguments, takes the signature up through Hold,
 * reads the entry and asks the signature, and Keep then logs and stores the record. Hashing runs
 * apart from this and is logged only when it refuses a call. Certificate sets point into held
 * signatures, so a caller must finish with a set before ending its signature.
 */
#include "sim/crypto/crypto_service.h"

#include <openssl/err.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "sim/core/boot_log.h"
#include "sim/core/service_guard.h"
#include "sim/crypto/authenticode_signature.h"
#include "sim/crypto/crypto_error.h"
#include "sim/crypto/digest_algorithm.h"
#include "sim/crypto/signature_entry.h"
#include "sim/crypto/time_stamps.h"
#include "sim/services/pool.h"
#include "sim/services/status_name.h"

namespace sim {
namespace {

using crypto::QueryAnswer;

constexpr UINT64 kInstanceSignature = 0x5643535450595243;  // "CRYPTSCV"
// A signature sits in a certificate-table entry, whose length is 32 bits.
constexpr UINTN kMaxSignedDataBytes = std::numeric_limits<UINT32>::max();
// A certificate set counts its records in one byte.
constexpr size_t kMaxSetCertificates = 255;

// What each query code takes: code, class, name, entry data.
struct QueryKind {
  UINT8 code;
  UINT32 queryClass;
  std::string_view name;
  bool takesEntry;
};
// Lookup, class check and record names all read this table. A new row also needs a case in the
// second switch of Answer, whose default would otherwise answer EFI_UNSUPPORTED, and a new count
// in the assertion below.
constexpr QueryKind kQueryKinds[] = {
    {Pkcs7QueryEndSignature, Pkcs7QueryClassEndSignature, "end of signature", false},
    {Pkcs7QueryDbEntry, Pkcs7QueryClassEntry, "db entry", true},
    {Pkcs7QueryDigestAlgorithm, Pkcs7QueryClassDigestAlgorithm, "digest algorithm", false},
    {Pkcs7QueryDbxEntry, Pkcs7QueryClassEntry, "dbx entry", true},
    {Pkcs7QueryDbtEntry, Pkcs7QueryClassEntry, "dbt entry", true},
    {Pkcs7QueryPassedCertificates, Pkcs7QueryClassEntry, "passed certificates", false},
    {Pkcs7QueryFailedCertificates, Pkcs7QueryClassEntry, "failed certificates", false},
};
static_assert(std::size(kQueryKinds) == 7);

const QueryKind* FindQueryKind(UINT8 code) {
  const auto* it = std::find_if(std::begin(kQueryKinds), std::end(kQueryKinds),
                                [code](const QueryKind& kind) { return kind.code == code; });
  return it == std::end(kQueryKinds) ? nullptr : it;
}

QueryAnswer Invalid(std::string reason) { return {EFI_INVALID_PARAMETER, std::move(reason)}; }

// Null data gives an empty span whatever size came with it, so Answer's emptiness checks also
// catch a null pointer with a non-zero size.
std::span<const UINT8> BytesAt(const void* data, UINTN size) {
  if (data == nullptr) return {};
  return {static_cast<const UINT8*>(data), size};
}

// Builds one line from the parts that are known, in the form "Pkcs7Query db entry (ENTRY) of
// signature 1 by SIGNER: STATUS, REASON". Signature number 0 means none was taken up, so that part
// and the signer are left out.
std::string RecordText(const CryptoQueryRecord& record) {
  std::string text = "Pkcs7Query " + Pkcs7QueryName(record.code);
  if (!record.entryText.empty()) text += " (" + record.entryText + ")";
  if (record.signature != 0) {
    text += " of signature " + std::to_string(record.signature);
    if (!record.signer.empty()) text += " by " + record.signer;
  }
  text += ": " + StatusName(record.status);
  if (!record.reason.empty()) text += ", " + record.reason;
  return text;
}

// Facts that were not established are omitted instead of logged as zero, because digest algorithm
// 0 is a real answer (SHA-1).
std::vector<LogField> RecordFields(const CryptoQueryRecord& record) {
  std::vector<LogField> fields;
  fields.push_back({"code", UINT64{record.code}});
  fields.push_back({"class", UINT64{record.queryClass}});
  fields.push_back({"status", StatusName(record.status)});
  fields.push_back({"reason", record.reason});
  if (record.signature != 0) fields.push_back({"signature", record.signature});
  if (!record.signer.empty()) fields.push_back({"signer", record.signer});
  if (!record.entryText.empty()) fields.push_back({"entry", record.entryText});
  if (record.signingTime) fields.push_back({"signing-time", static_cast<UINT64>(*record.signingTime)});
  if (record.digestAlgorithm) fields.push_back({"digest-algorithm", UINT64{*record.digestAlgorithm}});
  return fields;
}

}  // namespace

std::string Pkcs7QueryName(UINT8 code) {
  const QueryKind* kind = FindQueryKind(code);
  return kind != nullptr ? std::string(kind->name) : "code " + std::to_string(code);
}

// A signature taken up: its bytes (by which later calls name it), its number in the records,
// and what it parsed to, or why it did not.
struct CryptoService::HeldSignature {
  std::vector<UINT8> bytes;
  UINT64 number = 0;
  std::unique_ptr<crypto::AuthenticodeSignature> signature;
  EFI_STATUS status = EFI_SUCCESS;
  std::string reason;
};

// Each digest is fetched once into the slot of its algorithm index, so indexes must stay below 4,
// the size of the array. A slot left null, by a failed fetch or an index no algorithm has, makes
// the constructor throw, so HashRegions can use the slots without testing them.
CryptoService::CryptoService(BootLog* log, Pool* pool)
    : instance_{{nullptr, &Pkcs7QueryEntry, &HashRegionsEntry}, kInstanceSignature, this},
      log_(log),
      pool_(pool),
      hashContext_(EVP_MD_CTX_new()) {
  for (const crypto::DigestAlgorithm& algorithm : crypto::DigestAlgorithms())
    digests_[algorithm.index].reset(EVP_MD_fetch(nullptr, algorithm.openSslName, nullptr));
  if (!hashContext_ || std::any_of(digests_.begin(), digests_.end(), [](const auto& md) { return !md; }))
    throw std::runtime_error("OpenSSL lacks the digests of the crypto service: " + crypto::TakeOpenSslError());
}

// Defined here because destroying held_ needs the complete HeldSignature, which the header only
// declares.
CryptoService::~CryptoService() = default;

CryptoService* CryptoService::FromInterface(CryptoServiceProtocol* interface) {
  // The protocol is the first member of its instance, so the two addresses are one.
  auto* instance = reinterpret_cast<Instance*>(interface);
  // The marker is compared before owner is used, so an interface pointer that does not lead to one
  // of these instances is turned away instead of followed.
  if (instance == nullptr || instance->signature != kInstanceSignature) return nullptr;
  return instance->owner;
}

EFI_STATUS EFIAPI CryptoService::Pkcs7QueryEntry(CryptoServiceProtocol* This, const void* SignedData,
                                                 UINTN SignedDataSize, const void* EntryData, UINTN EntryDataSize,
                                                 void** Buffer, UINTN* Size, UINT8 QueryCode, UINT32 QueryClass) {
  // The protocol calls a plain function without an object, so the service has to be recovered from
  // This before anything else can be done.
  return GuardService("Pkcs7Query", [&] {
    CryptoService* service = FromInterface(This);
    if (service == nullptr) return EFI_INVALID_PARAMETER;
    return service->Pkcs7Query(SignedData, SignedDataSize, EntryData, EntryDataSize, Buffer, Size, QueryCode,
                               QueryClass);
  });
}

EFI_STATUS EFIAPI CryptoService::HashRegionsEntry(CryptoServiceProtocol* This, const EFI_GUID* HashAlgorithm,
                                                  UINTN RegionCount, const void* const* RegionStarts,
                                                  const UINTN* RegionSizes, UINT8* Digest) {
  return GuardService("HashRegions", [&] {
    CryptoService* service = FromInterface(This);
    if (service == nullptr) return EFI_INVALID_PARAMETER;
    return service->HashRegions(HashAlgorithm, RegionCount, RegionStarts, RegionSizes, Digest);
  });
}

EFI_STATUS CryptoService::HashRegions(const EFI_GUID* algorithm, UINTN regionCount, const void* const* regionStarts,
                                      const UINTN* regionSizes, UINT8* digest) {
  if (algorithm == nullptr || digest == nullptr) {
    LogHashFailure(EFI_INVALID_PARAMETER, "no algorithm or no digest buffer");
    return EFI_INVALID_PARAMETER;
  }
  const crypto::DigestAlgorithm* known = crypto::DigestAlgorithmByGuid(*algorithm);
  if (known == nullptr) {
    LogHashFailure(EFI_UNSUPPORTED, "an unknown hash algorithm");
    return EFI_UNSUPPORTED;
  }
  // Null arrays are accepted when there are no regions; the result is then the digest of empty
  // input.
  if (regionCount != 0 && (regionStarts == nullptr || regionSizes == nullptr)) {
    LogHashFailure(EFI_INVALID_PARAMETER, "no region arrays");
    return EFI_INVALID_PARAMETER;
  }
  // One context serves all calls, so two calls must not overlap. Initialising it drops whatever an
  // earlier call left behind, including one that returned in the middle of its regions.
  EVP_MD_CTX* context = hashContext_.get();
  if (EVP_DigestInit_ex(context, digests_[known->index].get(), nullptr) != 1) throw std::bad_alloc();
  for (UINTN i = 0; i < regionCount; ++i) {
    if (regionSizes[i] == 0) continue;  // an empty region adds nothing, wherever it starts
    if (regionStarts[i] == nullptr) {
      LogHashFailure(EFI_INVALID_PARAMETER, "a region without a start");
      return EFI_INVALID_PARAMETER;
    }
    if (EVP_DigestUpdate(context, regionStarts[i], regionSizes[i]) != 1) throw std::bad_alloc();
  }
  unsigned int length = 0;
  // The digest buffer is written only here, so a refused call leaves it untouched. It must have
  // room for the chosen algorithm's full digest, for example 32 bytes for SHA-256, as no length is
  // passed in.
  if (EVP_DigestFinal_ex(context, digest, &length) != 1) throw std::bad_alloc();
  return EFI_SUCCESS;
}

EFI_STATUS CryptoService::Pkcs7Query(const void* signedData, UINTN signedDataSize, const void* entryData,
                                     UINTN entryDataSize, void** buffer, UINTN* size, UINT8 code, UINT32 queryClass) {
  // The record lives outside the try block and is filled by reference, so what Answer learned
  // before a CryptoError, such as the signature number and signer, is still kept. Other exceptions
  // pass through and leave no record.
  CryptoQueryRecord record;
  record.code = code;
  record.queryClass = queryClass;
  QueryAnswer answer;
  try {
    answer = Answer(record, BytesAt(signedData, signedDataSize), BytesAt(entryData, entryDataSize), buffer, size);
  } catch (const crypto::CryptoError& e) {
    answer = {e.Status(), e.what()};
  }
  ERR_clear_error();  // nothing of one query's failures is left for the next
  record.status = answer.status;
  record.reason = std::move(answer.reason);
  record.signingTime = answer.signingTime;
  // The status is copied first because the record is moved away on the next line.
  const EFI_STATUS status = record.status;
  Keep(std::move(record));
  return status;
}

// Arguments are checked before Hold, so a call refused for them takes up no signature and its
// record keeps number 0. The entry is parsed after Hold, so a malformed entry is still recorded
// against its signature.
QueryAnswer CryptoService::Answer(CryptoQueryRecord& record, std::span<const UINT8> signedData,
                                  std::span<const UINT8> entryData, void** buffer, UINTN* size) {
  const QueryKind* kind = FindQueryKind(record.code);
  if (kind == nullptr) return {EFI_UNSUPPORTED, "an unknown query code"};
  if (record.queryClass != kind->queryClass)
    return Invalid("class " + std::to_string(record.queryClass) + " does not go with this code");
  if (signedData.empty()) return Invalid("no signed data");
  if (signedData.size() > kMaxSignedDataBytes) return Invalid("signed data larger than a certificate-table entry");
  // Ending a signature needs neither entry nor buffers, and must not reach Hold, which would take
  // up the very signature being let go.
  if (record.code == Pkcs7QueryEndSignature) return Release(record, signedData);

  if (kind->takesEntry) {
    if (entryData.empty()) return Invalid("no entry data");
    record.entry.assign(entryData.begin(), entryData.end());
  }
  // Checks the pointers each code will use later. The set queries also clear their outputs at this
  // point, so every later failure leaves the caller with a null buffer and size 0.
  switch (record.code) {
    case Pkcs7QueryDigestAlgorithm:
      if (buffer == nullptr || *buffer == nullptr) return Invalid("no byte for the algorithm");
      break;
    case Pkcs7QueryDbEntry:
      if (buffer == nullptr || *buffer == nullptr || size == nullptr) return Invalid("no image digest");
      break;
    case Pkcs7QueryDbtEntry:
      if (size == nullptr) return Invalid("no size word for the signing time");
      break;
    case Pkcs7QueryPassedCertificates:
    case Pkcs7QueryFailedCertificates:
      if (buffer == nullptr || size == nullptr) return Invalid("no buffer pointer or size word for the set");
      *buffer = nullptr;
      *size = 0;
      break;
    default:
      break;
  }

  HeldSignature& held = Hold(signedData);
  record.signature = held.number;
  // A signature that did not parse stays held, and each later query about it gets the same status
  // and reason.
  if (!held.signature) return {held.status, held.reason};
  const crypto::AuthenticodeSignature& signature = *held.signature;
  record.signer = signature.SignerText();

  std::optional<crypto::SignatureEntry> entry;
  if (kind->takesEntry) {
    entry.emplace(entryData);
    record.entryText = entry->Describe();
  }
  switch (record.code) {
    case Pkcs7QueryDigestAlgorithm: {
      const crypto::DigestAlgorithm* algorithm = signature.ImageDigestAlgorithm();
      if (algorithm == nullptr)
        return {EFI_UNSUPPORTED, "the image digest's algorithm is not SHA-1, SHA-256, SHA-384 or SHA-512"};
      *static_cast<UINT8*>(*buffer) = algorithm->index;
      record.digestAlgorithm = algorithm->index;
      return {EFI_SUCCESS, std::string(algorithm->name)};
    }
    case Pkcs7QueryDbEntry:
      // Here the buffer and size are inputs: the image digest and its length in bytes.
      return signature.TrustedBy(*entry, BytesAt(*buffer, *size));
    case Pkcs7QueryDbxEntry:
      return signature.ForbiddenBy(*entry);
    case Pkcs7QueryDbtEntry: {
      QueryAnswer answer = crypto::TimeStamps(signature).TrustedBy(*entry);
      // On success the size word carries the signing time in seconds since 1970, not a length. Any
      // other answer leaves the caller's value as it was.
      if (answer.status == EFI_SUCCESS) *size = static_cast<UINTN>(*answer.signingTime);
      return answer;
    }
    case Pkcs7QueryPassedCertificates:
      return CertificateSet(signature.SignerChain(), buffer, size);
    case Pkcs7QueryFailedCertificates:
      return CertificateSet(signature.OtherCertificates(), buffer, size);
    default:
      return {EFI_UNSUPPORTED, "an unknown query code"};
  }
}

// Succeeds whether or not the signature was held, so ending one twice does no harm. The signer's
// text is taken before the erase, which destroys the parsed signature and with it the certificate
// bytes that earlier sets point at.
QueryAnswer CryptoService::Release(CryptoQueryRecord& record, std::span<const UINT8> signedData) {
  const auto it = std::find_if(held_.begin(), held_.end(),
                               [&](const auto& held) { return std::ranges::equal(held->bytes, signedData); });
  if (it == held_.end()) return {EFI_SUCCESS, "nothing was held for it"};
  record.signature = (*it)->number;
  if ((*it)->signature) record.signer = (*it)->signature->SignerText();
  held_.erase(it);
  return {EFI_SUCCESS, "released"};
}

// Signatures are matched by their full bytes, not by address, so the same data passed from another
// buffer finds the same entry. The bytes are copied for that comparison. Entries sit behind
// unique_ptr, so the returned reference stays valid when held_ grows, until Release erases the
// entry.
CryptoService::HeldSignature& CryptoService::Hold(std::span<const UINT8> signedData) {
  for (const auto& held : held_)
    if (std::ranges::equal(held->bytes, signedData)) return *held;
  auto held = std::make_unique<HeldSignature>();
  held->bytes.assign(signedData.begin(), signedData.end());
  // The number is used up even when parsing fails, and numbers are not reused after a release. The
  // same bytes taken up again later get a new one.
  held->number = nextSignature_++;
  try {
    held->signature = std::make_unique<crypto::AuthenticodeSignature>(signedData);
  } catch (const crypto::CryptoError& e) {
    held->status = e.Status();
    held->reason = e.what();
  }
  held_.push_back(std::move(held));
  return *held_.back();
}

// Lays out one count byte followed directly by the records, in a single pool block that nothing
// here frees. Buffer and size are set only once the block is complete.
QueryAnswer CryptoService::CertificateSet(std::span<const crypto::X509Certificate* const> certificates, void** buffer,
                                          UINTN* size) {
  if (certificates.empty()) return {EFI_NOT_FOUND, "no certificates"};
  if (pool_ == nullptr) return {EFI_OUT_OF_RESOURCES, "no pool for the set"};
  // Certificates beyond 255 are dropped: 300 of them give a count byte of 255 and 255 records.
  const size_t count = std::min(certificates.size(), kMaxSetCertificates);
  const UINTN bytes = 1 + count * sizeof(CertificateSetRecord);
  void* memory = nullptr;
  if (EFI_STATUS s = pool_->AllocatePool(EfiBootServicesData, bytes, &memory); EFI_ERROR(s))
    return {s, "no pool memory for the set"};
  auto* out = static_cast<UINT8*>(memory);
  out[0] = static_cast<UINT8>(count);
  std::string subjects;
  for (size_t i = 0; i < count; ++i) {
    const std::span<const UINT8> der = certificates[i]->Der();
    // The record holds the address of the certificate's encoding, not a copy, which ties the set
    // to the held signature.
    const CertificateSetRecord entry{static_cast<UINT32>(der.size()), reinterpret_cast<UINT64>(der.data())};
    // Records start at offset 1 and so may be misaligned for their fields; memcpy avoids writing
    // through a misaligned pointer.
    std::memcpy(out + 1 + i * sizeof entry, &entry, sizeof entry);
    subjects += (i == 0 ? "" : "; ") + certificates[i]->Subject();
  }
  *buffer = memory;
  *size = bytes;
  return {EFI_SUCCESS, std::to_string(count) + (count == 1 ? " certificate: " : " certificates: ") + subjects};
}

// Logging comes first because it reads the record that is then moved into records_. The record is
// stored even without a log.
void CryptoService::Keep(CryptoQueryRecord record) {
  if (log_ != nullptr) log_->Add(log_category::kCrypto, RecordText(record), RecordFields(record));
  records_.push_back(std::move(record));
}

// Refused hash calls go to the log alone and do not appear in Records().
void CryptoService::LogHashFailure(EFI_STATUS status, const char* why) const {
  if (log_ != nullptr)
    log_->Add(log_category::kCrypto, "HashRegions: " + StatusName(status) + ", " + why,
              {{"status", StatusName(status)}, {"reason", std::string(why)}});
}

}  // namespace sim
