/*
 * Adds the `board` subcommand and carries it out. CLI11 collects the option values as text and
 * checks them with the validators here; the callback then converts them to BoardFacts, boots the
 * built-in driver image on that board and prints the result as text or JSON. Checking and
 * converting use the same parsers with the same limits, which is why the conversion dereferences
 * its results unchecked. A limit changed in one place must be changed in the other.
 */
#include "tools/dxesim/board_command.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "sim/machine/embedded_images.h"
#include "sim/runtime/hex_digit.h"
#include "tools/dxesim/board_publication.h"
#include "tools/dxesim/board_report.h"
#include "tools/dxesim/exit_status.h"

namespace dxesim {
namespace {

constexpr std::string_view kDriver = "BoardConfigDriver";

struct BoardOptions {
  // Kept as text until FactsOf, so an empty string can mean that the option was not given.
  std::string boardType, boardId, pchDeviceId, pchRevisionId, cpuidEax;
  bool dev20Fn3 = false;
  bool json = false;
};

// Digits of `base` 10 or 16 up to `max`; nothing for an empty text, another character or a
// value above `max`.
std::optional<UINT64> Digits(std::string_view text, int base, UINT64 max) {
  if (text.empty()) return std::nullopt;
  UINT64 value = 0;
  for (char c : text) {
    const int digit = sim::HexDigitValue(c);
    // HexDigitValue also accepts A to F, so the comparison with `base` is what rejects them in
    // decimal text.
    if (digit < 0 || digit >= base) return std::nullopt;
    // Tests before multiplying, so `value` can never wrap. With base 16 and max 0xFFFF, "10000"
    // reaches 4096 after four digits; (65535 - 0) / 16 is 4095, so the fifth is refused. "FFFF"
    // passes, as 4095 is not above (65535 - 15) / 16. `max` must be at least `base` - 1, or the
    // subtraction wraps.
    if (value > (max - digit) / base) return std::nullopt;
    value = value * base + digit;
  }
  return value;
}

bool HasHexPrefix(std::string_view text) { return text.starts_with("0x") || text.starts_with("0X"); }

// N: decimal, or hex after 0x.
std::optional<UINT64> ParseNumber(std::string_view text, UINT64 max) {
  // A bare "0x" leaves an empty text, which Digits refuses.
  return HasHexPrefix(text) ? Digits(text.substr(2), 16, max) : Digits(text, 10, max);
}

// X: hex, with or without 0x.
std::optional<UINT64> ParseHex(std::string_view text, UINT64 max) {
  // The prefix changes nothing here: "10" is 16, whereas ParseNumber reads it as 10.
  return Digits(HasHexPrefix(text) ? text.substr(2) : text, 16, max);
}

// CLI11 takes an empty string as valid and any other text as the error message. The test is
// whether a number was parsed, so 0 is accepted.
CLI::Validator Number(UINT64 max) {
  return CLI::Validator(
      [max](std::string& text) {
        return ParseNumber(text, max) ? std::string()
                                      : "must be a number from 0 to " + std::to_string(max) + ", not \"" + text + "\"";
      },
      "", "N");
}

CLI::Validator Hex(UINT64 max) {
  return CLI::Validator(
      [max](std::string& text) {
        // Enough for the 16 hex digits of the largest UINT64 and the terminator.
        char limit[24];
        std::snprintf(limit, sizeof limit, "%llX", static_cast<unsigned long long>(max));
        return ParseHex(text, max) ? std::string()
                                   : std::string("must be hex digits up to ") + limit + ", not \"" + text + "\"";
      },
      "", "X");
}

BoardFacts FactsOf(const BoardOptions& o) {
  BoardFacts facts;
  facts.boardType = *ParseNumber(o.boardType, ~UINT64{0});
  // The cast loses nothing, since the parser has already refused anything above 0xFFFF. The casts
  // below match their limits in the same way.
  facts.boardId = static_cast<UINT16>(*ParseNumber(o.boardId, 0xFFFF));
  // When the option was left out, the default in BoardFacts stands.
  if (!o.pchDeviceId.empty()) facts.pchDeviceId = static_cast<UINT16>(*ParseHex(o.pchDeviceId, 0xFFFF));
  if (!o.pchRevisionId.empty()) facts.pchRevisionId = static_cast<UINT8>(*ParseHex(o.pchRevisionId, 0xFF));
  if (!o.cpuidEax.empty()) facts.cpuidEax = static_cast<UINT32>(*ParseHex(o.cpuidEax, 0xFFFFFFFF));
  facts.dev20Fn3 = o.dev20Fn3;
  return facts;
}

int Board(const BoardOptions& options) {
  const auto images = sim::EmbeddedDriverImages();
  const auto image =
      std::find_if(images.begin(), images.end(), [](const sim::EmbeddedImage& i) { return i.name == kDriver; });
  // Checked before any boot is attempted, as there would be no driver to run.
  if (image == images.end()) {
    std::fprintf(stderr, "dxesim board: this dxesim is built without %.*s\n", static_cast<int>(kDriver.size()),
                 kDriver.data());
    return exit_status::kError;
  }
  BoardPublication publication;
  // Printing comes after this block, so a boot that throws writes only to stderr.
  try {
    publication = RunBoard(FactsOf(options), image->Bytes());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dxesim board: %s\n", e.what());
    return exit_status::kError;
  }
  if (options.json)
    std::printf("%s\n", BoardJson(publication).c_str());
  else
    PrintBoardReport(stdout, publication);
  std::fflush(stdout);
  return exit_status::kOk;
}

}  // namespace

void AddBoardCommand(CLI::App& app, int& exitCode) {
  CLI::App* board = app.add_subcommand("board", "Print what the board driver publishes for a board and its silicon");
  // CLI11 keeps references to these fields and fills them when it parses, after this function has
  // returned. The callback's copy of the pointer keeps them alive until then. `exitCode` is held
  // by reference and must outlive parsing as well.
  auto options = std::make_shared<BoardOptions>();
  board
      ->add_option("--board-type", options->boardType, "The board type BoardInfoService answers (1, 2 and 3 are known)")
      ->required()
      ->type_name("N")
      ->check(Number(~UINT64{0}));
  board->add_option("--board-id", options->boardId, "The board identifier, PCD token 10 (16-bit)")
      ->required()
      ->type_name("N")
      ->check(Number(0xFFFF));
  board->add_option("--pch-device-id", options->pchDeviceId, "Device ID of the PCH, 0:31.0 (default A080, series 2)")
      ->type_name("X")
      ->check(Hex(0xFFFF));
  board->add_option("--pch-revision-id", options->pchRevisionId, "Revision ID of the PCH (default 00)")
      ->type_name("X")
      ->check(Hex(0xFF));
  board->add_option("--cpuid-eax", options->cpuidEax, "CPUID leaf 1 EAX: family, model, stepping (default 806C1)")
      ->type_name("X")
      ->check(Hex(0xFFFFFFFF));
  board->add_flag("--dev20fn3", options->dev20Fn3, "Device 20 function 3 is present (absent by default)");
  board->add_flag("--json", options->json, "Print one JSON object");
  board->footer(
      "N is decimal, or hex after 0x; X is hex, with or without 0x.\n"
      "The board: the given facts, no card in the probed slot (root port 0:28.2, which sideband port 0x80 names), "
      "host bridge register 0xE4 reading 0, PCD token 1 holding 8 zero bytes, SetupVolatileData (172 zero bytes, "
      "boot-services access) and Setup (2,996 zero bytes, non-volatile).\n"
      "Exit status:\n"
      "  0  printed\n"
      "  1  the board driver is not built in, or the boot could not run to its end\n"
      "  2  bad usage: an unknown option, a missing or bad option value");
  board->callback([options, &exitCode] { exitCode = Board(*options); });
}

}  // namespace dxesim
