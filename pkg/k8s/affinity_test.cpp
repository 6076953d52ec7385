/*
 * Tests the node-affinity edit and the derivation of the maker's CNI and CSI DaemonSets from the
 * AWS ones, all held as nlohmann::json documents. withTerms builds an input with given
 * nodeSelectorTerms and termsOf reads them back from a result. awsNode supplies a fixed AWS CNI
 * DaemonSet, and envValue reads one env entry of a container. The affinity and CNI derivation
 * tests also check that the DaemonSet passed in is left as it was.
 */
#include "pkg/k8s/affinity.h"

#include <gtest/gtest.h>

#include "pkg/k8s/orv_daemonsets.h"

namespace k8s {
namespace {

using nlohmann::json;

// Same shape as NodeGroupRequirement returns, but with any key, op and values, so the expected
// terms can be written inline.
json expr(const std::string& key, const std::string& op, std::vector<std::string> values) {
  return {{"key", key}, {"operator", op}, {"values", values}};
}

// Non-const operator[] creates each missing level down to nodeSelectorTerms. The podAntiAffinity
// sibling lets a test check that the edit keeps other affinity members.
json withTerms(json terms) {
  json ds = {{"metadata", {{"name", "ds"}}}};
  json& affinity = ds["spec"]["template"]["spec"]["affinity"];
  affinity["nodeAffinity"]["requiredDuringSchedulingIgnoredDuringExecution"]["nodeSelectorTerms"] = std::move(terms);
  affinity["podAntiAffinity"] = {{"x", 1}};
  return ds;
}

// Reads through const operator[], which needs every level of the path to exist; each call here
// passes a result of the function under test, and that result always has the path.
json termsOf(const json& ds) {
  return ds["spec"]["template"]["spec"]["affinity"]["nodeAffinity"]["requiredDuringSchedulingIgnoredDuringExecution"]
           ["nodeSelectorTerms"];
}

TEST(ConfigureNodeAffinity, PutsTheRequirementIntoTheFirstTermOnce) {
  const json zone = expr("topology.kubernetes.io/zone", "In", {"a"});
  const json otherGroup = expr(kNodeGroupLabel, "In", {"general"});
  // Each case gives the input, the op and the whole expected terms array; the loop below adds the
  // checks that every case shares.
  struct Case {
    const char* name;
    json ds;
    std::string op;
    json wantTerms;
  } cases[] = {
      {"no affinity", {{"metadata", {{"name", "ds"}}}}, "NotIn",
       json::array({{{"matchExpressions", {expr(kNodeGroupLabel, "NotIn", {"kelvu"})}}}})},
      {"empty terms", withTerms(json::array()), "In",
       json::array({{{"matchExpressions", {expr(kNodeGroupLabel, "In", {"kelvu"})}}}})},
      {"kelvu among other values is replaced whole", withTerms({{{"matchExpressions", {zone, expr(kNodeGroupLabel, "NotIn", {"x", "kelvu"})}}}}),
       "In", json::array({{{"matchExpressions", {zone, expr(kNodeGroupLabel, "In", {"kelvu"})}}}})},
      {"same key without kelvu gets a second expression", withTerms({{{"matchExpressions", {otherGroup}}}}), "NotIn",
       json::array({{{"matchExpressions", {otherGroup, expr(kNodeGroupLabel, "NotIn", {"kelvu"})}}}})},
      {"only the first of two terms changes", withTerms({{{"matchExpressions", {zone}}}, {{"matchExpressions", {zone}}}}), "NotIn",
       json::array({{{"matchExpressions", {zone, expr(kNodeGroupLabel, "NotIn", {"kelvu"})}}}, {{"matchExpressions", {zone}}}})},
      {"term with fields only", withTerms({{{"matchFields", {zone}}}}), "In",
       json::array({{{"matchFields", {zone}}, {"matchExpressions", {expr(kNodeGroupLabel, "In", {"kelvu"})}}}})},
  };
  for (const auto& c : cases) {
    const json before = c.ds;
    json once = configureDaemonSetNodeAffinityForKelvuNode(c.ds, c.op);
    EXPECT_EQ(termsOf(once), c.wantTerms) << c.name;
    // before was copied ahead of the call, so any write through to c.ds makes the two differ.
    EXPECT_EQ(c.ds, before) << c.name << ": the given DaemonSet must stay untouched";
    // A second call with the same op must return a document equal to the first result.
    EXPECT_EQ(configureDaemonSetNodeAffinityForKelvuNode(once, c.op), once) << c.name << ": not idempotent";
    // Flipping the op must overwrite the expression. dump() writes no spaces and keeps object keys
    // sorted, so an In requirement appears as "operator":"In","values":["kelvu"]; that text for
    // the old op must be absent.
    std::string flip = c.op == "In" ? "NotIn" : "In";
    json flipped = configureDaemonSetNodeAffinityForKelvuNode(once, flip);
    EXPECT_EQ(termsOf(flipped).dump().find("\"" + c.op + "\",\"values\":[\"kelvu\"]"), std::string::npos) << c.name;
    // The expression count stays the same, which shows the flip replaced the expression rather
    // than appending one.
    EXPECT_EQ(termsOf(flipped)[0]["matchExpressions"].size(), termsOf(once)[0]["matchExpressions"].size()) << c.name;
  }
  // Another affinity member, podAntiAffinity, must come through the edit unchanged.
  json ds = withTerms({{{"matchExpressions", {zone}}}});
  EXPECT_EQ(configureDaemonSetNodeAffinityForKelvuNode(ds, "In")["spec"]["template"]["spec"]["affinity"]["podAntiAffinity"],
            (json{{"x", 1}}));
}

// Holds a NotIn kelvu expression, env entries set both by value and by valueFrom, an init
// container, a second container with network-policy args, and server fields (uid, resourceVersion,
// status) that the derived copy must drop.
json awsNode() {
  return json::parse(R"({
    "metadata": {"name": "aws-node", "namespace": "kube-system", "uid": "u-1", "resourceVersion": "7",
                 "annotations": {"a": "b"}, "ownerReferences": [{"name": "o"}],
                 "labels": {"app.kubernetes.io/name": "aws-node", "app.kubernetes.io/version": "v1.18.0"}},
    "spec": {
      "selector": {"matchLabels": {"k8s-app": "aws-node"}, "matchExpressions": [{"key": "k", "operator": "Exists"}]},
      "updateStrategy": {"type": "RollingUpdate"},
      "template": {
        "metadata": {"labels": {"k8s-app": "aws-node", "app.kubernetes.io/name": "aws-node", "extra": "keep"}},
        "spec": {
          "serviceAccountName": "aws-node", "hostNetwork": true, "tolerations": [{"operator": "Exists"}],
          "affinity": {"nodeAffinity": {"requiredDuringSchedulingIgnoredDuringExecution": {"nodeSelectorTerms": [
            {"matchExpressions": [{"key": "kubernetes.io/os", "operator": "In", "values": ["linux"]},
                                  {"key": "eks.amazonaws.com/nodegroup", "operator": "NotIn", "values": ["kelvu"]}]}]}}},
          "initContainers": [{"name": "aws-vpc-cni-init", "image": "init:old", "env": [{"name": "MAX_ENI", "value": "5"}]}],
          "containers": [
            {"name": "aws-node", "image": "cni:old", "env": [
               {"name": "AWS_VPC_K8S_CNI_CUSTOM_NETWORK_CFG", "value": "true"},
               {"name": "WARM_IP_TARGET", "valueFrom": {"configMapKeyRef": {"name": "c", "key": "k"}}},
               {"name": "KEEP", "value": "me"}]},
            {"name": "aws-eks-nodeagent", "image": "agent", "args": ["--enable-network-policy=true", "--enable-network-policy", "--x=1"]}
          ]
        }
      }
    },
    "status": {"numberReady": 3}
  })");
}

// Returns "<missing>" when there is no env or no matching entry, and "<from source>" when the
// entry has no value (e.g. a valueFrom), so both stay distinct from an empty string.
std::string envValue(const json& container, const std::string& name) {
  if (!container.contains("env")) return "<missing>";
  for (const auto& e : container["env"]) {
    if (e["name"] == name) return e.value("value", "<from source>");
  }
  return "<missing>";
}

TEST(DeriveOrvCNI, BuildsTheMakersDaemonSetFromTheAWSOne) {
  const json aws = awsNode();
  json orv = deriveOrvCNIFromAWSCNI(aws, "cni:new", "init:new");
  // Only name, namespace and labels remain: uid, resourceVersion, annotations and ownerReferences
  // are gone, and the labels are the CNI selector set plus the copied version label.
  EXPECT_EQ(orv["metadata"], (json{{"name", "orv-aws-node"},
                                   {"namespace", "kube-system"},
                                   {"labels",
                                    {{"app.kubernetes.io/instance", "orv-aws-vpc-cni"},
                                     {"app.kubernetes.io/name", "orv-aws-node"},
                                     {"k8s-app", "orv-aws-node"},
                                     {"app.kubernetes.io/version", "v1.18.0"}}}}));
  // The selector is cut down to a single matchLabels entry; the AWS matchExpressions are dropped.
  EXPECT_EQ(orv["spec"]["selector"], (json{{"matchLabels", {{"k8s-app", "orv-aws-node"}}}}));
  // k8s-app and app.kubernetes.io/name are overwritten, instance is added, and unrelated labels
  // such as "extra" are kept.
  EXPECT_EQ(orv["spec"]["template"]["metadata"]["labels"],
            (json{{"k8s-app", "orv-aws-node"}, {"app.kubernetes.io/name", "orv-aws-node"},
                  {"app.kubernetes.io/instance", "orv-aws-vpc-cni"}, {"extra", "keep"}}));
  EXPECT_FALSE(orv.contains("status"));
  const json& pod = orv["spec"]["template"]["spec"];
  EXPECT_EQ(pod["serviceAccountName"], "aws-node");
  EXPECT_EQ(pod["tolerations"], aws["spec"]["template"]["spec"]["tolerations"]);
  EXPECT_EQ(orv["spec"]["updateStrategy"], aws["spec"]["updateStrategy"]);
  // The AWS NotIn expression turns into In; no second one is added.
  EXPECT_EQ(termsOf(orv), json::parse(R"([{"matchExpressions": [
      {"key": "kubernetes.io/os", "operator": "In", "values": ["linux"]},
      {"key": "eks.amazonaws.com/nodegroup", "operator": "In", "values": ["kelvu"]}]}])"));
  const json& cni = pod["containers"][0];
  EXPECT_EQ(cni["image"], "cni:new");
  EXPECT_EQ(pod["initContainers"][0]["image"], "init:new");
  // The settings reach all three containers, the init container and the second container included,
  // not only the one whose image is replaced.
  for (const json* c : {&cni, &pod["containers"][1], &pod["initContainers"][0]}) {
    EXPECT_EQ(envValue(*c, "AWS_VPC_K8S_CNI_EXTERNALSNAT"), "true");
    EXPECT_EQ(envValue(*c, "ENABLE_PREFIX_DELEGATION"), "true");
    // The AWS value of 5 on the init container is overwritten with "1".
    EXPECT_EQ(envValue(*c, "MAX_ENI"), "1");
    EXPECT_EQ(envValue(*c, "WARM_PREFIX_TARGET"), "13");
    // This entry came from a configMapKeyRef; it now carries a plain value.
    EXPECT_EQ(envValue(*c, "WARM_IP_TARGET"), "0");
    EXPECT_EQ(envValue(*c, "MINIMUM_IP_TARGET"), "0");
    EXPECT_EQ(envValue(*c, "DISABLE_NETWORK_RESOURCE_PROVISIONING"), "true");
    EXPECT_EQ(envValue(*c, "POD_SECURITY_GROUP_ENFORCING_MODE"), "standard");
  }
  EXPECT_EQ(envValue(cni, "KEEP"), "me");
  EXPECT_EQ(envValue(cni, "AWS_VPC_K8S_CNI_CUSTOM_NETWORK_CFG"), "true");  // only a later update changes it
  // No env entry keeps a valueFrom, which shows the source is dropped when a value is set.
  for (const auto& e : cni["env"]) EXPECT_FALSE(e.contains("valueFrom")) << e;
  // Only the exact "--enable-network-policy=true" entry changes; the bare flag and the other args
  // keep their places.
  EXPECT_EQ(pod["containers"][1]["args"],
            (json{"--enable-network-policy=false", "--enable-network-policy", "--x=1"}));
  // Compared with a fresh fixture, so any change made to aws through the call would show.
  EXPECT_EQ(aws, awsNode()) << "the AWS DaemonSet given must stay untouched";
}

