// The REST client and the single-object operations against the test server.
#include "pkg/process/cmd.h"
#include "pkg/process/lookpath.h"
#include "test/k8s/peer_fixture.h"

namespace k8s::testing {
namespace {

using nlohmann::json;

// Builds a DaemonSet complete enough for the server to accept on create. Its selector and template
// both carry k8s-app=name, and it has one container. futureField is an arbitrary pod-spec field
// used to prove that updates carry fields through untouched.
json daemonSet(const std::string& ns, const std::string& name, json labels = json::object()) {
  json ds = {{"kind", "DaemonSet"}, {"metadata", {{"name", name}, {"namespace", ns}, {"labels", labels}}}};
  ds["spec"]["selector"]["matchLabels"]["k8s-app"] = name;
  ds["spec"]["template"]["metadata"]["labels"]["k8s-app"] = name;
  ds["spec"]["template"]["spec"]["containers"] = json::array({{{"name", name}, {"image", "img"}}});
  ds["spec"]["template"]["spec"]["futureField"] = {{"x", 1}};
  return ds;
}

class Objects : public PeerTest {};

TEST_F(Objects, ClientFollowsTheAPIRules) {
  UseAdmin();
  // CurrentClient is only usable after UseAdmin has built the process-wide client from the admin
  // kubeconfig.
  ClientSet& cs = *(*CurrentClient())->clientSet;
  auto ctx = base::Context::Background();

  auto created = cs.CreateDaemonSet(ctx, "ns1", daemonSet("ns1", "a", {{"app", "x"}}));
  ASSERT_TRUE(created) << created.error().Message();
  // The server fills in uid and creationTimestamp on create; the sent object had neither.
  EXPECT_FALSE((*created)["metadata"].value("uid", "").empty());
  EXPECT_FALSE((*created)["metadata"].value("creationTimestamp", "").empty());

  // A second create with the same namespace and name is rejected even though its labels differ.
  auto again = cs.CreateDaemonSet(ctx, "ns1", daemonSet("ns1", "a"));
  ASSERT_FALSE(again);
  EXPECT_TRUE(HasStatusReason(again.error(), "AlreadyExists", 409));
  // AlreadyExists is also a 409, yet IsConflict must be false, so the two are told apart by reason
  // and not by code alone.
  EXPECT_FALSE(IsConflict(again.error()));

  // An update sends back every field, known here or not.
  json fresh = *cs.GetDaemonSet(ctx, "ns1", "a");
  // changed keeps fresh's resourceVersion, so the update below is accepted only if nothing changed
  // the object in between.
  json changed = fresh;
  changed["spec"]["template"]["spec"]["containers"][0]["image"] = "img2";
  auto updated = cs.UpdateDaemonSet(ctx, "ns1", changed);
  ASSERT_TRUE(updated) << updated.error().Message();
  EXPECT_NE((*updated)["metadata"]["resourceVersion"], fresh["metadata"]["resourceVersion"]);
  EXPECT_EQ((*updated)["spec"]["template"]["spec"]["futureField"], (json{{"x", 1}}));
  EXPECT_EQ((*updated)["metadata"]["uid"], fresh["metadata"]["uid"]);

  // Resending the same object reuses the resourceVersion the first update already superseded, so
  // the server must answer with a conflict.
  auto stale = cs.UpdateDaemonSet(ctx, "ns1", changed);
  ASSERT_FALSE(stale);
  EXPECT_TRUE(IsConflict(stale.error())) << stale.error().Message();

  ASSERT_TRUE(cs.CreateDaemonSet(ctx, "ns2", daemonSet("ns2", "b", {{"app", "x"}})));
  ASSERT_TRUE(cs.CreateDaemonSet(ctx, "ns2", daemonSet("ns2", "c", {{"app", "y"}})));
  // An empty namespace lists across namespaces. "app=x" matches a in ns1 and b in ns2 but not c,
  // which carries app=y.
  auto listed = cs.ListDaemonSets(ctx, "", "app=x");
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0]["metadata"]["name"], "a");
  EXPECT_EQ((*listed)[1]["metadata"]["name"], "b");

