// Product images and snapshots, their concurrent tasks and joined errors.
#include "pkg/aws/images.h"

#include <algorithm>
#include <atomic>
#include <random>
#include <set>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/aws/errors.h"
#include "test/aws-ops/harness.h"

namespace awsops {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;

// Names in descending order; counts its calls from any task.
struct ByNameDesc {
  // The counter sits behind a shared_ptr, so every copy of the comparator handed to sorting tasks
  // adds to the same count, and it is atomic because those tasks may call it at the same time.
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  int operator()(const aws::model::Image& a, const aws::model::Image& b) const {
    ++*calls;
    // Returns a three-way result, not a bool: -1 puts a first. For "Orvane-Management-Server-2.0"
    // against "...-1.0", a.Name is greater, so it returns -1 and the 2.0 image comes first.
    return a.Name > b.Name ? -1 : (a.Name < b.Name ? 1 : 0);
  }
};

// Keeps the names in response order, so ElementsAre checks the order the sort produced.
std::vector<std::string> names(const aws::model::DescribeImagesOutput& o) {
  std::vector<std::string> out;
  for (const auto& i : o.Images) out.push_back(i.Name);
  return out;
}

class Images : public PeerTest {
 protected:
  // Makes the peer answer any DescribeImages request whose first name-filter value equals
  // firstPattern with a 403 UnauthorizedOperation, after delay seconds. Fault returns an error
  // that is empty on success, hence ASSERT_FALSE. A failing ASSERT here only leaves this helper;
  // the calling test keeps running.
  void failImages(const std::string& firstPattern, double delay) {
    ASSERT_FALSE(Front().Fault({{"service", "ec2"},
                                {"operation", "DescribeImages"},
                                {"match", {{"Filter.1.Value.1", firstPattern}}},
                                {"status", 403},
                                {"code", "UnauthorizedOperation"},
                                {"message", "denied " + firstPattern},
                                {"delay", delay}}));
  }
};

TEST_F(Images, ThreeRolesSortedAndAnEmptyOne) {
  ByNameDesc less;
  // Expected order is by descending name. "x-controller-tarvo-2.0" leads because 'x' sorts after
  // 't', and "tarvo-controller-draft" comes before "tarvo-controller-1.0" because 'd' sorts after
  // '1'.
  auto r = aws::DescribeSortedZemraImages(ctx_, less);
  ASSERT_TRUE(r) << r.error().Message();
  std::vector<std::string> keys;
  for (const auto& [k, v] : *r) keys.push_back(k);
  EXPECT_THAT(keys, testing::UnorderedElementsAre("mgmtServer", "controller", "worker"));
  EXPECT_THAT(names(r->at("mgmtServer")), ElementsAre("Orvane-Management-Server-2.0", "Orvane-Management-Server-1.0"));
  EXPECT_THAT(names(r->at("controller")), ElementsAre("x-controller-tarvo-2.0", "tarvo-controller-draft", "tarvo-controller-1.0"));
  // A role whose patterns match no image still gets an entry, with an empty list.
  EXPECT_TRUE(r->at("worker").Images.empty());

  // Exactly the two filters, name first, patterns in order; nothing else.
  auto calls = RequestsFor("DescribeImages");
  // One DescribeImages request per role.
  ASSERT_EQ(calls.size(), 3u);
  for (const auto& c : calls) {
    auto p = c["params"];
    // Only the controller's request is checked in full, since it is the one with two name
    // patterns.
    if (p["Filter.1.Value.1"] != "tarvo-controller-*") continue;
    // Version is copied from the request itself, so its value is not tested, but any extra
    // parameter would make the objects differ.
    EXPECT_EQ(p, nlohmann::json({{"Action", "DescribeImages"},
                                 {"Version", p["Version"]},
                                 {"Filter.1.Name", "name"},
                                 {"Filter.1.Value.1", "tarvo-controller-*"},
                                 {"Filter.1.Value.2", "*-controller-tarvo-*"},
                                 {"Filter.2.Name", "state"},
                                 {"Filter.2.Value.1", "available"}}));
  }
}

TEST_F(Images, TwoFailuresJoinedInArrivalOrderAndNoMap) {
  // The controller answers late, so the worker's error reaches the collector first.
  failImages("tarvo-controller-*", 0.5);
  // The worker fault has no delay, so its error is the first one to arrive.
  failImages("tarvo-worker-*", 0);
  auto r = aws::DescribeSortedZemraImages(ctx_, ByNameDesc{});
  ASSERT_FALSE(r);
  const std::string& msg = r.error().Message();
  // The first error to arrive comes right after the outer prefix. The second follows on a new
  // line, so the check splits at the first '\n'.
  EXPECT_THAT(msg, StartsWith("failed to fetch and sort Zemra images: failed to describe tarvo worker's images: "));
  auto nl = msg.find('\n');
  ASSERT_NE(nl, std::string::npos);
  EXPECT_THAT(msg.substr(nl + 1), StartsWith("failed to describe tarvo controller's images: "));
  // ErrorCode still finds the service code through both wrapping layers and the join.
  EXPECT_EQ(aws::ErrorCode(r.error()), "UnauthorizedOperation");
  // Logged by the task and again by the collector.
  int received = 0;
  // The bool from the comparison adds 0 or 1, so received counts the matching file-log lines.
  for (const auto& l : FileLines()) received += l["message"] == "Received error on channel";
  EXPECT_EQ(received, 2);
}

// Only the worker query is slowed, to 3 s, while the deadline is 700 ms. The controller and
// management queries finish in time, so the one error comes from the worker.
TEST_F(Images, DeadlineWhileTheWorkerQueryWaits) {
  ASSERT_FALSE(Front().Fault({{"service", "ec2"},
                              {"operation", "DescribeImages"},
                              {"match", {{"Filter.1.Value.1", "tarvo-worker-*"}}},
                              {"delay", 3}}));
  // cancel is called once the call has returned, which releases the timeout context's resources.
  auto [tctx, cancel] = base::Context::WithTimeout(ctx_, std::chrono::milliseconds(700));
  auto r = aws::DescribeSortedZemraImages(tctx, ByNameDesc{});
  cancel();
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().Message(), HasSubstr("failed to describe tarvo worker's images: "));
  // base::Is searches the wrapped chain for the deadline sentinel, so the wrapping message does
  // not hide it.
  EXPECT_TRUE(base::Is(r.error(), base::ErrDeadlineExceeded)) << r.error().Message();
  EXPECT_THAT(r.error().Message(), testing::Not(HasSubstr("controller")));
}

