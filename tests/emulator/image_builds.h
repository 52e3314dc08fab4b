// Which build of the shipped drivers a whole-boot test boots: the host build (the PE-wrapped
// shared objects, run natively) or the target build (the .efi files `make efi` makes, run by the
// CPU emulator). A test boots both as a parameter, so every case runs against each build; its
// CMake target calls dxe_boots_both_builds() (tests/CMakeLists.txt), which builds the target
// images and says where both builds are.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "sim/machine/machine.h"

namespace sim::test {

enum class ImageBuild { Host, Target };
inline constexpr ImageBuild kImageBuilds[] = {ImageBuild::Host, ImageBuild::Target};

inline std::string_view ImageBuildName(ImageBuild build) { return build == ImageBuild::Host ? "Host" : "Target"; }
inline void PrintTo(ImageBuild build, std::ostream* out) { *out << ImageBuildName(build); }
// Names a test by its build alone: ".../Host", ".../Target".
inline std::string ImageBuildTestName(const testing::TestParamInfo<ImageBuild>& info) {
  return std::string(ImageBuildName(info.param));
}

// The fixture of a test run against each build.
class EachBuild : public testing::TestWithParam<ImageBuild> {
 protected:
  ImageBuild Build() const { return GetParam(); }
};

// The fixture of a table of cases, each run against each build.
template <typename Case>
class CaseAndBuild : public testing::TestWithParam<std::tuple<Case, ImageBuild>> {
 protected:
  const Case& Param() const { return std::get<0>(this->GetParam()); }
  ImageBuild Build() const { return std::get<1>(this->GetParam()); }
};

// The cases of `cases` (a gtest generator), each with each build.
template <typename Generator>
auto WithEachBuild(Generator cases) {
  return testing::Combine(cases, testing::ValuesIn(kImageBuilds));
}

// A case's name by `namer` (which names a TestParamInfo<Case>), then its build's.
template <typename Case, typename Namer>
auto NamedWithBuild(Namer namer) {
  return [namer](const testing::TestParamInfo<std::tuple<Case, ImageBuild>>& info) {
    return std::string(namer(testing::TestParamInfo<Case>(std::get<0>(info.param), info.index))) +
           std::string(ImageBuildName(std::get<1>(info.param)));
  };
}

// <DriverName>.efi of the build.
inline std::filesystem::path DriverImagePath(ImageBuild build, std::string_view driver) {
  const std::filesystem::path directory = build == ImageBuild::Host ? DXE_DRIVER_DIR : DXE_TARGET_IMAGE_DIR;
  return directory / (std::string(driver) + ".efi");
}

// The driver's image file of the build, read once.
inline const std::vector<UINT8>& DriverImage(ImageBuild build, std::string_view driver) {
  static std::map<std::pair<ImageBuild, std::string>, std::vector<UINT8>> images;
  auto [it, added] = images.try_emplace({build, std::string(driver)});
  if (added) {
    const std::filesystem::path path = DriverImagePath(build, driver);
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    it->second.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return it->second;
}

// The machine runs the images of the build: target images under the CPU emulator, their map
// files beside them.
inline void RunImagesOf(Machine& machine, ImageBuild build) {
  if (build == ImageBuild::Target) machine.targetImages = TargetImageOptions{{DXE_TARGET_IMAGE_DIR}};
}

}  // namespace sim::test
