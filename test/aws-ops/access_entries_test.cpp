// EKS access entries and access policies against the AWS test peer.
#include "pkg/aws/access_entries.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/aws/errors.h"
#include "test/aws-ops/harness.h"

namespace awsops {
namespace {

using testing::ElementsAre;
using testing::StartsWith;

// Associated below with cluster scope; kView gets namespace scope, so the lookups cover both scope
// types.
const std::string kAdmin = "arn:aws:eks::aws:cluster-access-policy/AmazonEKSClusterAdminPolicy";
const std::string kView = "arn:aws:eks::aws:cluster-access-policy/AmazonEKSAdminViewPolicy";

// Builds a role ARN in the fixed account 123456789012, which also shows up percent-encoded in the
// request path checked below.
std::string role(const std::string& name) { return "arn:aws:iam::123456789012:role/" + name; }

class AccessEntries : public PeerTest {
 protected:
  // Deletes every entry left on cluster "ae" so the next test starts empty; if the listing itself
  // fails, nothing is cleaned up.
  void TearDown() override {
    auto entries = aws::ListAccessEntries(ctx_, "ae");
    if (entries) {
      for (const auto& e : *entries) EXPECT_FALSE(aws::DeleteAccessEntry(ctx_, "ae", e));
    }
  }
};

TEST_F(AccessEntries, TwoPagesInPageOrder) {
  for (const char* n : {"ae-zemra-controller", "ae-zemra-worker", "third"}) {
    ASSERT_FALSE(aws::CreateAccessEntry(ctx_, "ae", role(n)));
  }
  // With a page size of 2, the three entries need two ListAccessEntries calls; clearing the log
  // first leaves only those calls to count.
  ASSERT_FALSE(Front().PageSizes({{"ListAccessEntries", 2}}));
  ASSERT_FALSE(Front().ClearRequests());
  auto entries = aws::ListAccessEntries(ctx_, "ae");
  ASSERT_TRUE(entries) << entries.error().Message();
  EXPECT_THAT(*entries, ElementsAre(role("ae-zemra-controller"), role("ae-zemra-worker"), role("third")));
  auto calls = RequestsFor("ListAccessEntries");
  ASSERT_EQ(calls.size(), 2u);
  // The first call sends no token, and the second sends the token that the peer returned with page
  // one.
  EXPECT_FALSE(calls[0]["params"].contains("nextToken"));
  EXPECT_EQ(calls[1]["params"]["nextToken"], "front-page-2");
}

TEST_F(AccessEntries, CreateSendsOnlyThePrincipal) {
  ASSERT_FALSE(aws::CreateAccessEntry(ctx_, "ae", role("plain")));
  auto calls = RequestsFor("CreateAccessEntry");
  ASSERT_EQ(calls.size(), 1u);
  // The principal ARN in the body; the path names the cluster.
  EXPECT_EQ(calls[0]["path"], "/clusters/ae/access-entries");
  auto p = calls[0]["params"];
  // The cluster name also shows up in the peer's params as "name", so dropping it leaves exactly
  // the body fields: only principalArn, with no type, user name or groups.
  p.erase("name");
  EXPECT_EQ(p, nlohmann::json({{"principalArn", role("plain")}}));
}

TEST_F(AccessEntries, MissingClusterIsResourceNotFound) {
  auto r = aws::ListAccessEntries(ctx_, "no-such-cluster");
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().Message(), StartsWith("failed to list access entries for the cluster \"no-such-cluster\": "));
  // Only a service error with the not-found code counts; a plain error whose text is that code
  // name, and an empty error, both give false.
  EXPECT_TRUE(aws::IsResourceNotFoundError(r.error()));
  EXPECT_FALSE(aws::IsResourceNotFoundError(base::Error::New("ResourceNotFoundException")));
  EXPECT_FALSE(aws::IsResourceNotFoundError({}));
}

TEST_F(AccessEntries, CreateTwiceAndDeleteMissingFailWithTheServiceError) {
  ASSERT_FALSE(aws::CreateAccessEntry(ctx_, "ae", role("dup")));
  // Creating the same principal twice gives ResourceInUseException, wrapped in a message naming
  // the role and the cluster.
  auto again = aws::CreateAccessEntry(ctx_, "ae", role("dup"));
  EXPECT_THAT(again.Message(),
              StartsWith("failed to create access entry for role ARN \"" + role("dup") + "\" in cluster \"ae\": "));
  EXPECT_EQ(aws::ErrorCode(again), "ResourceInUseException");
  ASSERT_FALSE(aws::DeleteAccessEntry(ctx_, "ae", role("dup")));
  // Deleting an entry that is already gone reports not-found through the same wrapped form.
  auto gone = aws::DeleteAccessEntry(ctx_, "ae", role("dup"));
  EXPECT_THAT(gone.Message(),
              StartsWith("failed to delete access entry for role ARN \"" + role("dup") + "\" in cluster \"ae\": "));
  EXPECT_TRUE(aws::IsResourceNotFoundError(gone));
}

TEST_F(AccessEntries, PoliciesAssociatedAnyScopeCaseSensitive) {
  const std::string r = role("ae-zemra-worker");
  ASSERT_FALSE(aws::CreateAccessEntry(ctx_, "ae", r));
  auto ns = aws::model::AccessScope{"namespace", {"team-a"}};
  ASSERT_FALSE(aws::AssociateAccessPolicy(ctx_, "ae", r, kView, ns));
  ASSERT_FALSE(aws::AssociateAccessPolicy(ctx_, "ae", r, kAdmin, {"cluster", {}}));

  // The principal and policy ARNs travel percent-encoded in the path.
  auto assoc = RequestsFor("AssociateAccessPolicy");
  ASSERT_EQ(assoc.size(), 2u);
  // Each ':' in the role ARN becomes %3A and the '/' becomes %2F.
  EXPECT_EQ(assoc[0]["path"], "/clusters/ae/access-entries/arn%3Aaws%3Aiam%3A%3A123456789012%3Arole%2Fae-zemra-worker/access-policies");

  // The lookup compares policy ARNs exactly and ignores scope: a lowercased admin ARN and an
  // unassociated view-policy ARN both give false.
  struct Case {
    std::string policy;
    bool want;
  } cases[] = {{kView, true}, {kAdmin, true}, {"arn:aws:eks::aws:cluster-access-policy/amazoneksclusteradminpolicy", false},
               {"arn:aws:eks::aws:cluster-access-policy/AmazonEKSViewPolicy", false}};
  for (const auto& c : cases) {
    auto got = aws::IsAccessPolicyAssociatedWithEKSClusterRole(ctx_, P().fileLogger, "ae", r, c.policy);
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.policy;
  }

  // With a page size of 1, the two associations take two pages, and the listing keeps association
  // order: kView with its namespace scope first, then kAdmin.
  ASSERT_FALSE(Front().PageSizes({{"ListAssociatedAccessPolicies", 1}}));
  auto listed = aws::ListAccessPolicies(ctx_, "ae", r);
  ASSERT_TRUE(listed) << listed.error().Message();
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].PolicyArn, kView);
  EXPECT_EQ((*listed)[0].AccessScope.Type, "namespace");
  EXPECT_THAT((*listed)[0].AccessScope.Namespaces, ElementsAre("team-a"));
  EXPECT_EQ((*listed)[1].PolicyArn, kAdmin);

  ASSERT_FALSE(aws::DisassociateAccessPolicy(ctx_, "ae", r, kAdmin));
  // A policy that is no longer associated gives a false result, not an error.
  auto after = aws::IsAccessPolicyAssociatedWithEKSClusterRole(ctx_, P().fileLogger, "ae", r, kAdmin);
  ASSERT_TRUE(after);
  EXPECT_FALSE(*after);
}

