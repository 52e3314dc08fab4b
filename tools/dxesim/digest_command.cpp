#include "tools/dxesim/digest_command.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/dxesim/digest_computer.h"
#include "tools/dxesim/exit_status.h"

namespace dxesim {
namespace {

struct DigestOptions {
  std::string algorithm = "sha256";
  std::vector<std::string> images;
};

const std::map<std::string, uint32_t> kAlgorithms = {{"sha1", 0}, {"sha256", 1}, {"sha384", 2}, {"sha512", 3}};

// The whole file: a regular file in one read into a buffer of its size (an 8 MB kernel read
// through a stream iterator cost more than its hashing), anything else as a stream gives it.
std::optional<std::vector<uint8_t>> ReadImageFile(const std::string& path) {
  std::error_code error;
  const bool regular = std::filesystem::is_regular_file(path, error);
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<uint8_t> bytes;
  if (const auto size = regular ? std::filesystem::file_size(path, error) : 0; regular && !error) {
    bytes.resize(size);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
    bytes.resize(static_cast<size_t>(in.gcount()));  // a file that shrank meanwhile
  } else {
    try {
      bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure&) {  // a directory, or a read error of a device
      return std::nullopt;
    }
  }
  if (in.bad() || (!in && !in.eof())) return std::nullopt;
  return bytes;
}

std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) out += {kDigits[b >> 4], kDigits[b & 15]};
  return out;
}

int Digest(const DigestOptions& options) {
  DigestComputer digester;
  const uint32_t index = kAlgorithms.at(options.algorithm);
  int status = exit_status::kOk;
  for (const std::string& path : options.images) {
    const std::optional<std::vector<uint8_t>> bytes = ReadImageFile(path);
    if (!bytes) {
      std::fprintf(stderr, "%s: cannot be read\n", path.c_str());
      status = exit_status::kError;
      continue;
    }
    auto digest = digester.Digest(*bytes, index);
    if (const auto* why = std::get_if<std::string>(&digest)) {
      std::fprintf(stderr, "%s: %s\n", path.c_str(), why->c_str());
      status = exit_status::kError;
      continue;
    }
    std::printf("%s  %s\n", Hex(std::get<std::vector<uint8_t>>(digest)).c_str(), path.c_str());
  }
  std::fflush(stdout);
  return status;
}

}  // namespace

void AddDigestCommand(CLI::App& app, int& exitCode) {
  CLI::App* digest = app.add_subcommand("digest", "Print the Authenticode digest of PE/COFF images");
  auto options = std::make_shared<DigestOptions>();
  digest->add_option("--alg", options->algorithm, "The digest algorithm (default sha256)")
      ->check(CLI::IsMember({"sha1", "sha256", "sha384", "sha512"}));
  digest->add_option("IMAGE", options->images, "An image file")->required();
  digest->footer(
      "The digest is the one the firmware's Secure Boot verification computes and the image's "
      "signature signs: the file less its checksum, its certificate-table entry and the "
      "certificate table, with the sections in file order. Each line is '<hex>  <path>', as "
      "sha256sum prints; an image whose digest cannot be computed is named on stderr with why.\n"
      "Exit status: 0 when every digest was printed, 1 when any was not.");
  digest->callback([options, &exitCode] { exitCode = Digest(*options); });
}

}  // namespace dxesim
