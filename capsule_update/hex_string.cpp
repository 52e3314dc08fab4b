// Hexadecimal text to numbers.
#include "capsule_update/hex_string.h"

#include "support/primitives/string.h"
#include "uefi/status.h"

namespace {

bool IsHexDigit(CHAR16 c) { return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f'); }

CHAR16 FoldLetter(CHAR16 c) { return c >= u'a' && c <= u'z' ? static_cast<CHAR16>(c - (u'a' - u'A')) : c; }

}  // namespace

// The caller must test the character first, as ParseHexString does with IsHexDigit: others give a
// meaningless number. For example, b folds to B and gives 66 - 65 + 10 = 11.
UINTN HexDigitValue(CHAR16 Character) {
  if (Character >= u'0' && Character <= u'9') return Character - u'0';
  return FoldLetter(Character) - u'A' + 10;
}

EFI_STATUS ParseHexString(const CHAR16* String, UINT64* Result) {
  if (String == nullptr || Result == nullptr || Str16Length(String) > STRING_LENGTH_LIMIT) {
    return EFI_INVALID_PARAMETER;
  }
  while (*String == u' ' || *String == u'\t') ++String;
  bool zeroSkipped = false;
  while (*String == u'0') {
    zeroSkipped = true;
    ++String;
  }
  if (FoldLetter(*String) == u'X') {
    // Thus 0x1F gives 31, while x1F gives 0 and still succeeds.
    if (!zeroSkipped) {
      *Result = 0;
      return EFI_SUCCESS;
    }
    ++String;
  }

  UINT64 value = 0;
  for (; IsHexDigit(*String); ++String) {
    const UINTN digit = HexDigitValue(*String);
    // Tested before multiplying, since the product would wrap unnoticed. Sixteen F digits still
    // fit; a seventeenth is refused.
    if (value > (~UINT64{0} - digit) / 16) {
      *Result = ~UINT64{0};
      return EFI_UNSUPPORTED;
    }
    value = value * 16 + digit;
  }
  *Result = value;
  return EFI_SUCCESS;
}
