// Identification of the CNI and CSI DaemonSets against the test server.
#include "test/k8s/peer_fixture.h"

namespace k8s::testing {
namespace {

using nlohmann::json;

// Builds a minimal DaemonSet with an empty spec. The identification cases below differ only in
// namespace, name and labels.
json ds(const std::string& ns, const std::string& name, json labels) {
  return {{"kind", "DaemonSet"}, {"metadata", {{"name", name}, {"namespace", ns}, {"labels", labels}}}, {"spec", json::object()}};
}

// Renders each result as "namespace/name", so the order of results can be checked as one vector,
// e.g. {"kube-system/aws-node", "net/aws-node"}.
std::vector<std::string> names(const std::vector<DaemonSet>& list) {
  std::vector<std::string> out;
  for (const auto& d : list) out.push_back(d["metadata"]["namespace"].get<std::string>() + "/" + d["metadata"]["name"].get<std::string>());
  return out;
}

class Identify : public PeerTest {};

// The expected lists show that results follow the order of the searches (AWS, then the ORV copy,
// then Calico), not the order the objects were seeded in. Matches from every namespace are kept.
TEST_F(Identify, FindsKnownCNIsInSearchOrder) {
  const json aws = ds("kube-system", "aws-node", {{"app.kubernetes.io/name", "aws-node"}});
  // Same name and label as aws, but in namespace "net". It is expected in the result, so the
  // searches are cluster-wide.
  const json awsElsewhere = ds("net", "aws-node", {{"app.kubernetes.io/name", "aws-node"}});
  const json orv = ds("kube-system", "orv-aws-node", {{"app.kubernetes.io/name", "orv-aws-node"}});
  const json calico = ds("calico-system", "calico-node", {{"k8s-app", "calico-node"}});
  // kube-proxy carries no label any search looks for, so it must never appear in a result.
  const json unrelated = ds("kube-system", "kube-proxy", {{"k8s-app", "kube-proxy"}});
  struct Case {
    const char* name;
    std::vector<json> seeds;
    std::vector<std::string> want;
  } cases[] = {
      {"AWS only", {aws, unrelated}, {"kube-system/aws-node"}},
      {"ORV seeded first still comes after AWS", {orv, aws}, {"kube-system/aws-node", "kube-system/orv-aws-node"}},
      {"Calico only", {calico}, {"calico-system/calico-node"}},
      {"other namespaces too", {aws, awsElsewhere}, {"kube-system/aws-node", "net/aws-node"}},
  };
  UseAdmin();
  for (const auto& c : cases) {
    // The fixture resets the server once per test. Each case therefore resets it again so that
    // seeds from earlier cases do not leak in. A falsy return means success.
    ASSERT_FALSE(server->Reset());
    for (const auto& s : c.seeds) Seed(s);
    auto r = IdentifyCNI(base::Context::Background(), log.logger);
    ASSERT_TRUE(r) << c.name << ": " << r.error().Message();
    EXPECT_EQ(names(*r), c.want) << c.name;
    // Only the first result is checked for a status field. This shows that the identifier returns
    // the stored objects whole, not just their metadata.
    EXPECT_TRUE((*r)[0].contains("status")) << "full objects, status included";
  }
}

// kube-proxy matches neither the CNI nor the CSI searches. Each call must return its own sentinel,
// checked with SameAs rather than by message.
TEST_F(Identify, NothingKnownGivesTheBareSentinel) {
  UseAdmin();
  Seed(ds("kube-system", "kube-proxy", {{"k8s-app", "kube-proxy"}}));
  auto cni = IdentifyCNI(base::Context::Background(), log.logger);
  ASSERT_FALSE(cni);
  EXPECT_TRUE(cni.error().SameAs(ErrNoRecognizedCNIsFound));
  auto csi = IdentifyCSI(base::Context::Background(), log.logger);
  ASSERT_FALSE(csi);
  EXPECT_TRUE(csi.error().SameAs(ErrNoRecognizedCSIsFound));
}

TEST_F(Identify, AFailedSearchIsToleratedWhenAnotherMatches) {
  UseAdmin();
  Seed(ds("kube-system", "orv-aws-node", {{"app.kubernetes.io/name", "orv-aws-node"}}));
  // The failure is keyed on one label selector, so only the AWS search gets the 403 and the ORV
  // search still runs and finds its DaemonSet.
  ASSERT_FALSE(server->InjectFailure({{"labelSelector", "app.kubernetes.io/name=aws-node"}, {"code", 403},
                                      {"reason", "Forbidden"}, {"message", "list is forbidden"}}));
  auto r = IdentifyCNI(base::Context::Background(), log.logger);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(names(*r), (std::vector<std::string>{"kube-system/orv-aws-node"}));
  std::string all = log.sink->All();
  // The failed search is logged with its label selector as a structured field, while the call as a
  // whole still succeeds.
  EXPECT_NE(all.find("\"label-selector\":\"app.kubernetes.io/name=aws-node\""), std::string::npos);
  EXPECT_NE(all.find("Failed to list the AWS CNI's DaemonSets"), std::string::npos);
}

TEST_F(Identify, EverySearchFailingJoinsTheErrorsInOrder) {
  UseAdmin();
  // The path is the cluster-wide DaemonSet list. With a count of -1 the injected 403 is expected
  // to answer every such GET, so every search fails.
  ASSERT_FALSE(server->InjectFailure({{"method", "GET"}, {"path", "/apis/apps/v1/daemonsets"}, {"code", 403},
                                      {"reason", "Forbidden"}, {"message", "forbidden"}, {"count", -1}}));
  auto r = IdentifyCNI(base::Context::Background(), log.logger);
  ASSERT_FALSE(r);
  // The per-search errors are joined by newlines in search order, and the "failed to fetch CNI's
  // details: " prefix is applied once to the whole join.
  EXPECT_EQ(r.error().Message(),
            "failed to fetch CNI's details: failed to list the AWS CNI's DaemonSets: forbidden\n"
            "failed to list the Orvane CNI's DaemonSets: forbidden\n"
            "failed to list the Calico CNI's DaemonSets: forbidden");
  // The joined error still exposes the 403 Forbidden status of its parts.
  EXPECT_TRUE(HasStatusReason(r.error(), "Forbidden", 403));
  // Three CNI searches and three GETs mean each search ran exactly once, with no retry after a
  // failure.
  EXPECT_EQ(CountRequests("GET"), 3) << "the searches run exactly once";
  // CSI identification has two searches, so its joined message has two lines.
  auto csi = IdentifyCSI(base::Context::Background(), log.logger);
  ASSERT_FALSE(csi);
  EXPECT_EQ(csi.error().Message(),
            "failed to fetch CSI's details: failed to list the AWS CSI's DaemonSets: forbidden\n"
            "failed to list the Orvane CSI's DaemonSets: forbidden");
}

}  // namespace
}  // namespace k8s::testing
