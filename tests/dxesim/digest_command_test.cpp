// dxesim digest over images signed at test time: the digest it prints for each is the one the
// image's own signature carries, as osslsigncode computes it; a file whose digest cannot be
// computed is named on stderr and the others are still printed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "sim/runtime/hex_text.h"
#include "tests/dxesim/run_dxesim.h"
#include "tests/sim/crypto/signing_lab.h"

namespace {

using dxesim_test::RunDxesim;
using sim::test::SigningLab;

const SigningLab& Lab() {
  const SigningLab* lab = SigningLab::Get();
  if (lab == nullptr) ADD_FAILURE() << SigningLab::Problem();
  return *lab;
}

TEST(DigestCommand, PrintsTheDigestEachSignatureCarries) {
  if (SigningLab::Get() == nullptr) GTEST_SKIP() << SigningLab::Problem();
  const struct {
    const char* image;
    const char* algorithm;
  } cases[] = {{"sha1", "sha1"},    {"sha256", "sha256"},   {"sha384", "sha384"}, {"sha512", "sha512"},
               {"sbsign", nullptr}, {"fullchain", nullptr}, {"rfc3161", "sha256"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.image);
    const std::string path = Lab().Path(std::string(c.image) + ".efi").string();
    std::vector<std::string> args = {"digest"};
    if (c.algorithm != nullptr) args.insert(args.end(), {"--alg", c.algorithm});
    args.push_back(path);
    const auto o = RunDxesim(args);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, sim::HexBytes(Lab().Digest(c.image)) + "  " + path + "\n");
    EXPECT_EQ(o.err, "");
  }
}

TEST(DigestCommand, NamesWhatItCannotDigestAndGoesOn) {
  if (SigningLab::Get() == nullptr) GTEST_SKIP() << SigningLab::Problem();
  const std::string good = Lab().Path("sha256.efi").string(), certificate = Lab().Path("signer.der").string();
  // A certificate table said to reach past the end of the file.
  std::vector<UINT8> image = Lab().Bytes("sha256.efi");
  UINT32 pe = 0, size = 0;
  std::memcpy(&pe, image.data() + 0x3C, 4);
  std::memcpy(&size, image.data() + pe + 172, 4);
  size += 0x1000;
  std::memcpy(image.data() + pe + 172, &size, 4);
  const std::string overlong = (std::filesystem::temp_directory_path() / "dxesim-digest-overlong.efi").string();
  std::ofstream(overlong, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());

  const auto o = RunDxesim({"digest", certificate, good, overlong, "/nonexistent/image.efi"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, sim::HexBytes(Lab().Digest("sha256")) + "  " + good + "\n");
  EXPECT_EQ(o.err, certificate + ": not a PE/COFF image (no known signature or optional-header magic)\n" + overlong +
                       ": a part its headers name lies beyond the end of the file\n" +
                       "/nonexistent/image.efi: cannot be read\n");
  std::filesystem::remove(overlong);
}

TEST(DigestCommand, RefusesAnUnknownAlgorithmAsBadUsage) {
  const auto o = RunDxesim({"digest", "--alg", "md5", "image.efi"});
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.out, "");
}

// A directory is named as unreadable, and the next file is still digested.
TEST(DigestCommand, NamesADirectoryAsUnreadableAndGoesOn) {
  if (SigningLab::Get() == nullptr) GTEST_SKIP() << SigningLab::Problem();
  const std::string good = Lab().Path("sha256.efi").string();
  const std::string directory = std::filesystem::temp_directory_path().string();
  const auto o = RunDxesim({"digest", directory, good});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, sim::HexBytes(Lab().Digest("sha256")) + "  " + good + "\n");
  EXPECT_EQ(o.err, directory + ": cannot be read\n");
}

// What is not a regular file (here a FIFO, as a shell's process substitution gives) is read as
// a stream, and digested as the file it carries.
TEST(DigestCommand, DigestsAStreamAsTheFileItCarries) {
  if (SigningLab::Get() == nullptr) GTEST_SKIP() << SigningLab::Problem();
  const std::filesystem::path fifo = std::filesystem::temp_directory_path() / "dxesim-digest-stream";
  std::filesystem::remove(fifo);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::vector<UINT8> image = Lab().Bytes("sha256.efi");
  // The writer gives up after a while rather than wait for ever on a reader that never comes,
  // and sees a reader that left early as EPIPE, not as a signal.
  std::thread writer([&] {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int fd = -1;
    while ((fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK)) < 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (fd < 0) return;
    ::fcntl(fd, F_SETFL, 0);
    for (size_t done = 0; done < image.size();) {
      const ssize_t wrote = ::write(fd, image.data() + done, image.size() - done);
      if (wrote <= 0) break;
      done += static_cast<size_t>(wrote);
    }
    ::close(fd);
  });
  const auto o = RunDxesim({"digest", fifo.string()});
  writer.join();
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, sim::HexBytes(Lab().Digest("sha256")) + "  " + fifo.string() + "\n");
  std::filesystem::remove(fifo);
}

}  // namespace
