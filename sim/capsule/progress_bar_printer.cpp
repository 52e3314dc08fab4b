/*
 * Prints log records while keeping a progress bar on the terminal's last line. When the output is
 * no terminal, records go straight to the line printer. Otherwise a completion redraws the bar,
 * and other records clear it, print and bring it back while an update runs. active_ follows the
 * update and shown_ the screen, so clearing the bar does not end the update.
 */
#include "sim/capsule/progress_bar_printer.h"

#include <algorithm>

namespace sim {
namespace {

const LogValue* FieldOf(const LogEntry& entry, std::string_view key) {
  for (const LogField& field : entry.fields)
    if (field.key == key) return &field.value;
  return nullptr;
}

std::string TextField(const LogEntry& entry, std::string_view key) {
  const LogValue* value = FieldOf(entry, key);
  const auto* text = value != nullptr ? std::get_if<std::string>(value) : nullptr;
  return text != nullptr ? *text : std::string();
}

// The title as the bar shows it: printable characters only, so it cannot drive the terminal.
std::string Printable(const std::string& text) {
  std::string out;
  // The cast keeps bytes from 0x80 up from comparing as negative, so UTF-8 letters pass through
  // unchanged.
  for (char c : text) out += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c;
  return out;
}

}  // namespace

ProgressBarPrinter::~ProgressBarPrinter() {
  if (shown_) std::fputc('\n', out_);
}

std::string ProgressBarPrinter::Bar(const std::string& title, UINT64 completion) {
  const UINT64 done = std::min<UINT64>(completion, 100);
  // Rounds down: 33% fills 13 of 40 places. The cap at 100 keeps the count of dots from going
  // negative.
  const int filled = static_cast<int>(done * kBarWidth / 100);
  std::string bar = Printable(title) + " [";
  bar.append(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(kBarWidth - filled), '.');
  bar += "] " + std::to_string(done) + "%";
  return bar;
}

void ProgressBarPrinter::Clear() {
  if (!shown_) return;
  std::fputs("\r\033[2K", out_);
  shown_ = false;
}

void ProgressBarPrinter::Draw() {
  const std::string bar = Bar(title_, completion_);
  std::fputs("\r\033[2K", out_);
  std::fwrite(bar.data(), 1, bar.size(), out_);
  std::fflush(out_);
  shown_ = true;
}

void ProgressBarPrinter::Write(const LogEntry& entry) {
  if (!terminal_) {
    lines_.Write(entry);
    return;
  }
  const std::string phase = entry.category == log_category::kProgress ? TextField(entry, "phase") : std::string();
  // An update without a begin falls through and prints as a plain line.
  if (phase == "update" && active_) {
    // A completion redraws the bar in place of a line of its own.
    const LogValue* completion = FieldOf(entry, "completion");
    if (const auto* value = completion != nullptr ? std::get_if<UINT64>(completion) : nullptr) completion_ = *value;
    Draw();
    return;
  }
  Clear();
  lines_.Write(entry);
  if (phase == "begin") {
    active_ = true;
    title_ = TextField(entry, "title");
    completion_ = 0;
  } else if (phase == "end") {
    active_ = false;
  }
  // After a begin this shows the bar at 0%; after an end nothing is drawn.
  if (active_) Draw();
}

}  // namespace sim
