/*
 * Builds the node-group requirement that puts a DaemonSet's pods on, or keeps them off, the kelvu
 * node group, and defines the label sets of the maker's two DaemonSets.
 * configureDaemonSetNodeAffinityForKelvuNode copies the DaemonSet and walks down to its required
 * node affinity with objectAt, creating any missing or non-object level. It then installs a single
 * term, replaces a kelvu expression in the first term, or appends one; isKelvuExpression decides
 * which expressions count as already present.
 */
#include "pkg/k8s/affinity.h"

namespace k8s {

const Labels templateSelectorOrvCNI = {
    {"app.kubernetes.io/instance", "orv-aws-vpc-cni"},
    {"app.kubernetes.io/name", "orv-aws-node"},
    {"k8s-app", "orv-aws-node"},
};
const Labels templateSelectorOrvCSI = {
    {"app.kubernetes.io/instance", "orv-aws-vpc-csi"},
    {"app.kubernetes.io/name", "orv-aws-ebs-csi-driver"},
    {"k8s-app", "orv-aws-ebs-csi-driver"},
};

namespace {

// The member `key` of obj as an object, made (or replacing a non-object) when needed.
nlohmann::json& objectAt(nlohmann::json& obj, const char* key) {
  // A missing key is inserted as null, and null is not an object, so it is replaced here too.
  nlohmann::json& v = obj[key];
  if (!v.is_object()) v = nlohmann::json::object();
  return v;
}

bool isKelvuExpression(const nlohmann::json& expr) {
  if (!expr.is_object() || expr.value("key", "") != kNodeGroupLabel) return false;
  if (!expr.contains("values") || !expr["values"].is_array()) return false;
  // Matches when "kelvu" is any one of the values, e.g. ["x","kelvu"], so that whole expression is
  // replaced later.
  for (const auto& v : expr["values"]) {
    if (v.is_string() && v.get<std::string>() == kKelvuNodeGroup) return true;
  }
  return false;
}

}  // namespace

nlohmann::json NodeGroupRequirement(const std::string& op) {
  return {{"key", kNodeGroupLabel}, {"operator", op}, {"values", nlohmann::json::array({kKelvuNodeGroup})}};
}

DaemonSet configureDaemonSetNodeAffinityForKelvuNode(const DaemonSet& ds, const std::string& op) {
  DaemonSet copy = ds;
  if (!copy.is_object()) copy = nlohmann::json::object();
  nlohmann::json& podSpec = objectAt(objectAt(objectAt(copy, "spec"), "template"), "spec");
  nlohmann::json& selector =
      objectAt(objectAt(objectAt(podSpec, "affinity"), "nodeAffinity"), "requiredDuringSchedulingIgnoredDuringExecution");
  nlohmann::json& terms = selector["nodeSelectorTerms"];
  // Missing, non-array or empty terms: the result is one term holding only the requirement.
  if (!terms.is_array() || terms.empty()) {
    terms = nlohmann::json::array({{{"matchExpressions", nlohmann::json::array({NodeGroupRequirement(op)})}}});
    return copy;
  }
  // Only the first term is edited; any later terms stay exactly as given.
  nlohmann::json& first = terms[0];
  if (!first.is_object()) first = nlohmann::json::object();
  nlohmann::json& exprs = first["matchExpressions"];
  if (!exprs.is_array()) exprs = nlohmann::json::array();
  // Replacing the first kelvu expression makes a second call with the same op change nothing, and
  // lets a flipped op overwrite it instead of adding a second expression.
  for (auto& expr : exprs) {
    if (isKelvuExpression(expr)) {
      expr = NodeGroupRequirement(op);
      return copy;
    }
  }
  exprs.push_back(NodeGroupRequirement(op));
  return copy;
}

}  // namespace k8s
