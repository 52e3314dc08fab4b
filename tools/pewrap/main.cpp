// dxe-pewrap --entry SYMBOL in.so out.efi
// Wraps a driver's ELF shared object as a PE32+ boot service driver image that carries it. The
// output appears whole or not at all: it is written beside its final name and renamed.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "sim/image/driver_image.h"
#include "sim/image/elf_check.h"
#include "sim/image/image_error.h"

namespace {

constexpr const char* kUsage =
    "usage: dxe-pewrap --entry SYMBOL IN.so OUT.efi\n"
    "Wraps a driver's ELF shared object as a PE32+ UEFI boot service driver image whose\n"
    "\".dxeelf\" section carries the object and its entry symbol.\n";

// Returns the exit status 1, so a failing step in main can report and leave in one statement.
int Fail(const std::string& message) {
  std::fprintf(stderr, "dxe-pewrap: %s\n", message.c_str());
  return 1;
}

}  // namespace

// Arguments, input and entry symbol are all checked before the output path is touched, so a
// rejected input leaves an existing output file as it was.
int main(int argc, char** argv) {
  std::string entry;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    // The next argument is taken whatever it looks like, so "--entry -x" names the symbol "-x". If
    // the option is repeated, the last one wins.
    if (arg == "--entry") {
      if (i + 1 >= argc) return Fail("--entry needs a symbol name");
      entry = argv[++i];
    } else if (arg.starts_with("--entry=")) {
      // "--entry=" is 8 characters long, so "--entry=Foo" gives "Foo". An empty name passes here
      // and is refused after the loop.
      entry = std::string(arg.substr(8));
    } else if (arg.starts_with("-")) {
      return Fail("unknown option " + std::string(arg) + "\n" + kUsage);
    } else {
      paths.emplace_back(arg);
    }
  }
  if (entry.empty() || paths.size() != 2) return Fail(std::string("expected --entry SYMBOL IN.so OUT.efi\n") + kUsage);
  const std::filesystem::path in = paths[0], out = paths[1];

  std::ifstream file(in, std::ios::binary);
  if (!file) return Fail(in.string() + ": cannot be read");
  // The extra parentheses keep this from being parsed as a function declaration. Stream buffer
  // iterators copy raw bytes without skipping whitespace.
  std::vector<UINT8> elf((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) return Fail(in.string() + ": read error");

  std::vector<UINT8> image;
  try {
    image = sim::BuildDriverImage(elf, entry);
  } catch (const sim::ImageError& e) {
    return Fail(in.string() + ": " + e.what());
  }
  if (!sim::ElfExportsSymbol(elf, entry)) return Fail(in.string() + ": does not export the entry symbol " + entry);

  // Appending to the whole name turns "out.efi" into "out.efi.tmp" in the same directory, so the
  // rename need not cross file systems.
  std::filesystem::path temp = out;
  temp += ".tmp";
  {
    std::ofstream o(temp, std::ios::binary | std::ios::trunc);
    o.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    // Closing flushes buffered bytes, so a full disk may show only now. The check below must
    // follow it, and also catches a failed open or write.
    o.close();
    if (!o) {
      std::error_code ignored;
      std::filesystem::remove(temp, ignored);
      return Fail(out.string() + ": cannot be written");
    }
  }
  std::error_code error;
  std::filesystem::rename(temp, out, error);
  if (error) {
    std::filesystem::remove(temp, error);
    return Fail(out.string() + ": cannot be written (" + error.message() + ")");
  }
  return 0;
}
