// The maker's CNI and CSI DaemonSets against the test server.
#include "test/k8s/peer_fixture.h"

namespace k8s::testing {
namespace {

using nlohmann::json;

// The AWS CNI fixture has a version label of v1.19.2, custom-network env set to "true", an init
// container and a node agent with network policy enabled. The derived ORV copy is checked against
// each of these.
json awsNode() {
  return json::parse(R"({
    "kind": "DaemonSet",
    "metadata": {"name": "aws-node", "namespace": "kube-system",
                 "labels": {"app.kubernetes.io/name": "aws-node", "app.kubernetes.io/version": "v1.19.2"}},
    "spec": {
      "selector": {"matchLabels": {"k8s-app": "aws-node"}},
      "template": {
        "metadata": {"labels": {"k8s-app": "aws-node", "app.kubernetes.io/name": "aws-node"}},
        "spec": {
          "initContainers": [{"name": "aws-vpc-cni-init", "image": "aws-init:1"}],
          "containers": [
            {"name": "aws-node", "image": "aws-cni:1", "env": [{"name": "AWS_VPC_K8S_CNI_CUSTOM_NETWORK_CFG", "value": "true"}]},
            {"name": "aws-eks-nodeagent", "image": "agent:1", "args": ["--enable-network-policy=true"]}]}}}})");
}

// The EBS CSI node fixture has no version label and no env, and two containers; only the first is
// expected to get the new image.
json ebsNode() {
  return json::parse(R"({
    "kind": "DaemonSet",
    "metadata": {"name": "ebs-csi-node", "namespace": "kube-system", "labels": {"app.kubernetes.io/name": "aws-ebs-csi-driver"}},
    "spec": {"selector": {"matchLabels": {"app": "ebs-csi-node"}},
      "template": {"metadata": {"labels": {"app": "ebs-csi-node"}},
        "spec": {"containers": [{"name": "ebs-plugin", "image": "ebs:1"}, {"name": "liveness-probe", "image": "probe"}]}}}})");
}

// Reads the required node-affinity selector terms. The tests compare the whole array, so a term
// duplicated by a second run fails the check.
const json& terms(const json& ds) {
  return ds["spec"]["template"]["spec"]["affinity"]["nodeAffinity"]["requiredDuringSchedulingIgnoredDuringExecution"]
           ["nodeSelectorTerms"];
}

// Builds the one expected term on the nodegroup key with values ["kelvu"]. Originals are expected
// to get "NotIn" and the ORV copies "In".
json single(const std::string& op) {
  return json::array({{{"matchExpressions", {{{"key", "eks.amazonaws.com/nodegroup"}, {"operator", op}, {"values", {"kelvu"}}}}}}});
}

// Returns the named env var's value, "" if its entry has no value, and "<missing>" if the var or
// the whole env list is absent. This keeps absent and empty apart.
std::string env(const json& container, const std::string& name) {
  if (!container.contains("env")) return "<missing>";
  for (const auto& e : container["env"]) {
    if (e["name"] == name) return e.value("value", "");
  }
  return "<missing>";
}

// Bare names suffice here because every DaemonSet in these tests lives in kube-system.
std::vector<std::string> names(const std::vector<DaemonSet>& list) {
  std::vector<std::string> out;
  for (const auto& d : list) out.push_back(d["metadata"]["name"]);
  return out;
}

class OrvDaemonSets : public PeerTest {
 protected:
  // Marks all 3 desired pods ready, so the readiness wait in the update calls can finish straight
  // away.
  void seedReady(const json& ds) {
    Seed(ds);
    ASSERT_FALSE(server->SetDaemonSetStatus(ds["metadata"]["namespace"], ds["metadata"]["name"],
                                            {{"desiredNumberScheduled", 3}, {"numberReady", 3}}));
  }
};

