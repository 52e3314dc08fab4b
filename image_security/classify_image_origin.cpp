/*
 * Walks a device path from its start; the first node with a classifier decides the origin, and
 * without one it is OriginUnclassified.
 */
#include "image_security/image_origin.h"
#include "image_security/origin_classifiers.h"
#include "image_security/path_nodes.h"

ImageOrigin ClassifyImageOrigin(const EFI_DEVICE_PATH_PROTOCOL* Path) {
  for (const EFI_DEVICE_PATH_PROTOCOL* node = Path; !NodeEndsWalk(node); node = DevPathNextNode(node)) {
    if (OriginClassifier classifier = LookupOriginClassifier(node); classifier != nullptr) {
      return classifier(Path, node);
    }
  }
  return OriginUnclassified;
}
