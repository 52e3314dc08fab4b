// The readable record of one run: what the images did, in order, across every boot.
#pragma once
#include <string>
#include <string_view>
#include <vector>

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
inline constexpr std::string_view kReset = "reset";
}  // namespace log_category

struct LogEntry {
  int boot = 0;  // index of the boot (0-based) the entry belongs to
  std::string category;
  std::string text;
};

class BootLog {
 public:
  void SetBoot(int boot) { boot_ = boot; }
  void Add(std::string_view category, std::string text) {
    entries_.push_back({boot_, std::string(category), std::move(text)});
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
  std::vector<LogEntry> entries_;
};

}  // namespace sim
