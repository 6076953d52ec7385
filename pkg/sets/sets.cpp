/*
 * Union and Difference on string lists, each filling an unordered_set from one list and walking
 * the other in order, so results keep list order and need, on average, time linear in the two
 * sizes.
 */
#include "pkg/sets/sets.h"

#include <unordered_set>

namespace sets {

std::vector<std::string> Union(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::vector<std::string> out = a;
  std::unordered_set<std::string> seen(a.begin(), a.end());
  for (const auto& item : b) {
    if (seen.insert(item).second) out.push_back(item);
  }
  return out;
}

std::vector<std::string> Difference(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::unordered_set<std::string> drop(b.begin(), b.end());
  std::vector<std::string> out;
  for (const auto& item : a) {
    if (!drop.count(item)) out.push_back(item);
  }
  return out;
}

}  // namespace sets
