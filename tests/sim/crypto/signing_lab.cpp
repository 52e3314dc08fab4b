#include "tests/sim/crypto/signing_lab.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

namespace sim::test {
namespace {

bool HaveTool(const char* tool) {
  return std::system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) == 0;
}

// The lab is made from the probe image as the build has it now: its folder is named after the
// image's bytes too, so that a rebuilt probe never meets a lab signed from an older one.
std::string ImageTag(const char* path) {
  std::ifstream in(path, std::ios::binary);
  UINT64 hash = 0xcbf29ce484222325ull;  // FNV-1a
  for (std::istreambuf_iterator<char> it(in), end; it != end; ++it)
    hash = (hash ^ static_cast<UINT8>(*it)) * 0x100000001b3ull;
  char tag[17];
  std::snprintf(tag, sizeof tag, "%016llx", static_cast<unsigned long long>(hash));
  return tag;
}

UINT32 Read32(std::span<const UINT8> bytes, size_t offset) {
  UINT32 value = 0;
  if (offset + 4 <= bytes.size()) std::memcpy(&value, bytes.data() + offset, 4);
  return value;
}

UINT16 Read16(std::span<const UINT8> bytes, size_t offset) {
  UINT16 value = 0;
  if (offset + 2 <= bytes.size()) std::memcpy(&value, bytes.data() + offset, 2);
  return value;
}

}  // namespace

std::unique_ptr<SigningLab> SigningLab::Make(std::string& problem) {
  for (const char* tool : {"openssl", "sbsign", "osslsigncode"})
    if (!HaveTool(tool)) {
      problem = std::string(tool) + " is not installed";
      return nullptr;
    }
  const std::filesystem::path dir = std::string(DXE_SIGNING_LAB_DIR) + "-" + ImageTag(PROBE_DRIVER_EFI);
  if (!std::filesystem::exists(dir / "complete")) {
    // Made beside its place and moved there in one step, so that processes making it at the
    // same time never see half a lab; the one whose move loses keeps the winner's.
    std::filesystem::create_directories(dir.parent_path());
    std::string made = dir.string() + ".XXXXXX";
    if (mkdtemp(made.data()) == nullptr) {
      problem = "cannot make a directory beside " + dir.string();
      return nullptr;
    }
    const std::string command = "sh '" DXE_SIGNING_LAB_SCRIPT "' '" + made + "' '" PROBE_DRIVER_EFI "'";
    if (std::system(command.c_str()) != 0) {
      std::filesystem::remove_all(made);
      problem = "make_signing_lab.sh failed";
      return nullptr;
    }
    std::error_code error;
    std::filesystem::rename(made, dir, error);
    if (error) std::filesystem::remove_all(made);
  }
  return std::make_unique<SigningLab>(dir);
}

namespace {

struct LabState {
  std::string problem;
  std::unique_ptr<SigningLab> lab;
};

// Made once per process: every case of it shares the lab.
const LabState& State() {
  static const LabState state = [] {
    LabState made;
    made.lab = SigningLab::Make(made.problem);
    return made;
  }();
  return state;
}

}  // namespace

const SigningLab* SigningLab::Get() { return State().lab.get(); }
const std::string& SigningLab::Problem() { return State().problem; }

std::vector<UINT8> SigningLab::Bytes(std::string_view file) const {
  std::ifstream in(Path(file), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<UINT8> SigningLab::CertificateHashEntry(std::string_view name, std::string_view hash) const {
  std::vector<UINT8> entry = Bytes(std::string(name) + ".tbs." + std::string(hash));
  const UINT8 revocation[16] = {0xE5, 0x07, 1, 2, 3, 4, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0};  // EFI_TIME 2021-01-02 03:04:05
  entry.insert(entry.end(), std::begin(revocation), std::end(revocation));
  return entry;
}

std::vector<UINT8> SigningLab::Signature(std::string_view image) const {
  return FirstCertificateTableEntry(Bytes(std::string(image) + ".efi"));
}

std::vector<UINT8> SigningLab::Digest(std::string_view image) const {
  std::ifstream in(Path(std::string(image) + ".digest"));
  std::string hex;
  in >> hex;
  std::vector<UINT8> digest;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    digest.push_back(static_cast<UINT8>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return digest;
}

std::vector<UINT8> FirstCertificateTableEntry(std::span<const UINT8> image) {
  const UINT32 pe = Read32(image, 0x3C);
  const UINT16 magic = Read16(image, size_t{pe} + 24);
  const size_t directory = size_t{pe} + (magic == 0x20B ? 168 : 152);  // data directory 4
  const UINT32 offset = Read32(image, directory);
  const UINT32 size = Read32(image, directory + 4);
  if (size < 8 || size_t{offset} + size > image.size()) return {};
  const UINT32 length = Read32(image, offset);
  if (length < 8 || length > size) return {};
  return {image.begin() + offset + 8, image.begin() + offset + length};
}

}  // namespace sim::test
