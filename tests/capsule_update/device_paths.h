// Device paths and load options made byte by byte for the driver's tests.
#pragma once
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "uefi/base_types.h"

namespace capsule_test {

using PathBytes = std::vector<UINT8>;

inline PathBytes Node(UINT8 type, UINT8 subType, std::vector<UINT8> body) {
  PathBytes node = {type, subType, 0, 0};
  node.insert(node.end(), body.begin(), body.end());
  node[2] = static_cast<UINT8>(node.size());
  node[3] = static_cast<UINT8>(node.size() >> 8);
  return node;
}

inline PathBytes PciRootNode() { return Node(0x02, 0x01, {0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0}); }
inline PathBytes PciNode(UINT8 device, UINT8 function) { return Node(0x01, 0x01, {function, device}); }

inline PathBytes VendorHardwareNode(const EFI_GUID& guid) {
  std::vector<UINT8> body(sizeof(EFI_GUID));
  std::memcpy(body.data(), &guid, sizeof(EFI_GUID));
  return Node(0x01, 0x04, body);
}

// A GPT partition: number, start and size in blocks, its signature.
inline PathBytes HardDriveNode(UINT32 partition, UINT8 signatureByte) {
  std::vector<UINT8> body(38, 0);
  std::memcpy(body.data(), &partition, 4);
  const UINT64 start = 2048, size = 0x10000;
  std::memcpy(body.data() + 4, &start, 8);
  std::memcpy(body.data() + 12, &size, 8);
  std::memset(body.data() + 20, signatureByte, 16);
  body[36] = 0x02;  // GPT
  body[37] = 0x02;  // GUID signature
  return Node(0x04, 0x01, body);
}

inline PathBytes FilePathNode(std::u16string_view path) {
  std::vector<UINT8> body((path.size() + 1) * 2, 0);
  std::memcpy(body.data(), path.data(), path.size() * 2);
  return Node(0x04, 0x04, body);
}

inline PathBytes EndNode() { return {0x7F, 0xFF, 0x04, 0x00}; }

// The nodes in order, and the end node.
inline PathBytes Path(std::initializer_list<PathBytes> nodes) {
  PathBytes path;
  for (const PathBytes& node : nodes) path.insert(path.end(), node.begin(), node.end());
  PathBytes end = EndNode();
  path.insert(path.end(), end.begin(), end.end());
  return path;
}

// An EFI_LOAD_OPTION: attributes, FilePathListLength, the description, the path list.
inline std::vector<UINT8> LoadOption(std::u16string_view description, const PathBytes& path) {
  std::vector<UINT8> option(6, 0);
  option[0] = 1;  // LOAD_OPTION_ACTIVE
  option[4] = static_cast<UINT8>(path.size());
  option[5] = static_cast<UINT8>(path.size() >> 8);
  for (char16_t c : description) {
    option.push_back(static_cast<UINT8>(c));
    option.push_back(static_cast<UINT8>(c >> 8));
  }
  option.push_back(0);
  option.push_back(0);
  option.insert(option.end(), path.begin(), path.end());
  return option;
}

}  // namespace capsule_test
