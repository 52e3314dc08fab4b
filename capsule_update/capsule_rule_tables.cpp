// The text of each capsule rule, in CapsuleRule order.
#include "capsule_update/capsule_validation.h"

namespace {

// Text, indexed by CapsuleRule.
constexpr const CHAR8* kCapsuleRuleTexts[] = {
    "the capsule is well formed",
    "the data is shorter than a capsule header",
    "CapsuleImageSize is larger than the data that holds the capsule",
    "CapsuleImageSize differs from the file's length",
    "HeaderSize is below the size of a capsule header",
    "HeaderSize is above CapsuleImageSize",
    "the wrapped capsule does not fit in its wrapper",
    "the body is too small for the FMP capsule header",
    "the FMP capsule has no items",
    "the ItemOffsetList runs past the body",
    "the last item starts at or past the end of the body",
    "the item offsets do not rise strictly",
    "the first item starts inside the ItemOffsetList",
    "a payload item is shorter than its image header",
    "a payload's image and vendor code run past its item",
};
// The array's length comes from its initialisers, so adding or removing a rule without its text
// stops the build here. Two swapped texts would still compile, so their order must be kept by
// hand.
static_assert(sizeof(kCapsuleRuleTexts) / sizeof(kCapsuleRuleTexts[0]) == CapsuleRuleCount);

}  // namespace

// The bound keeps the lookup inside the table: 14 yields the last text, 15 (CapsuleRuleCount
// itself) yields null. The text is a static literal, so callers must not free it.
const CHAR8* CapsuleRuleText(CapsuleRule Rule) { return Rule < CapsuleRuleCount ? kCapsuleRuleTexts[Rule] : nullptr; }
