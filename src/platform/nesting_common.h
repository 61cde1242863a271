// Inside the platform layer only: how two located directories nest, the same on every system.
// A location is where a path's existing part is (`id`, with `anchor` held open on it) and the
// names below it still to be made (`missing`); `has_ancestor(anchor, id)` tells whether the
// folder held by `anchor` lies below the folder `id`.
#pragma once

#include <algorithm>
#include <optional>

#include "platform/nesting.h"

namespace tandemir::platform {

// True when `inner` lies strictly inside `outer`. Nothing that exists lies inside a directory
// that does not, so then only the names still to be created can show it.
template <typename Location, typename HasAncestor>
bool LiesInside(const Location& outer, const Location& inner, const HasAncestor& has_ancestor) {
  if (!outer.missing.empty()) {
    return outer.id == inner.id && inner.missing.size() > outer.missing.size() &&
           std::equal(outer.missing.begin(), outer.missing.end(), inner.missing.begin());
  }
  if (outer.id == inner.id) return !inner.missing.empty();
  return has_ancestor(inner.anchor, outer.id);
}

template <typename Location, typename HasAncestor>
Nesting CompareLocations(const std::optional<Location>& first,
                         const std::optional<Location>& second, const HasAncestor& has_ancestor) {
  if (!first || !second) return Nesting::kNone;
  if (first->id == second->id && first->missing == second->missing) return Nesting::kSame;
  if (LiesInside(*first, *second, has_ancestor)) return Nesting::kSecondInsideFirst;
  if (LiesInside(*second, *first, has_ancestor)) return Nesting::kFirstInsideSecond;
  return Nesting::kNone;
}

}  // namespace tandemir::platform