  auto missing = cs.GetDaemonSet(ctx, "ns1", "nope");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(IsNotFoundErr(missing.error()));
  // The message is the API server's own NotFound text, passed through without a prefix.
  EXPECT_EQ(missing.error().Message(), "daemonsets.apps \"nope\" not found");
}

TEST_F(Objects, RemoveDaemonSetDeletesAndReportsAMissingOne) {
  UseAdmin();
  Seed(daemonSet("kube-system", "orv-aws-node"));
  // The first delete succeeds (falsy error) and the object is gone. The second delete must fail
  // with NotFound, wrapped with the DaemonSet and namespace names, and be logged.
  EXPECT_FALSE(RemoveDaemonSet(base::Context::Background(), "kube-system", "orv-aws-node", log.logger));
  EXPECT_FALSE(server->Object("kube-system", "orv-aws-node"));
  base::Error err = RemoveDaemonSet(base::Context::Background(), "kube-system", "orv-aws-node", log.logger);
  ASSERT_TRUE(err);
  EXPECT_TRUE(IsNotFoundErr(err));
  EXPECT_EQ(err.Message(),
            "failed to delete DaemonSet \"orv-aws-node\" in namespace \"kube-system\": daemonsets.apps \"orv-aws-node\" not found");
  EXPECT_NE(log.sink->All().find("Failed to delete DaemonSet"), std::string::npos);
}

TEST_F(Objects, GetNuvoKarpenter) {
  UseAdmin();
  // The helper fetches deployment "nuvokarpenter-orv" in the given namespace. The empty server
  // makes it fail with NotFound. Only the wrapped prefix is compared, via rfind(…, 0) == 0,
  // because the tail is the server's message.
  auto missing = GetNuvoKarpenter(base::Context::Background(), "orvkarpenter", log.logger);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(IsNotFoundErr(missing.error()));
  EXPECT_EQ(missing.error().Message().rfind("failed to fetch NuvoKarpenter's deployments: failed to fetch deployment "
                                            "\"nuvokarpenter-orv\" in namespace \"orvkarpenter\": ", 0),
            0u)
      << missing.error().Message();
  // A single GET shows that a NotFound read does not trigger polling or a retry.
  EXPECT_EQ(CountRequests("GET"), 1) << "a read error ends the wait at once";

  // With the deployment seeded, the same call returns the stored object, as the replicas of 2
  // confirm.
  Seed({{"kind", "Deployment"}, {"metadata", {{"name", "nuvokarpenter-orv"}, {"namespace", "orvkarpenter"}}},
        {"spec", {{"replicas", 2}}}});
  auto found = GetNuvoKarpenter(base::Context::Background(), "orvkarpenter", log.logger);
  ASSERT_TRUE(found) << found.error().Message();
  EXPECT_EQ((*found)["spec"]["replicas"], 2);
  EXPECT_NE(log.sink->All().find("Fetched NuvoKarpenter successfully"), std::string::npos);
}

TEST_F(Objects, DoneContextSendsNoRequest) {
  UseAdmin();
  // The context is cancelled before use. Both helpers must return ErrCanceled without sending any
  // GET or PUT.
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  cancel();
  auto d = GetNuvoKarpenter(ctx, "orvkarpenter", log.logger);
  ASSERT_FALSE(d);
  EXPECT_TRUE(base::Is(d.error(), base::ErrCanceled));
  auto a = UpdateIdentityAgentConfiguration(ctx, log.logger);
  ASSERT_FALSE(a);
  EXPECT_TRUE(base::Is(a.error(), base::ErrCanceled));
  EXPECT_EQ(CountRequests("GET") + CountRequests("PUT"), 0);
}

