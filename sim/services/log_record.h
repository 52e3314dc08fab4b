// Log records made by a service after its effect has happened. The record cannot undo the
// effect, so a record that cannot be made for want of host memory is dropped: a caller told
// EFI_OUT_OF_RESOURCES must find nothing changed, and one told EFI_SUCCESS must find it done.
#pragma once
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "sim/core/boot_log.h"

namespace sim {

struct LogLine {
  std::string text;
  std::vector<LogField> fields;
};

// Typed fields built by moving each one in place. A LogValue holding a string is never copied:
// the standard library in use does not survive a copy of one that fails halfway.
template <typename... Fields>
std::vector<LogField> MakeFields(Fields&&... fields) {
  std::vector<LogField> out;
  out.reserve(sizeof...(fields));
  (out.push_back(std::forward<Fields>(fields)), ...);
  return out;
}

// `make` builds the record (a std::string, or a LogLine with typed fields) only when there is a
// log to take it.
template <typename Make>
void AddRecord(BootLog* log, std::string_view category, Make&& make) {
  if (log == nullptr) return;
  try {
    if constexpr (std::is_same_v<std::invoke_result_t<Make>, LogLine>) {
      LogLine line = make();
      log->Add(category, std::move(line.text), std::move(line.fields));
    } else {
      log->Add(category, make());
    }
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
}

}  // namespace sim
