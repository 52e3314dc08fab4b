/*
 * Turns a driver's update progress calls into log records. The two thunks fill the protocol table
 * and, having no interface pointer, look up the display of whichever boot is active at the call,
 * then forward to the member of the same name. The members copy the caller's UTF-16 strings into
 * bounded printable text before they build a record.
 */
#include "sim/capsule/progress_display.h"

#include "sim/capsule/capsule_platform.h"
#include "sim/core/boot.h"
#include "sim/core/service_guard.h"
#include "sim/runtime/utf16.h"
#include "sim/services/log_record.h"

namespace sim {
namespace {

// Looked up again on each call, so one set of thunks serves every boot. It is null when no boot is
// active or the active one has no capsule platform, and the thunks then answer EFI_NOT_READY.
ProgressDisplay* ActiveDisplay() {
  if (!HasActiveBoot() || ActiveBoot().capsulePlatform == nullptr) return nullptr;
  return ActiveBoot().capsulePlatform->Display();
}

EFI_STATUS EFIAPI ShowMessageThunk(const CHAR16* Message, const CHAR16* Reason, BOOLEAN Flag, UINT64* Cell) {
  return GuardService("ProgressDisplay.ShowMessage", [&] {
    ProgressDisplay* display = ActiveDisplay();
    return display != nullptr ? display->ShowMessage(Message, Reason, Flag, Cell) : EFI_NOT_READY;
  });
}

EFI_STATUS EFIAPI ShowProgressThunk(UINT8 Phase, const CHAR16* Title, UINTN Argument, UINTN, UINTN Completion, UINT64*,
                                    UINT64*) {
  return GuardService("ProgressDisplay.ShowProgress", [&] {
    ProgressDisplay* display = ActiveDisplay();
    return display != nullptr ? display->ShowProgress(Phase, Title, Argument, Completion) : EFI_NOT_READY;
  });
}

// A caller's terminated string as printable UTF-8, read no further than the bound.
std::string TextOf(const CHAR16* text) {
  if (text == nullptr) return {};
  // The bound is tested before the character is read, so an unterminated string is read for at
  // most 1024 characters.
  size_t length = 0;
  while (length < kMaxProgressTextChars && text[length] != 0) ++length;
  return Utf16ToPrintable(std::u16string_view(text, length));
}

}  // namespace

ProgressDisplay::ProgressDisplay(BootLog* log) : log_(log) {
  protocol_.ShowMessage = ShowMessageThunk;
  protocol_.ShowProgress = ShowProgressThunk;
}

EFI_STATUS ProgressDisplay::ShowMessage(const CHAR16* message, const CHAR16* reason, BOOLEAN, UINT64*) {
  if (message == nullptr) return EFI_INVALID_PARAMETER;
  const std::string text = TextOf(message);
  const std::string why = TextOf(reason);
  AddRecord(log_, log_category::kProgress, [&] {
    // "Update failed" with reason "low battery" reads "Update failed: low battery"; a null or
    // empty reason leaves the message alone, without the colon.
    return LogLine{why.empty() ? text : text + ": " + why,
                   {{"phase", std::string("message")}, {"message", text}, {"reason", why}}};
  });
  return EFI_SUCCESS;
}

EFI_STATUS ProgressDisplay::ShowProgress(UINT8 phase, const CHAR16* title, UINTN argument, UINTN completion) {
  const std::string heading = TextOf(title);
  // An unknown phase maps to null and is refused before anything is logged.
  const char* name = phase == ProgressPhaseBegin    ? "begin"
                     : phase == ProgressPhaseUpdate ? "update"
                     : phase == ProgressPhaseEnd    ? "end"
                                                    : nullptr;
  if (name == nullptr) return EFI_INVALID_PARAMETER;
  AddRecord(log_, log_category::kProgress, [&] {
    // An update titled "Firmware" with completion 40 reads "Firmware: 40%". Begin and end show
    // only their word, but the record's fields carry the completion in every phase.
    std::string text = heading + ": ";
    if (phase == ProgressPhaseBegin)
      text += "begin";
    else if (phase == ProgressPhaseEnd)
      text += "end";
    else
      text += std::to_string(completion) + "%";
    return LogLine{std::move(text),
                   {{"phase", std::string(name)},
                    {"title", heading},
                    {"argument", UINT64{argument}},
                    {"completion", UINT64{completion}}}};
  });
  return EFI_SUCCESS;
}

}  // namespace sim
