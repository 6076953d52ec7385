// Order-preserving set operations on lists of texts (security-group IDs).
#pragma once

#include <string>
#include <vector>

namespace sets {

// `a` followed by each item of `b` that the result does not hold yet, in b's order.
std::vector<std::string> Union(const std::vector<std::string>& a, const std::vector<std::string>& b);

// The items of `a` that `b` lacks, in a's order.
std::vector<std::string> Difference(const std::vector<std::string>& a, const std::vector<std::string>& b);

}  // namespace sets
