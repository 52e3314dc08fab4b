// Case-insensitive file name comparison, base name before extension.
#include "capsule_update/file_name_compare.h"

#include "support/primitives/string.h"

namespace {

// Both parts point into the caller's name and are not terminated separately, so the lengths must
// go along with the pointers.
struct NameParts {
  const CHAR16* Base;
  UINTN BaseLength;
  const CHAR16* Extension;  // null without one
  UINTN ExtensionLength;
};

// A name split at its last dot, unless that dot is its first character.
NameParts SplitName(const CHAR16* Name) {
  const UINTN length = Str16Length(Name);
  NameParts parts = {Name, length, nullptr, 0};
  // Visits length - 1 down to 1, and nothing for an empty name. "a.b.cap" splits at index 3 into
  // "a.b" and "cap"; "name." gets an empty extension that is not null.
  for (UINTN i = length; i-- > 1;) {
    if (Name[i] == u'.') {
      parts.BaseLength = i;
      parts.Extension = Name + i + 1;
      parts.ExtensionLength = length - i - 1;
      break;
    }
  }
  return parts;
}

}  // namespace

CHAR16 FoldToUpper(CHAR16 Character) {
  const bool latin = Character >= u'a' && Character <= u'z';
  // 0xF7 is the division sign, which has no upper case; subtracting 0x20 would turn it into the
  // multiplication sign.
  const bool accented = Character >= 0xE0 && Character <= 0xFE && Character != 0xF7;
  return latin || accented ? static_cast<CHAR16>(Character - 0x20) : Character;
}

INTN CompareNoCase(const CHAR16* First, UINTN FirstLength, const CHAR16* Second, UINTN SecondLength) {
  const UINTN length = FirstLength > SecondLength ? FirstLength : SecondLength;
  for (UINTN i = 0; i < length; ++i) {
    // Padding makes "ab" equal to "ab" with trailing blanks, while "ab" against "ab!" gives 0x20 -
    // 0x21 = -1.
    const CHAR16 first = FoldToUpper(i < FirstLength ? First[i] : u' ');
    const CHAR16 second = FoldToUpper(i < SecondLength ? Second[i] : u' ');
    if (first != second) return static_cast<INTN>(first) - static_cast<INTN>(second);
  }
  return 0;
}

INTN CompareFileNames(const CHAR16* First, const CHAR16* Second) {
  const NameParts a = SplitName(First);
  const NameParts b = SplitName(Second);
  if (a.Extension == nullptr && b.Extension == nullptr) {
    return CompareNoCase(a.Base, a.BaseLength, b.Base, b.BaseLength);
  }
  // A tie goes to the name without an extension, here and mirrored in the next line: "BOOT"
  // against "boot.cap" gives -1, and swapped gives 1, so the order stays consistent for sorting.
  if (a.Extension == nullptr) return CompareNoCase(a.Base, a.BaseLength, b.Base, b.BaseLength) <= 0 ? -1 : 1;
  if (b.Extension == nullptr) return CompareNoCase(a.Base, a.BaseLength, b.Base, b.BaseLength) < 0 ? -1 : 1;
  const INTN bases = CompareNoCase(a.Base, a.BaseLength, b.Base, b.BaseLength);
  if (bases != 0) return bases;
  return CompareNoCase(a.Extension, a.ExtensionLength, b.Extension, b.ExtensionLength);
}
