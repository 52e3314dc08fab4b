// The print engine's operations, for the link check image.
#include "support/print/print.h"

extern const void* const kLinkCheckPrintOps[];
const void* const kLinkCheckPrintOps[] = {
    reinterpret_cast<const void*>(&FormatToBuffer),        reinterpret_cast<const void*>(&FillChars),
    reinterpret_cast<const void*>(&FormatUnicode),         reinterpret_cast<const void*>(&FormatAsciiToUnicode),
    reinterpret_cast<const void*>(&FormatWithFlags),
};
