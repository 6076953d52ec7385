// The node-group requirement that keeps DaemonSets on or off the kelvu nodes,
// and the label sets of the maker's DaemonSets.
#pragma once

#include <map>
#include <string>

#include "pkg/k8s/clientset.h"

namespace k8s {

inline constexpr char kNodeGroupLabel[] = "eks.amazonaws.com/nodegroup";
inline constexpr char kKelvuNodeGroup[] = "kelvu";

using Labels = std::map<std::string, std::string>;
extern const Labels templateSelectorOrvCNI;
extern const Labels templateSelectorOrvCSI;

// {"key": "eks.amazonaws.com/nodegroup", "operator": op, "values": ["kelvu"]}
nlohmann::json NodeGroupRequirement(const std::string& op);

// A deep copy of ds whose first required node-selector term carries the
// node-group requirement with op, replacing an expression for "kelvu" in place
// so that applying it again changes nothing. ds itself stays untouched.
DaemonSet configureDaemonSetNodeAffinityForKelvuNode(const DaemonSet& ds, const std::string& op);

}  // namespace k8s
