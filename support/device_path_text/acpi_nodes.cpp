// ACPI device path nodes (type 2).
#include "support/device_path_text/node_formatters.h"
#include "support/print/print.h"

namespace {

// PNP devices with a text of their own, by the high 16 bits of a PNP HID (low 16 bits 0x41D0).
struct PnpText {
  UINT16 Product;
  const CHAR16* Format;
};

constexpr PnpText kPnpTexts[] = {
    {0x0A03, u"PciRoot(0x%x)"},  {0x0A08, u"PcieRoot(0x%x)"}, {0x0604, u"Floppy(0x%x)"},
    {0x0301, u"Keyboard(0x%x)"}, {0x0501, u"Serial(0x%x)"},   {0x0401, u"ParallelPort(0x%x)"},
};

constexpr UINT32 kPnpVendor = 0x41D0;  // "PNP" as a compressed EISA vendor ID
constexpr UINT16 kPciRootProduct = 0x0A03;
constexpr UINT16 kPcieRootProduct = 0x0A08;

// The product is the high half: 0x0A0341D0 gives 0x0A03.
UINT16 Product(UINT32 EisaId) { return static_cast<UINT16>(EisaId >> 16); }

// A compressed EISA ID as three letters and four hex digits, e.g. PNP0A03.
using EisaText = CHAR16[11];

// Each letter is 5 bits with A as 1, so adding 0x40 gives its ASCII code. In 0x0A0341D0 the low
// half 0x41D0 splits into 16, 14 and 16, which is PNP, and the high half prints as 0A03.
void FormatEisaId(UINT32 EisaId, EisaText& Chars) {
  FormatUnicode(Chars, sizeof Chars, u"%c%c%c%04X", 0x40 + ((EisaId >> 10) & 0x1F), 0x40 + ((EisaId >> 5) & 0x1F),
                0x40 + (EisaId & 0x1F), EisaId >> 16);
}

// Steps over the terminator too, so an empty string advances by one byte. A zero byte must lie
// ahead of s.
const CHAR8* NextString(const CHAR8* s) {
  while (*s != 0) ++s;
  return s + 1;
}

}  // namespace

void FormatAcpiNode(TextBuffer* Text, const EFI_DEVICE_PATH_PROTOCOL* Node, BOOLEAN, BOOLEAN) {
  UINT32 hid = Node32(Node, 4);
  UINT32 uid = Node32(Node, 8);
  // Only the low half names the vendor; an ID from another vendor prints whole, as eight hex
  // digits.
  if ((hid & 0xFFFF) != kPnpVendor) {
    AppendText(Text, u"Acpi(0x%08x,0x%x)", hid, uid);
    return;
  }
  for (const PnpText& pnp : kPnpTexts) {
    if (pnp.Product == Product(hid)) {
      AppendText(Text, pnp.Format, uid);
      return;
    }
  }
  // A PNP product without a row in the table keeps its number: product 0x0100 with UID 0 gives
  // Acpi(PNP0100,0x0).
  AppendText(Text, u"Acpi(PNP%04x,0x%x)", Product(hid), uid);
}

void FormatExpandedAcpiNode(TextBuffer* Text, const EFI_DEVICE_PATH_PROTOCOL* Node, BOOLEAN DisplayOnly, BOOLEAN) {
  UINT32 hid = Node32(Node, 4);
  UINT32 uid = Node32(Node, 8);
  UINT32 cid = Node32(Node, 12);
  // Three strings follow one another from offset 16; the copy's zero padding ends them.
  const CHAR8* hidStr = reinterpret_cast<const CHAR8*>(NodeAt(Node, 16));
  // The strings are stored as HID, UID, CID, while the longer texts below print the CID string
  // before the UID string.
  const CHAR8* uidStr = NextString(hidStr);
  const CHAR8* cidStr = NextString(uidStr);
  EisaText hidText;
  EisaText cidText;
  FormatEisaId(hid, hidText);
  FormatEisaId(cid, cidText);

  if (DisplayOnly) {
    const CHAR16* root = nullptr;
    // The HID outranks the CID: a HID product of 0x0A08 with a CID product of 0x0A03 is a
    // PcieRoot, not a PciRoot.
    if (Product(hid) == kPciRootProduct || (Product(cid) == kPciRootProduct && Product(hid) != kPcieRootProduct)) {
      root = u"PciRoot";
    } else if (Product(hid) == kPcieRootProduct || Product(cid) == kPcieRootProduct) {
      root = u"PcieRoot";
    }
    if (root != nullptr) {
      // A UID of zero hands over to the UID string.
      if (uid != 0) {
        AppendText(Text, u"%s(0x%x)", root, uid);
      } else {
        AppendText(Text, u"%s(%a)", root, uidStr);
      }
      return;
    }
  }

  // This shorter form applies only when the UID string is the sole string present.
  if (*hidStr == 0 && *cidStr == 0 && *uidStr != 0) {
    if (cid == 0) {
      AppendText(Text, u"AcpiExp(%s,0,%a)", hidText, uidStr);
    } else {
      AppendText(Text, u"AcpiExp(%s,%s,%a)", hidText, cidText, uidStr);
    }
    return;
  }

  // For display, HID, CID and UID each appear once: as the number when it is nonzero, otherwise as
  // the string.
  if (DisplayOnly) {
    if (hid == 0) {
      AppendText(Text, u"AcpiEx(%a,", hidStr);
    } else {
      AppendText(Text, u"AcpiEx(%s,", hidText);
    }
    if (cid == 0) {
      AppendText(Text, u"%a,", cidStr);
    } else {
      AppendText(Text, u"%s,", cidText);
    }
    if (uid == 0) {
      AppendText(Text, u"%a)", uidStr);
    } else {
      AppendText(Text, u"0x%x)", uid);
    }
    return;
  }

  AppendText(Text, u"AcpiEx(%s,%s,0x%x,%a,%a,%a)", hidText, cidText, uid, hidStr, cidStr, uidStr);
}

void FormatAcpiAdrNode(TextBuffer* Text, const EFI_DEVICE_PATH_PROTOCOL* Node, BOOLEAN, BOOLEAN) {
  AppendText(Text, u"AcpiAdr(0x%x", Node32(Node, 4));
  // The formatter table admits this node only from 8 bytes up, so the subtraction cannot wrap. A
  // 16-byte node has (16 - 8) / 4 = 2 further values; leftover bytes short of four are ignored.
  UINTN more = (NodeLength(Node) - 8) / 4;
  for (UINTN i = 0; i < more; ++i) AppendText(Text, u",0x%x", Node32(Node, 8 + 4 * i));
  AppendText(Text, u")");
}