// The first run creates the ORV copy with one POST and edits aws-node. The second run only
// updates: new images, the same single affinity terms, and custom network config now copied as
// "false".
TEST_F(OrvDaemonSets, FirstRunCreatesTheMakersCNISecondRunOnlyUpdates) {
  UseAdmin();
  seedReady(awsNode());
  auto first = UpdateCNIConfiguration(base::Context::Background(), log.logger, "orv-cni:1", "orv-init:1");
  ASSERT_FALSE(first.err) << first.err.Message();
  ASSERT_TRUE(first.daemonSets);
  // The result lists the original first and the ORV copy after it.
  EXPECT_EQ(names(*first.daemonSets), (std::vector<std::string>{"aws-node", "orv-aws-node"}));
  EXPECT_EQ(CountRequests("POST"), 1);

  json aws = *server->Object("kube-system", "aws-node");
  EXPECT_EQ(terms(aws), single("NotIn"));
  // aws-node gets custom networking turned off, while its image and node-agent args stay as they
  // were.
  EXPECT_EQ(env(aws["spec"]["template"]["spec"]["containers"][0], "AWS_VPC_K8S_CNI_CUSTOM_NETWORK_CFG"), "false");
  EXPECT_EQ(aws["spec"]["template"]["spec"]["containers"][0]["image"], "aws-cni:1");
  EXPECT_EQ(aws["spec"]["template"]["spec"]["containers"][1]["args"][0], "--enable-network-policy=true");

  json orv = *server->Object("kube-system", "orv-aws-node");
  // The copy gets its own instance, name and k8s-app labels. Only the version label, v1.19.2, is
  // carried over from aws-node.
  EXPECT_EQ(orv["metadata"]["labels"],
            (json{{"app.kubernetes.io/instance", "orv-aws-vpc-cni"}, {"app.kubernetes.io/name", "orv-aws-node"},
                  {"k8s-app", "orv-aws-node"}, {"app.kubernetes.io/version", "v1.19.2"}}));
  EXPECT_FALSE(orv["metadata"].contains("annotations"));
  // The selector is replaced outright, so the copy never selects aws-node's pods.
  EXPECT_EQ(orv["spec"]["selector"], (json{{"matchLabels", {{"k8s-app", "orv-aws-node"}}}}));
  EXPECT_EQ(terms(orv), single("In"));
  const json& pod = orv["spec"]["template"]["spec"];
  EXPECT_EQ(pod["containers"][0]["image"], "orv-cni:1");
  EXPECT_EQ(pod["initContainers"][0]["image"], "orv-init:1");
  // The copy's node agent has network policy disabled, while aws-node keeps it enabled.
  EXPECT_EQ(pod["containers"][1]["args"][0], "--enable-network-policy=false");
  EXPECT_EQ(env(pod["containers"][0], "MAX_ENI"), "1");
  EXPECT_EQ(env(pod["initContainers"][0], "WARM_PREFIX_TARGET"), "13");
  // Derived from the AWS CNI as identified, before this run's update.
  EXPECT_EQ(env(pod["containers"][0], "AWS_VPC_K8S_CNI_CUSTOM_NETWORK_CFG"), "true");
  EXPECT_NE(log.sink->All().find("Successfully created ORV CNI from AWS CNI"), std::string::npos);

  auto second = UpdateCNIConfiguration(base::Context::Background(), log.logger, "orv-cni:2", "orv-init:2");
  ASSERT_FALSE(second.err) << second.err.Message();
  EXPECT_EQ(names(*second.daemonSets), (std::vector<std::string>{"aws-node", "orv-aws-node"}));
  // Requests are counted from the start of the test, so a total still at 1 means the second run
  // created nothing.
  EXPECT_EQ(CountRequests("POST"), 1) << "nothing is created the second time";
  EXPECT_EQ(terms(*server->Object("kube-system", "aws-node")), single("NotIn"));
  orv = *server->Object("kube-system", "orv-aws-node");
  EXPECT_EQ(terms(orv), single("In"));
  EXPECT_EQ(orv["spec"]["template"]["spec"]["containers"][0]["image"], "orv-cni:2");
  EXPECT_EQ(orv["spec"]["template"]["spec"]["initContainers"][0]["image"], "orv-init:2");
  // The second run derives the copy from aws-node as now stored, and the first run had already set
  // this value to "false".
  EXPECT_EQ(env(orv["spec"]["template"]["spec"]["containers"][0], "AWS_VPC_K8S_CNI_CUSTOM_NETWORK_CFG"), "false");
}

TEST_F(OrvDaemonSets, CalicoOnlyIsLeftAlone) {
  UseAdmin();
  // Calico is recognised but left unchanged, so the result is an empty, non-null list with no
  // error and no writes.
  Seed({{"kind", "DaemonSet"}, {"metadata", {{"name", "calico-node"}, {"namespace", "calico-system"}, {"labels", {{"k8s-app", "calico-node"}}}}},
        {"spec", json::object()}});
  auto r = UpdateCNIConfiguration(base::Context::Background(), log.logger, "a", "b");
  EXPECT_FALSE(r.err);
  ASSERT_TRUE(r.daemonSets);
  EXPECT_TRUE(r.daemonSets->empty());
  EXPECT_EQ(CountRequests("PUT") + CountRequests("POST"), 0);
}