// With no elements there is nothing to compare, and the shared counter proves the comparison was
// never called, even through a copy.
TEST(SortImages, EmptyListNeverCallsTheComparison) {
  ByNameDesc less;
  std::vector<aws::model::Image> none;
  aws::SortImages(none, less);
  EXPECT_EQ(*less.calls, 0);
}

TEST(SortImages, InconsistentComparisonStaysInTheList) {
  // A fixed seed makes the random answers, and so the test, repeat from run to run.
  std::mt19937 rng(7);
  std::vector<aws::model::Image> images(200);
  for (size_t i = 0; i < images.size(); ++i) images[i].ImageId = "ami-" + std::to_string(i);
  // Negative both ways, as the precheck's comparison is for unreadable dates.
  aws::SortImages(images, [&](aws::model::Image, aws::model::Image) { return rng() % 3 == 0 ? 1 : -1; });
  std::set<std::string> ids;
  for (const auto& i : images) ids.insert(i.ImageId);
  // The 200 IDs are all different, so a set of size 200 shows nothing was lost or duplicated.
  EXPECT_EQ(ids.size(), 200u);
}

TEST_F(Images, ComparisonCalledFromSeveralTasksAtOnce) {
  // The comparison of one task waits until another task is inside the comparison too.
  std::mutex mu;
  std::condition_variable cv;
  std::set<std::thread::id> inside;
  bool overlapped = false;
  // Each call waits up to 200 ms for another thread to enter. overlapped turns true only if two
  // threads are inside at once, which can only happen if different roles are sorted at the same
  // time. The timeout stops a one-thread sort from hanging.
  auto less = [&](aws::model::Image a, aws::model::Image b) {
    std::unique_lock lk(mu);
    inside.insert(std::this_thread::get_id());
    if (inside.size() > 1) overlapped = true;
    cv.notify_all();
    cv.wait_for(lk, std::chrono::milliseconds(200), [&] { return overlapped; });
    inside.erase(std::this_thread::get_id());
    // Never returns 0, so equal names still get an order.
    return a.Name > b.Name ? -1 : 1;
  };
  auto r = aws::DescribeSortedZemraImages(ctx_, less);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_TRUE(overlapped);
}

class Snapshots : public PeerTest {};

// Each platform's snapshot ID comes from the seeded manifest, and each query names exactly one
// snapshot.
TEST_F(Snapshots, BothPlatformsFromTheManifestIDs) {
  auto r = aws::DescribeSortedZemraSnapshots(ctx_);
  ASSERT_TRUE(r) << r.error().Message();
  ASSERT_EQ(r->at("ubuntu").Snapshots.size(), 1u);
  EXPECT_EQ(r->at("ubuntu").Snapshots[0].SnapshotId, Seed()["ubuntu_snapshot"]);
  EXPECT_EQ(r->at("k8s").Snapshots[0].SnapshotId, Seed()["k8s_snapshot"]);
  auto calls = RequestsFor("DescribeSnapshots");
  ASSERT_EQ(calls.size(), 2u);
  for (const auto& c : calls) {
    // Both requests ask only for snapshots whose status is completed.
    EXPECT_EQ(c["params"]["Filter.1.Name"], "status");
    EXPECT_EQ(c["params"]["Filter.1.Value.1"], "completed");
    // No second ID parameter, so each request asks for exactly one snapshot.
    EXPECT_FALSE(c["params"].contains("SnapshotId.2"));
  }
}

TEST_F(Snapshots, FailingK8sQueryFailsTheCall) {
  // Only the request naming the seeded k8s snapshot fails, with a 400 InvalidSnapshot.NotFound.
  ASSERT_FALSE(Front().Fault({{"service", "ec2"},
                              {"operation", "DescribeSnapshots"},
                              {"match", {{"SnapshotId.1", Seed()["k8s_snapshot"]}}},
                              {"status", 400},
                              {"code", "InvalidSnapshot.NotFound"},
                              {"message", "gone"}}));
  auto r = aws::DescribeSortedZemraSnapshots(ctx_);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().Message(),
              StartsWith("failed to fetch Ubuntu and K8s snapshots: failed to describe K8s snapshots: "));
  // Only one query fails, so the message is a single line with no joined second error.
  EXPECT_EQ(r.error().Message().find('\n'), std::string::npos);
  // The service code stays reachable through the wrapped error.
  EXPECT_EQ(aws::ErrorCode(r.error()), "InvalidSnapshot.NotFound");
}

}  // namespace
}  // namespace awsops
