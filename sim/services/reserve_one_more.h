// Room for one more element before a change is committed, so that the push_back that commits
// it cannot throw; the capacity still grows geometrically.
#pragma once
#include <cstddef>

namespace sim {

template <typename Vector>
void ReserveOneMore(Vector& v) {
  if (v.size() == v.capacity()) v.reserve(v.size() < 8 ? 8 : v.size() * 2);
}

}  // namespace sim