TEST_F(OrvDaemonSets, MakersCNIWithoutAWSCNIIsUpdatedAndItsFailureReturned) {
  UseAdmin();
  json orv = awsNode();
  // Replacing the whole metadata drops aws-node's labels, so only the ORV search can match this
  // object.
  orv["metadata"] = {{"name", "orv-aws-node"}, {"namespace", "kube-system"}, {"labels", {{"app.kubernetes.io/name", "orv-aws-node"}}}};
  Seed(orv);
  auto ok = UpdateCNIConfiguration(base::Context::Background(), log.logger, "orv-cni:3", "orv-init:3");
  ASSERT_FALSE(ok.err) << ok.err.Message();
  EXPECT_EQ(names(*ok.daemonSets), (std::vector<std::string>{"orv-aws-node"}));
  EXPECT_EQ(terms(*server->Object("kube-system", "orv-aws-node")), single("In"));

  // Every PUT now fails with a 500. The error names only the namespace, the list comes back
  // present but empty, and nothing is created.
  ASSERT_FALSE(server->InjectFailure({{"method", "PUT"}, {"code", 500}, {"reason", "InternalError"}, {"message", "etcd down"}}));
  auto failed = UpdateCNIConfiguration(base::Context::Background(), log.logger, "orv-cni:3", "orv-init:3");
  ASSERT_TRUE(failed.err);
  EXPECT_EQ(failed.err.Message(), "failed to update DaemonSets in namespace \"kube-system\": etcd down");
  EXPECT_TRUE(failed.daemonSets && failed.daemonSets->empty());
  EXPECT_EQ(CountRequests("POST"), 0);
}

TEST_F(OrvDaemonSets, ConflictsAreRetriedFiveTimesAtMost) {
  UseAdmin();
  struct Case {
    int conflicts;
    bool wantErr;
  } cases[] = {{4, false}, {5, true}};
  for (const auto& c : cases) {
    ASSERT_FALSE(server->Reset());
    seedReady(awsNode());
    // The 409 is limited to PUTs on aws-node and is used up after c.conflicts of them. With 4
    // conflicts the fifth PUT succeeds; with 5, all five attempts fail. Both cases therefore make
    // 5 PUTs, which caps the attempts at five.
    ASSERT_FALSE(server->InjectFailure({{"method", "PUT"}, {"path", "/apis/apps/v1/namespaces/kube-system/daemonsets/aws-node"},
                                        {"code", 409}, {"reason", "Conflict"}, {"message", "the object has been modified"},
                                        {"count", c.conflicts}}));
    auto r = UpdateCNIConfiguration(base::Context::Background(), log.logger, "a", "b");
    EXPECT_EQ(bool(r.err), c.wantErr) << c.conflicts << ": " << r.err.Message();
    EXPECT_EQ(CountRequests("PUT"), 5) << c.conflicts;
    if (c.wantErr) {
      EXPECT_TRUE(IsConflict(r.err));
      EXPECT_EQ(r.err.Message(), "failed to update DaemonSets in namespace \"kube-system\": the object has been modified");
      // After the AWS update gives up, the created ORV copy is still returned on its own.
      EXPECT_EQ(names(*r.daemonSets), (std::vector<std::string>{"orv-aws-node"}));
    } else {
      EXPECT_EQ(names(*r.daemonSets), (std::vector<std::string>{"aws-node", "orv-aws-node"}));
    }
  }
}

TEST_F(OrvDaemonSets, ReadinessWaitEndsAtTheDeadlineAndChangesStay) {
  UseAdmin();
  Seed(awsNode());
  // Only 1 of 3 pods is ready, so the wait can only end at the 1-second deadline.
  ASSERT_FALSE(server->SetDaemonSetStatus("kube-system", "aws-node", {{"desiredNumberScheduled", 3}, {"numberReady", 1}}));
  auto [ctx, cancel] = base::Context::WithTimeout(base::Context::Background(), std::chrono::seconds(1));
  auto r = UpdateCNIConfiguration(ctx, log.logger, "a", "b");
  cancel();
  ASSERT_TRUE(r.err);
  // The deadline error is returned, but both DaemonSets are still listed and the server keeps
  // every change; nothing is rolled back.
  EXPECT_TRUE(base::Is(r.err, base::ErrDeadlineExceeded)) << r.err.Message();
  EXPECT_EQ(names(*r.daemonSets), (std::vector<std::string>{"aws-node", "orv-aws-node"}));
  EXPECT_TRUE(server->Object("kube-system", "orv-aws-node"));
  EXPECT_EQ(terms(*server->Object("kube-system", "aws-node")), single("NotIn"));
}