TEST_F(AccessEntries, PolicyListingFailures) {
  // A role with no access entry fails inside the listing, under two layers of wrapping, yet still
  // tests true as not-found.
  auto missing = aws::IsAccessPolicyAssociatedWithEKSClusterRole(ctx_, P().fileLogger, "ae", role("nobody"), kAdmin);
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().Message(),
              StartsWith("failed to list policies attached to the role \"" + role("nobody") +
                         "\": failed to fetch the next page of associated access policies: "));
  EXPECT_TRUE(aws::IsResourceNotFoundError(missing.error()));

  auto assoc = aws::AssociateAccessPolicy(ctx_, "ae", role("nobody"), kAdmin, {"cluster", {}});
  EXPECT_THAT(assoc.Message(), StartsWith("failed to associate the access policy \"" + kAdmin +
                                          "\" with the IAM role \"" + role("nobody") + "\": "));
  auto dis = aws::DisassociateAccessPolicy(ctx_, "ae", role("nobody"), kAdmin);
  EXPECT_THAT(dis.Message(), StartsWith("failed to disassociate the access policy \"" + kAdmin +
                                        "\" with the IAM role \"" + role("nobody") + "\": "));
}

TEST_F(AccessEntries, FailingSecondPageDropsTheFirst) {
  for (const char* n : {"a", "b", "c"}) ASSERT_FALSE(aws::CreateAccessEntry(ctx_, "ae", role(n)));
  ASSERT_FALSE(Front().PageSizes({{"ListAccessEntries", 2}}));
  // The fault hits only the request that carries the second-page token, and only once, so page one
  // succeeds and page two fails.
  ASSERT_FALSE(Front().Fault({{"service", "eks"},
                              {"operation", "ListAccessEntries"},
                              {"match", {{"nextToken", "front-page-2"}}},
                              {"status", 403},
                              {"code", "AccessDeniedException"},
                              {"message", "no"},
                              {"times", 1}}));
  auto r = aws::ListAccessEntries(ctx_, "ae");
  // Entries from the first page are not returned; the whole listing fails with the service's code.
  ASSERT_FALSE(r);
  EXPECT_EQ(aws::ErrorCode(r.error()), "AccessDeniedException");
}

}  // namespace
}  // namespace awsops