TEST_F(Objects, IdentityAgentIsKeptOffKelvuNodes) {
  UseAdmin();
  // With no agent DaemonSet, the call fails with NotFound, wrapped with the DaemonSet and
  // namespace names, and sends no PUT.
  auto missing = UpdateIdentityAgentConfiguration(base::Context::Background(), log.logger);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(IsNotFoundErr(missing.error()));
  EXPECT_EQ(missing.error().Message().rfind("failed to fetch the EKS pod's identity agent's DaemonSets: daemonSet "
                                            "\"eks-pod-identity-agent\" not found in namespace \"kube-system\": ", 0),
            0u)
      << missing.error().Message();
  EXPECT_EQ(CountRequests("PUT"), 0);

  Seed(daemonSet("kube-system", "eks-pod-identity-agent"));
  // The update runs twice to show it is repeatable. After the second run there is still exactly
  // one selector term, NotIn "kelvu", and futureField survives both PUTs.
  for (int run = 0; run < 2; ++run) {
    auto updated = UpdateIdentityAgentConfiguration(base::Context::Background(), log.logger);
    ASSERT_TRUE(updated) << updated.error().Message();
    json stored = *server->Object("kube-system", "eks-pod-identity-agent");
    EXPECT_EQ(stored["spec"]["template"]["spec"]["affinity"]["nodeAffinity"]["requiredDuringSchedulingIgnoredDuringExecution"]
                    ["nodeSelectorTerms"],
              json::parse(R"([{"matchExpressions":[{"key":"eks.amazonaws.com/nodegroup","operator":"NotIn","values":["kelvu"]}]}])"));
    EXPECT_EQ(stored["spec"]["template"]["spec"]["futureField"], (json{{"x", 1}}));
  }

  // Every PUT now fails with a 409. The error carries the server message under a prefix naming the
  // DaemonSet, and no retry follows.
  ASSERT_FALSE(server->InjectFailure({{"method", "PUT"}, {"code", 409}, {"reason", "Conflict"}, {"message", "stale"}}));
  auto conflict = UpdateIdentityAgentConfiguration(base::Context::Background(), log.logger);
  ASSERT_FALSE(conflict) << "the agent's update is sent once, without a conflict retry";
  EXPECT_EQ(conflict.error().Message(),
            "failed to update DaemonSets/eks-pod-identity-agent in namespace \"kube-system\": stale");
}

// The test server speaks the API as the real kubectl expects.
TEST_F(Objects, KubectlListsDaemonSetsAcrossNamespaces) {
  Seed(daemonSet("kube-system", "aws-node", {{"app.kubernetes.io/name", "aws-node"}}));
  Seed(daemonSet("other", "aws-node-2", {{"app.kubernetes.io/name", "aws-node"}}));
  Seed(daemonSet("kube-system", "kube-proxy", {{"app.kubernetes.io/name", "kube-proxy"}}));
  auto kubectl = process::LookPath("kubectl");
  ASSERT_TRUE(kubectl) << kubectl.error().Message();
  // This test skips UseAdmin and builds its own kubeconfig for kubectl, with the admin token and
  // the server's CA.
  std::string kc = Kubeconfig("kubectl", "    token: " + kAdminToken + "\n", CAData());
  process::Cmd cmd(base::Context::Background(), *kubectl,
                   {"--kubeconfig", kc, "get", "daemonsets", "-A", "-l", "app.kubernetes.io/name=aws-node"});
  auto out = cmd.CombinedOutput();
  ASSERT_FALSE(out.err) << out.err.Message() << "\n" << out.output;
  // The expected padding follows kubectl's column layout. The NAMESPACE column is 14 wide, the 11
  // characters of "kube-system" plus 3 blanks, so "other" is followed by 9 blanks.
  EXPECT_NE(out.output.find("kube-system   aws-node"), std::string::npos) << out.output;
  EXPECT_NE(out.output.find("other         aws-node-2"), std::string::npos) << out.output;
  // kube-proxy carries a different name label, so the selector must exclude it.
  EXPECT_EQ(out.output.find("kube-proxy"), std::string::npos) << out.output;
}

}  // namespace
}  // namespace k8s::testing
