// The functions the dynamic loader calls on its own when it opens and closes an object: DT_INIT,
// DT_FINI and the entries of DT_PREINIT_ARRAY, DT_INIT_ARRAY and DT_FINI_ARRAY as they read
// after relocation. Driver code declares no constructors, but the toolchain and the sanitizer
// runtimes add some; each must be an address in the image's own code.
#pragma once
#include "sim/image/elf_symbols.h"

namespace sim {

// Throws ImageError naming the first function that points elsewhere.
void CheckStartFunctions(const ElfLayout& layout, const ElfDynamic& dynamic, const ElfSymbols& symbols);

}  // namespace sim
