// The readable record of one run: what the images did, in order, across every boot. Each record
// carries the boot it belongs to, the virtual time it was made at and the image that acted, and
// is handed to the log's sink the moment it is added, so a run that dies leaves every record made
// before it died.
#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "uefi/base_types.h"

namespace sim {

// Categories used by the services; the CLI prints them as "[category] text".
namespace log_category {
inline constexpr std::string_view kBoot = "boot";
inline constexpr std::string_view kImage = "image";
inline constexpr std::string_view kProtocol = "protocol";
inline constexpr std::string_view kEvent = "event";
inline constexpr std::string_view kVariable = "variable";
inline constexpr std::string_view kConfigTable = "config-table";
inline constexpr std::string_view kPool = "pool";
inline constexpr std::string_view kStatusCode = "status-code";
inline constexpr std::string_view kPcd = "pcd";
inline constexpr std::string_view kBoardInfo = "board-info";
inline constexpr std::string_view kReset = "reset";
inline constexpr std::string_view kDevice = "device";  // devices connected, and the files images are read from
inline constexpr std::string_view kCrypto = "crypto";  // the crypto service's queries and answers
inline constexpr std::string_view kExecutionTable = "execution-table";  // records of the Image Execution Information Table
inline constexpr std::string_view kMisuse = "misuse";  // a service called against the rules
inline constexpr std::string_view kBootManager = "boot-manager";
inline constexpr std::string_view kPlatformCheck = "platform-check";  // the platform's image check
inline constexpr std::string_view kMeasurement = "measurement";       // the measurement service's event log
// What firmware did to the hardware models: bytes to the embedded controller, writes and
// messages on the sideband fabric, GPIO pad configuration, NVMe commands.
inline constexpr std::string_view kEc = "ec";
inline constexpr std::string_view kSideband = "sideband";
inline constexpr std::string_view kGpio = "gpio";
inline constexpr std::string_view kNvme = "nvme";
inline constexpr std::string_view kFmp = "fmp";                       // firmware management devices
inline constexpr std::string_view kProgress = "progress";             // the update progress display
// Capsule handlers and the flash-update agent.
inline constexpr std::string_view kCapsulePlatform = "capsule-platform";
}  // namespace log_category

// A typed detail of a record, for readers that want more than its text (the JSON report).
using LogValue = std::variant<std::string, UINT64, bool>;
struct LogField {
  std::string key;
  LogValue value;
};

struct LogEntry {
  int boot = 0;          // index of the boot (0-based) the entry belongs to
  UINT64 timeNs = 0;     // virtual time of the boot when the entry was made
  std::string category;
  std::string image;     // the image that acted; empty for the firmware core
  std::string text;
  std::vector<LogField> fields;  // typed details; may be empty
};

// Where records go as they are made: printed, sent to a supervising process, or kept.
class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void Write(const LogEntry& entry) = 0;
};

// What a record is stamped with: the virtual time and the acting image's name. The boot under
// way provides it; without one, records carry time 0 and no image.
struct LogStamp {
  UINT64 timeNs = 0;
  std::string image;
};

class BootLog {
 public:
  void SetBoot(int boot) { boot_ = boot; }
  int CurrentBoot() const { return boot_; }
  void SetStamper(std::function<LogStamp()> stamper) { stamper_ = std::move(stamper); }
  // Records are also handed to `sink` (not owned; null for none) as they are added.
  void SetSink(LogSink* sink) { sink_ = sink; }
  // Records are kept in memory unless the caller only streams them (a long supervised run).
  void SetKeepEntries(bool keep) { keep_ = keep; }

  void Add(std::string_view category, std::string text, std::vector<LogField> fields = {}) {
    LogEntry entry{boot_, 0, std::string(category), {}, std::move(text), std::move(fields)};
    if (stamper_) {
      LogStamp stamp = stamper_();
      entry.timeNs = stamp.timeNs;
      entry.image = std::move(stamp.image);
    }
    Append(std::move(entry));
  }
  // A record made elsewhere (by a supervised process), kept as it came.
  void Append(LogEntry entry) {
    if (sink_ != nullptr) sink_->Write(entry);
    if (keep_) entries_.push_back(std::move(entry));
  }

  const std::vector<LogEntry>& Entries() const { return entries_; }
  std::vector<LogEntry> Entries(std::string_view category) const {
    std::vector<LogEntry> out;
    for (const auto& e : entries_)
      if (e.category == category) out.push_back(e);
    return out;
  }

 private:
  int boot_ = 0;
  bool keep_ = true;
  std::function<LogStamp()> stamper_;
  LogSink* sink_ = nullptr;
  std::vector<LogEntry> entries_;
};

}  // namespace sim