TEST(DeriveOrvCNI, MissingVersionLabelGivesAnEmptyOne) {
  json aws = awsNode();
  aws["metadata"]["labels"].erase("app.kubernetes.io/version");
  // The label is still written, with an empty string as its value.
  EXPECT_EQ(deriveOrvCNIFromAWSCNI(aws, "a", "b")["metadata"]["labels"]["app.kubernetes.io/version"], "");
}

// Two containers share the name ebs-plugin here, which shows only the first one gets the new
// image.
TEST(DeriveOrvCSI, ChangesOnlyMetadataSelectorLabelsAffinityAndImage) {
  json aws = json::parse(R"({
    "metadata": {"name": "ebs-csi-node", "namespace": "kube-system", "labels": {"app.kubernetes.io/version": "1.30"}},
    "spec": {"selector": {"matchLabels": {"app": "ebs-csi-node"}},
      "template": {"metadata": {"labels": {"app": "ebs-csi-node"}},
        "spec": {"containers": [{"name": "node-driver-registrar", "image": "reg"},
                                {"name": "ebs-plugin", "image": "ebs:old", "args": ["--x"], "env": [{"name": "A", "value": "1"}]},
                                {"name": "ebs-plugin", "image": "second"}]}}}})");
  json orv = deriveOrvCSIFromAWSCSI(aws, "ebs:new");
  EXPECT_EQ(orv["metadata"]["name"], "orv-ebs-csi-node");
  EXPECT_EQ(orv["metadata"]["labels"],
            (json{{"app.kubernetes.io/instance", "orv-aws-vpc-csi"}, {"app.kubernetes.io/name", "orv-aws-ebs-csi-driver"},
                  {"k8s-app", "orv-aws-ebs-csi-driver"}, {"app.kubernetes.io/version", "1.30"}}));
  EXPECT_EQ(orv["spec"]["selector"], (json{{"matchLabels", {{"k8s-app", "orv-aws-ebs-csi-driver"}}}}));
  const json& containers = orv["spec"]["template"]["spec"]["containers"];
  // A container with another name is copied over unchanged.
  EXPECT_EQ(containers[0], aws["spec"]["template"]["spec"]["containers"][0]);
  EXPECT_EQ(containers[1]["image"], "ebs:new");
  EXPECT_EQ(containers[1]["env"], (json{{{"name", "A"}, {"value", "1"}}}));
  // The second ebs-plugin container keeps its own image.
  EXPECT_EQ(containers[2]["image"], "second");
  // The input has no affinity, so the result is a single term with the In requirement.
  EXPECT_EQ(termsOf(orv), json::array({{{"matchExpressions", {expr(kNodeGroupLabel, "In", {"kelvu"})}}}}));
}

