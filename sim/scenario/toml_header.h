// toml++, header-only, so that the parser is built (and instrumented by the sanitizer and fuzz
// builds) with the rest of the loader. Every loader file includes it through here.
#pragma once
#ifndef TOML_HEADER_ONLY
#define TOML_HEADER_ONLY 1
#endif
#include <toml++/toml.h>
