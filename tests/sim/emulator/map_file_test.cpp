// Function names from the map file lld-link writes beside a target image.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "sim/emulator/map_file.h"

namespace sim::test {
namespace {

// Writes a small map file, reads it back and checks that an offset is named by the nearest
// function at or below it, with the distance appended when it is not zero.
TEST(MapFile, NamesAnOffsetByTheFunctionHoldingIt) {
  const auto path = std::filesystem::temp_directory_path() / "dxesim_map_file_test.map";
  {
    std::ofstream out(path);
    out << " Image\n\n Preferred load address is 0000000140000000\n\n"
           "  Address         Publics by Value              Rva+Base               Lib:Object\n\n"
           " 0000:00000000       __ImageBase                0000000000000000     <linker-defined>\n"
           " 0001:00000000       EntryPoint                 0000000140001000     a.obj\n"
           " 0001:000003f0       ?Fault@?A0x664C7A76@@YAXI@Z 00000001400013f0     a.obj\n";
  }
  // The inner scope has closed the stream, so the whole text is on disk before it is read.
  const auto map = MapFile::Read(path);
  std::filesystem::remove(path);
  ASSERT_TRUE(map.has_value());
  EXPECT_EQ(map->Name(0x1000), "EntryPoint");
  EXPECT_EQ(map->Name(0x1010), "EntryPoint+0x10");
  // 0x1400013F0 less the load address 0x140000000 is 0x13F0, and 0x13F8 lies 8 past it.
  EXPECT_EQ(map->Name(0x13F8), "Fault+0x8");
  EXPECT_EQ(map->Name(0x800), "");  // before the first function
  EXPECT_FALSE(MapFile::Read(path).has_value());  // gone
}

}  // namespace
}  // namespace sim::test