TEST(UpdateCNICustomNetworkConfig, SetsTheVariableOnTheFirstCNIContainerOnly) {
  json ds = awsNode();
  // A second aws-node container at index 2 shows that only the first container with that name is
  // updated.
  ds["spec"]["template"]["spec"]["containers"].push_back({{"name", "aws-node"}, {"image", "dup"}});
  updateCNICustomNetworkConfig(ds, false);
  const json& containers = ds["spec"]["template"]["spec"]["containers"];
  EXPECT_EQ(envValue(containers[0], "AWS_VPC_K8S_CNI_CUSTOM_NETWORK_CFG"), "false");
  EXPECT_EQ(envValue(containers[2], "AWS_VPC_K8S_CNI_CUSTOM_NETWORK_CFG"), "<missing>");
  // The AWS CNI keeps its network-policy argument; only the maker's loses it.
  EXPECT_EQ(containers[1]["args"][0], "--enable-network-policy=true");
  // Only metadata.name differs between this call and the one above, and with the maker's name the
  // args edit happens too.
  ds["metadata"]["name"] = "orv-aws-node";
  updateCNICustomNetworkConfig(ds, false);
  EXPECT_EQ(ds["spec"]["template"]["spec"]["containers"][1]["args"][0], "--enable-network-policy=false");

  // A container with no env at all: the call creates the array, and the bool true is stored as the
  // string "true".
  json bare = {{"spec", {{"template", {{"spec", {{"containers", {{{"name", "aws-node"}}}}}}}}}}};
  addOrUpdateContainerEnvInDaemonSet(bare, 0, "X", true);
  EXPECT_EQ(bare["spec"]["template"]["spec"]["containers"][0]["env"], (json{{{"name", "X"}, {"value", "true"}}}));
}

}  // namespace
}  // namespace k8s
