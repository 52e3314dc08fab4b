/*
 * Renders the verdict on one image as indented text or as a JSON object. ReportText goes from the
 * outcome to the evidence: the allowed or refused line, what the crypto queries say of each
 * signature, a digest match in db, and the records added to the execution table. The outcome comes
 * from the driver's status alone; the databases in the settings serve to name the entries behind
 * it. ReportJson gives the outcome and the records without the explanations.
 */
#include "sim/runtime/hex_text.h"
#include "tools/dxesim/verify_report.h"

#include <algorithm>
#include <ctime>

#include "sim/crypto/x509_certificate.h"
#include "sim/runtime/utf16.h"
#include "sim/services/guid_names.h"
#include "sim/services/status_name.h"
#include "uefi/protocols/crypto_service.h"
#include "uefi/signature_list.h"

namespace dxesim {
namespace {

using Json = nlohmann::ordered_json;
using sim::CryptoQueryRecord;

// Digest list types by the driver's algorithm index.
const EFI_GUID* const kDigestTypes[] = {&EFI_CERT_SHA1_GUID, &EFI_CERT_SHA256_GUID, &EFI_CERT_SHA384_GUID,
                                        &EFI_CERT_SHA512_GUID};
constexpr const char* kDigestNames[] = {"SHA-1", "SHA-256", "SHA-384", "SHA-512"};
// An index is checked against the size of one array and may then be used in both, so they must
// have the same length and order.
static_assert(std::size(kDigestTypes) == std::size(kDigestNames));

// For a database query success means that the entry matched, so it is good news for db and bad
// news for dbx.
bool Succeeded(const CryptoQueryRecord& q, UINT8 code) { return q.code == code && q.status == EFI_SUCCESS; }

// Null means either that the query was not about a database or that the run was given none of that
// kind; callers have to check for it.
const VerifyDatabase* DatabaseOf(UINT8 code, const VerifySettings& settings) {
  switch (code) {
    case Pkcs7QueryDbEntry:
      return settings.db;
    case Pkcs7QueryDbxEntry:
      return settings.dbx;
    case Pkcs7QueryDbtEntry:
      return settings.dbt;
    default:
      return nullptr;
  }
}

std::string EntryText(const VerifyDatabase& database, const DatabaseEntry& entry) {
  std::string text = database.Name() + " entry " + std::to_string(entry.number) + ", " +
                     DescribeEntry(entry.type, entry.data);
  if (!entry.source.empty()) text += ", from " + entry.source;
  return text;
}

// The database entry a query was about: the first of its database with that data, as the
// driver walks them in order.
std::string QueriedEntry(const CryptoQueryRecord& q, const VerifySettings& settings) {
  const VerifyDatabase* database = DatabaseOf(q.code, settings);
  if (database != nullptr)
    if (const auto entry = database->Find(q.entry)) return EntryText(*database, *entry);
  // Reached when the database was not given or does not hold the queried data; the text kept with
  // the query then stands in for the entry's number and source.
  return "an entry, " + (q.entryText.empty() ? std::string("unread") : q.entryText);
}

// Second 0 gives 1970-01-01T00:00:00Z. A time gmtime_r cannot convert leaves the "?" in place.
std::string UtcText(INT64 seconds) {
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm utc{};
  char text[32] = "?";
  if (gmtime_r(&time, &utc) != nullptr) std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// The signatures the driver asked about, in the order it first did.
std::vector<UINT64> SignaturesAsked(const std::vector<CryptoQueryRecord>& queries) {
  // A signature value of 0 marks a query that concerns no signature. Queries with the values 7, 7,
  // 0, 9, 7 give {7, 9}, which the report numbers 1 and 2.
  std::vector<UINT64> signatures;
  for (const CryptoQueryRecord& q : queries)
    if (q.signature != 0 && std::find(signatures.begin(), signatures.end(), q.signature) == signatures.end())
      signatures.push_back(q.signature);
  return signatures;
}

// What the queries about one signature say of it, one line each.
void ExplainSignature(std::string& out, size_t number, UINT64 signature, const ImageReport& report,
                      const VerifySettings& settings) {
  // Pointers into the report's own list, valid as long as the report is.
  std::vector<const CryptoQueryRecord*> queries;
  for (const CryptoQueryRecord& q : report.verdict.queries)
    if (q.signature == signature) queries.push_back(&q);
  std::string label = "signature " + std::to_string(number);
  std::string about;
  // The signer is taken from the first query alone, while the digest names come from any query
  // that carries a known algorithm index. Signer "Example CA" with index 1 gives "signature 1
  // (Example CA; SHA-256)"; with neither, the brackets are dropped.
  if (!queries.empty() && !queries.front()->signer.empty()) about = queries.front()->signer;
  for (const CryptoQueryRecord* q : queries)
    if (q->digestAlgorithm && *q->digestAlgorithm < std::size(kDigestNames))
      about += (about.empty() ? "" : "; ") + std::string(kDigestNames[*q->digestAlgorithm]);
  if (!about.empty()) label += " (" + about + ")";

  // Worked out before the loop because it decides whether failed db queries are worth a line. If
  // entries 1 and 2 fail and entry 3 matches, just the match is shown; if none matches, each
  // failure is listed with its reason.
  const bool trusted = std::any_of(queries.begin(), queries.end(),
                                   [](const CryptoQueryRecord* q) { return Succeeded(*q, Pkcs7QueryDbEntry); });
  bool said = false;
  for (const CryptoQueryRecord* q : queries) {
    std::string line;
    switch (q->code) {
      case Pkcs7QueryDigestAlgorithm:
        // Success adds no line, since the algorithm already appears in the label.
        if (q->status != EFI_SUCCESS) line = "cannot be checked: " + q->reason;
        break;
      case Pkcs7QueryDbxEntry:
        // EFI_NOT_FOUND is the ordinary answer for a signature that is not forbidden and stays
        // silent. Any other failure is shown, because that entry was then not really ruled out.
        if (q->status == EFI_SUCCESS)
          line = "forbidden by " + QueriedEntry(*q, settings);
        else if (q->status != EFI_NOT_FOUND)
          line = "not checked against " + QueriedEntry(*q, settings) + ": " + q->reason;
        break;
      case Pkcs7QueryDbtEntry:
        if (q->status == EFI_SUCCESS)
          line = "time-stamp trusted by " + QueriedEntry(*q, settings) +
                 (q->signingTime ? ", signed at " + UtcText(*q->signingTime) : std::string());
        break;
      case Pkcs7QueryDbEntry:
        if (q->status == EFI_SUCCESS) {
          // Starts with the first entry that holds this data, which can be the wrong one when db
          // has duplicates. If entries 2 and 5 are equal and the table's offset points at 5, the
          // text changes to 5. The status and data checks keep an offset left by an earlier image
          // from being used for a different entry.
          std::string entry = QueriedEntry(*q, settings);
          // The table names the exact entry when it was this verification that wrote it.
          if (report.verdict.status == EFI_SUCCESS && report.verdict.authorizingOffset && settings.db != nullptr)
            if (const auto at = settings.db->EntryAt(*report.verdict.authorizingOffset);
                at && std::ranges::equal(at->data, q->entry))
              entry = EntryText(*settings.db, *at);
          line = "trusted by " + entry;
        } else if (!trusted) {
          line = "not trusted by " + QueriedEntry(*q, settings) + ": " + q->reason;
        }
        break;
      default:
        break;
    }
    if (line.empty()) continue;
    out += "  " + label + ": " + line + "\n";
    said = true;
  }
  // Covers a signature whose queries gave no line, for instance when dbx had no match and no db
  // entry was asked about.
  if (!said) out += "  " + label + ": neither trusted by db nor forbidden by dbx\n";
}

std::string RecordData(const sim::ImageExecutionRecord& record, const VerifySettings& settings) {
  if (!record.signatureType) return "no signature";
  std::string text = DescribeEntry(*record.signatureType, record.signatureData);
  // dbx comes first, so data present in both databases is reported as the dbx entry. X.509 records
  // keep the bare description and are not looked up.
  for (const VerifyDatabase* database : {settings.dbx, settings.db}) {
    if (database == nullptr || GuidEquals(*record.signatureType, EFI_CERT_X509_GUID)) continue;
    if (const auto entry = database->Find(record.signatureData, *record.signatureType)) {
      text += " (" + EntryText(*database, *entry) + ")";
      break;
    }
  }
  return text;
}

}  // namespace

// The index is tested before it is used on the array; an unknown algorithm counts as not in db.
bool DigestInDb(const ImageDigest& digest, const VerifySettings& settings) {
  return settings.db != nullptr && digest.index < std::size(kDigestTypes) &&
         settings.db->Find(digest.digest, *kDigestTypes[digest.index]).has_value();
}

// Works by elimination. With audit mode on, Secure Boot off or a firmware file, success says
// nothing about db, so those cases answer false. In what remains, an image that passed without a
// matching db query is put down to a digest.
bool AllowedByDigest(const ImageVerdict& verdict, const VerifySettings& settings) {
  if (verdict.status != EFI_SUCCESS || settings.auditMode != 0) return false;
  if (settings.secureBoot == 0 || settings.origin == VerifyOrigin::Firmware) return false;
  return std::none_of(verdict.queries.begin(), verdict.queries.end(),
                      [](const CryptoQueryRecord& q) { return Succeeded(q, Pkcs7QueryDbEntry); });
}

std::string ReportText(const ImageReport& report, const VerifySettings& settings) {
  const ImageVerdict& verdict = report.verdict;
  // EFI_ERROR tests the top bit, so a warning status counts as allowed.
  const bool allowed = !EFI_ERROR(verdict.status);
  std::string out = report.image + (allowed ? ": allowed\n" : ": refused (" + sim::StatusName(verdict.status) + ")\n");

  // Both lists must be empty: a firmware file that did leave queries or records gets the full
  // report below.
  if (settings.origin == VerifyOrigin::Firmware && verdict.queries.empty() && verdict.records.empty()) {
    out += "  a file of a trusted firmware volume: runs without verification\n";
    return out;
  }
  // Audit mode is tested too because its findings are worth showing even with Secure Boot off.
  if (settings.secureBoot == 0 && settings.auditMode == 0) {
    out += "  Secure Boot is off: images run without verification\n";
    return out;
  }
  if (settings.auditMode != 0) out += "  audit mode: allowed whatever the verification finds\n";

  const std::vector<UINT64> signatures = SignaturesAsked(verdict.queries);
  for (size_t i = 0; i < signatures.size(); ++i) ExplainSignature(out, i + 1, signatures[i], report, settings);

  // Returns before the line about missing signatures, which would suggest that the image had been
  // examined that far.
  if (verdict.queries.empty() && verdict.records.empty() && !allowed) {
    out += "  not a PE/COFF image whose headers and certificate table pass the checks; nothing is recorded\n";
    return out;
  }
  if (signatures.empty()) out += "  no signature the firmware can check\n";

  if (AllowedByDigest(verdict, settings)) {
    std::string line = "  a digest of it is in db\n";
    // The first digest found in db replaces the general line, which stays when no digest in the
    // report matches.
    for (const ImageDigest& d : report.digests) {
      if (settings.db == nullptr || d.index >= std::size(kDigestTypes)) continue;
      if (const auto entry = settings.db->Find(d.digest, *kDigestTypes[d.index])) {
        line = "  its " + std::string(kDigestNames[d.index]) + " digest " + sim::HexBytes(d.digest) +
               " is " + EntryText(*settings.db, *entry) + "\n";
        break;
      }
    }
    out += line;
  }
  const bool trusted = std::any_of(verdict.queries.begin(), verdict.queries.end(),
                                   [](const CryptoQueryRecord& q) { return Succeeded(q, Pkcs7QueryDbEntry); });
  const bool forbidden = std::any_of(verdict.queries.begin(), verdict.queries.end(),
                                     [](const CryptoQueryRecord& q) { return Succeeded(q, Pkcs7QueryDbxEntry); });
  // A dbx match is already printed with its signature and explains the refusal by itself. This
  // note is for the remaining case, where the verdict does not tell the two causes apart.
  if (!allowed && trusted && !forbidden)
    out += "  a signature is trusted, yet the image is refused: its certificate table does not end where its "
           "directory entry says, or a digest of it is in dbx\n";

  for (const sim::ImageExecutionRecord& record : verdict.records)
    out += "  recorded " + sim::ImageExecutionActionName(record.action) + ": " + RecordData(record, settings) + "\n";
  return out;
}

// The ordered JSON type keeps the keys in the order they are assigned here.
Json ReportJson(const ImageReport& report) {
  Json j;
  j["image"] = report.image;
  j["allowed"] = !EFI_ERROR(report.verdict.status);
  j["status"] = sim::StatusName(report.verdict.status);
  // Made an array explicitly so that an image without records gives [] and not null.
  Json records = Json::array();
  for (const sim::ImageExecutionRecord& record : report.verdict.records) {
    Json r;
    r["action"] = record.action;
    // The name is driver-written and may not be valid UTF-16; the printable form then takes its
    // place, as JSON text has to be valid UTF-8.
    r["name"] = sim::Utf16ToUtf8(record.name).value_or(sim::Utf16ToPrintable(record.name));
    // Null in both fields marks a record without a signature, which keeps it distinct from one
    // whose data is empty.
    r["signature_type"] = record.signatureType ? Json(sim::GuidToString(*record.signatureType)) : Json(nullptr);
    r["signature_data"] = record.signatureType ? Json(sim::HexBytes(record.signatureData)) : Json(nullptr);
    records.push_back(std::move(r));
  }
  j["records"] = std::move(records);
  return j;
}

}  // namespace dxesim