TEST_F(OrvDaemonSets, CreationFailureNamesTheNewDaemonSetAndSkipsTheWait) {
  UseAdmin();
  Seed(awsNode());  // never ready: a wait would take seconds
  // Every create is forbidden. The error names the new DaemonSet and its namespace, the list holds
  // only aws-node, and the log records both names as fields.
  ASSERT_FALSE(server->InjectFailure({{"method", "POST"}, {"code", 403}, {"reason", "Forbidden"}, {"message", "no create"}}));
  auto r = UpdateCNIConfiguration(base::Context::Background(), log.logger, "a", "b");
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err.Message(), "failed to create the DaemonSet \"orv-aws-node\" in namespace \"kube-system\": no create");
  EXPECT_EQ(names(*r.daemonSets), (std::vector<std::string>{"aws-node"}));
  EXPECT_NE(log.sink->All().find("\"namespace\":\"kube-system\",\"daemonSet\":\"orv-aws-node\""), std::string::npos);
}

TEST_F(OrvDaemonSets, NothingRecognisedFailsWithoutAList) {
  UseAdmin();
  // On an empty server no list is returned, and the sentinel stays findable through the "failed to
  // identify CNI(s): " wrap.
  auto r = UpdateCNIConfiguration(base::Context::Background(), log.logger, "a", "b");
  EXPECT_FALSE(r.daemonSets);
  EXPECT_EQ(r.err.Message(), "failed to identify CNI(s): error no recognized CNIs found");
  EXPECT_TRUE(base::Is(r.err, ErrNoRecognizedCNIsFound));
  auto s = UpdateCSIConfiguration(base::Context::Background(), log.logger, "c");
  EXPECT_FALSE(s.daemonSets);
  EXPECT_EQ(s.err.Message(), "failed to identify CSI(s): error no recognized CSIs found");
}

TEST_F(OrvDaemonSets, CSIFirstAndSecondRun) {
  UseAdmin();
  // On the first CSI run the original gets NotIn affinity and no env, with its image unchanged.
  seedReady(ebsNode());
  auto first = UpdateCSIConfiguration(base::Context::Background(), log.logger, "orv-ebs:1");
  ASSERT_FALSE(first.err) << first.err.Message();
  EXPECT_EQ(names(*first.daemonSets), (std::vector<std::string>{"ebs-csi-node", "orv-ebs-csi-node"}));
  json aws = *server->Object("kube-system", "ebs-csi-node");
  EXPECT_EQ(terms(aws), single("NotIn"));
  EXPECT_EQ(aws["spec"]["template"]["spec"]["containers"][0]["image"], "ebs:1");
  EXPECT_FALSE(aws["spec"]["template"]["spec"]["containers"][0].contains("env"));
  json orv = *server->Object("kube-system", "orv-ebs-csi-node");
  // The copy's selector comes from the source's name label, "aws-ebs-csi-driver", not from its
  // DaemonSet name.
  EXPECT_EQ(orv["spec"]["selector"], (json{{"matchLabels", {{"k8s-app", "orv-aws-ebs-csi-driver"}}}}));
  // The source has no version label, so the copy's version label is present but empty.
  EXPECT_EQ(orv["metadata"]["labels"]["app.kubernetes.io/version"], "");
  EXPECT_EQ(orv["spec"]["template"]["spec"]["containers"][0]["image"], "orv-ebs:1");
  // Only the first container gets the new image; the liveness probe keeps its own.
  EXPECT_EQ(orv["spec"]["template"]["spec"]["containers"][1]["image"], "probe");
  EXPECT_EQ(terms(orv), single("In"));
  EXPECT_NE(log.sink->All().find("Fetched the CSI successfully"), std::string::npos);

  auto second = UpdateCSIConfiguration(base::Context::Background(), log.logger, "orv-ebs:2");
  ASSERT_FALSE(second.err) << second.err.Message();
  EXPECT_EQ(names(*second.daemonSets), (std::vector<std::string>{"ebs-csi-node", "orv-ebs-csi-node"}));
  // Counting across both runs, a single POST means the second run only updated the copy.
  EXPECT_EQ(CountRequests("POST"), 1);
  orv = *server->Object("kube-system", "orv-ebs-csi-node");
  EXPECT_EQ(orv["spec"]["template"]["spec"]["containers"][0]["image"], "orv-ebs:2");
  EXPECT_EQ(terms(orv), single("In"));
}

}  // namespace
}  // namespace k8s::testing
