/*
 * Prints one digest line for each image file named on the command line. ReadImageFile gets the
 * bytes, by mapping where it can and through a stream otherwise, and a single DigestComputer
 * hashes them with the algorithm that --alg selects. An image that cannot be read or hashed is
 * named on stderr and sets the error status, and the remaining images are still processed.
 */
#include "sim/runtime/hex_text.h"
#include "tools/dxesim/digest_command.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tools/dxesim/digest_computer.h"
#include "tools/dxesim/exit_status.h"
#include "tools/dxesim/input_file.h"

namespace dxesim {
namespace {

struct DigestOptions {
  std::string algorithm = "sha256";
  std::vector<std::string> images;
};

// The values are the indexes DigestComputer::Digest takes. The names must cover the list that
// --alg is checked against, because the lookup in Digest uses at(), which throws for a name it
// does not find.
const std::map<std::string, uint32_t> kAlgorithms = {{"sha1", 0}, {"sha256", 1}, {"sha384", 2}, {"sha512", 3}};

// An image's bytes: a regular file mapped in place, anything else (a pipe, a device) as a
// stream gives it.
struct ImageFile {
  InputFile mapped;
  std::vector<uint8_t> read;
  // An empty mapping means the bytes, if any, are in `read`; an empty file gives an empty span
  // either way. The span points into this object's data, so the ImageFile must be kept while it is
  // in use.
  std::span<const uint8_t> Bytes() const {
    return mapped.Bytes().empty() ? std::span<const uint8_t>(read) : mapped.Bytes();
  }
};

std::optional<ImageFile> ReadImageFile(const std::string& path) {
  std::error_code error;
  const bool regular = std::filesystem::is_regular_file(path, error);
  if (regular) {
    try {
      return ImageFile{InputFile::Map(path, std::numeric_limits<size_t>::max()), {}};
    } catch (const InputFileError&) {
      // read below, which says whether it can be read at all
    }
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  ImageFile file;
  std::vector<uint8_t>& bytes = file.read;
  // Only a regular file has a size to read by. A pipe or a device, or a regular file whose size
  // cannot be had, is read to its end in the other branch.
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
  // Reading fewer bytes than asked for sets the fail and end-of-file bits together, and that is
  // accepted: a file of 1000 bytes cut to 600 meanwhile gives 600 bytes. A failure without end of
  // file, or a bad stream, counts as unreadable.
  if (in.bad() || (!in && !in.eof())) return std::nullopt;
  return file;
}

int Digest(const DigestOptions& options) {
  DigestComputer digester;
  const uint32_t index = kAlgorithms.at(options.algorithm);
  int status = exit_status::kOk;
  for (const std::string& path : options.images) {
    const std::optional<ImageFile> file = ReadImageFile(path);
    if (!file) {
      std::fprintf(stderr, "%s: cannot be read\n", path.c_str());
      status = exit_status::kError;
      continue;
    }
    auto digest = digester.Digest(file->Bytes(), index);
    // The result holds either the digest bytes or a string saying why there is none.
    if (const auto* why = std::get_if<std::string>(&digest)) {
      std::fprintf(stderr, "%s: %s\n", path.c_str(), why->c_str());
      status = exit_status::kError;
      continue;
    }
    std::printf("%s  %s\n", sim::HexBytes(std::get<std::vector<uint8_t>>(digest)).c_str(), path.c_str());
  }
  std::fflush(stdout);
  return status;
}

}  // namespace

void AddDigestCommand(CLI::App& app, int& exitCode) {
  CLI::App* digest = app.add_subcommand("digest", "Print the Authenticode digest of PE/COFF images");
  // Shared with the callback, since CLI11 writes to these fields during parsing, after this
  // function has returned.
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
