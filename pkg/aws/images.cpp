/*
 * Fetches three families of EC2 images and two EBS snapshots in parallel, one thread per query,
 * and keys the results by fixed names. Each worker thread stores its result in its own array slot;
 * a failing worker sends its error through ErrorHandOff to a single Collector thread, which logs
 * and joins errors in arrival order. The calling thread joins all workers, closes the queue and
 * only then reads the joined error; any error fails the whole call. Images are sorted per family
 * with a heap sort driven by the caller's comparison, which returns a negative number when its
 * first argument sorts first.
 */
#include "pkg/aws/images.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "pkg/aws/record_json.h"
#include "pkg/base/fmt.h"

namespace aws {

namespace {

// An unbuffered queue of errors: Send returns only once a receiver took the
// error; Receive gives nothing once the queue is closed and drained.
class ErrorHandOff {
 public:
  // Blocks until the slot is free, fills it, then blocks again until a receiver has taken this
  // very error, as counted by the ticket.
  void Send(base::Error err) {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return !slot_; });
    slot_ = std::move(err);
    unsigned long ticket = ++sent_;
    cv_.notify_all();
    // Comparing with the ticket, not with the slot, keeps this sender waiting even after another
    // sender has refilled the slot.
    cv_.wait(lk, [&] { return taken_ >= ticket; });
  }
  std::optional<base::Error> Receive() {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return slot_.has_value() || closed_; });
    // Returns nothing only when closed with the slot empty, so an error sent before Close is still
    // received.
    if (!slot_) return std::nullopt;
    base::Error e = std::move(*slot_);
    slot_.reset();
    ++taken_;
    cv_.notify_all();
    return e;
  }
  // Must come after every sender has returned; once the queue is closed and drained, Receive stops
  // and a later Send would block forever.
  void Close() {
    std::lock_guard lk(mu_);
    closed_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<base::Error> slot_;
  unsigned long sent_ = 0, taken_ = 0;
  bool closed_ = false;
};

// Takes errors until the queue closes, joining them in arrival order.
class Collector {
 public:
  // The thread starts in the constructor, so joined_, declared before thread_, is already built
  // when the thread first touches it.
  Collector(ErrorHandOff& q, const base::Logger& log)
      : thread_([this, &q, log] {
          while (auto err = q.Receive()) {
            log.Error("Received error on channel", *err);
            // Errors are joined in the order the collector received them, not in query order.
            joined_ = base::Join({joined_, *err});
          }
        }) {}
  // Waits for the collector to end; only then is the joined error read.
  base::Error Finish() {
    // Finish must run before destruction, since a std::thread destroyed while still joinable ends
    // the program.
    thread_.join();
    return joined_;
  }

 private:
  base::Error joined_;
  std::thread thread_;
};

// key names the result in the output map; names are name filters matched as alternatives.
struct ImageQuery {
  const char* key;
  std::vector<std::string> names;
  std::string role;  // as the messages say it
};

struct SnapshotQuery {
  const char* key;
  std::string id;
  std::string role;
  // The log field under which this snapshot result is written.
  const char* outputField;
};

// Sinks v[root] within v[0, end) toward larger elements, by the comparison's order; child indices
// are always checked against end.
void siftDown(std::vector<model::Image>& v, size_t root, size_t end, const ImageSort& less) {
  for (;;) {
    size_t child = 2 * root + 1;
    if (child >= end) return;
    // Picks the larger of the two children.
    if (child + 1 < end && less(v[child], v[child + 1]) < 0) ++child;
    // Stops once the root is not smaller than that child.
    if (!(less(v[root], v[child]) < 0)) return;
    std::swap(v[root], v[child]);
    root = child;
  }
}

}  // namespace

void SortImages(std::vector<model::Image>& images, const ImageSort& less) {
  // Heap sort: every step is bounded by the indices alone, whatever `less` answers.
  size_t n = images.size();
  if (n < 2) return;
  // Builds the heap from the last parent down to the root; for n = 5 the loop visits 1 and then 0,
  // the only nodes that have children.
  for (size_t i = n / 2; i-- > 0;) siftDown(images, i, n, less);
  for (size_t end = n - 1; end > 0; --end) {
    // Moves the current largest to the end, shrinking the heap by one, so the vector ends in
    // ascending order.
    std::swap(images[0], images[end]);
    siftDown(images, 0, end, less);
  }
}

base::Json ToJson(const ZemraImages& m) { return MapJson(m); }

base::Json ToJson(const ZemraSnapshots& m) { return MapJson(m); }

// Fails if any of the three image queries fails; results are returned only when all succeed.
base::Result<ZemraImages> DescribeSortedZemraImages(const base::Context& ctx, const ImageSort& less) {
  const Client& c = CurrentClient();
  const base::Logger& log = c.fileLogger;
  log.Info("Describing sorted Zemra images");

  const ImageQuery queries[] = {
      {"mgmtServer", {"Orvane-Management-Server-*"}, "management server"},
      {"controller", {"tarvo-controller-*", "*-controller-tarvo-*"}, "tarvo controller"},
      {"worker", {"tarvo-worker-*", "*-worker-tarvo-*"}, "tarvo worker"},
  };
  const std::vector<std::string> states = {"available"};
  // Indexed like queries; each thread writes only its own slot, so no lock is needed.
  model::DescribeImagesOutput results[3];

  ErrorHandOff queue;
  base::Error joined;
  {
    Collector collector(queue, log);
    std::vector<std::thread> tasks;
    for (size_t i = 0; i < 3; ++i) {
      // Captures by reference; every captured object lives past the joins below.
      tasks.emplace_back([&, i] {
        const ImageQuery& q = queries[i];
        model::DescribeImagesInput in;
        in.Filters = {Filter{"name", q.names}, Filter{"state", states}};
        auto out = model::DescribeImages(ctx, *c.EC2, in);
        if (!out) {
          log.Error(base::Sprintf("Failed to describe %s's images", q.role), out.error(),
                    {{"name-filters", q.names}, {"state-filters", states}});
          // Blocks until the collector takes the error, so the thread cannot end with an error
          // still unread.
          queue.Send(base::Errorf("failed to describe %s's images: %w", q.role, out.error()));
          return;
        }
        log.Info(base::Sprintf("Successfully fetched %s's images", q.role), {{"images", model::ToJson(out->Images)}});
        // Sorted after the first log entry, so the log shows both the order as received and the
        // sorted order.
        SortImages(out->Images, less);
        log.Info(base::Sprintf("Sorted %s's images", q.role), {{"images", model::ToJson(out->Images)}});
        results[i] = std::move(*out);
      });
    }
    // All workers must finish before Close, so every Send has been received.
    for (auto& t : tasks) t.join();
    queue.Close();
    // Reading joined_ only after the collector's thread has ended.
    joined = collector.Finish();
  }
  if (joined) return base::Fail(base::Errorf("failed to fetch and sort Zemra images: %w", joined));

  ZemraImages images;
  // Reached only when all three queries succeeded, so every slot is filled.
  for (size_t i = 0; i < 3; ++i) images[queries[i].key] = std::move(results[i]);
  log.Info("Successfully fetched all images and sorted them", {{"sorted-images", ToJson(images)}});
  return images;
}

// Fetches the configured Ubuntu and K8s snapshot IDs, each limited to completed ones; a failure of
// either fails the call.
base::Result<ZemraSnapshots> DescribeSortedZemraSnapshots(const base::Context& ctx) {
  const Client& c = CurrentClient();
  const base::Logger& log = c.fileLogger;
  log.Info("Describing sorted Zemra snapshots");

  const SnapshotQuery queries[] = {
      {"ubuntu", c.UbuntuSnapshotID, "Ubuntu", "ubuntu-snapshots"},
      {"k8s", c.K8sSnapshotID, "K8s", "K8s-snapshots"},
  };
  const std::vector<std::string> statuses = {"completed"};
  model::DescribeSnapshotsOutput results[2];

  ErrorHandOff queue;
  base::Error joined;
  {
    Collector collector(queue, log);
    std::vector<std::thread> tasks;
    for (size_t i = 0; i < 2; ++i) {
      tasks.emplace_back([&, i] {
        const SnapshotQuery& q = queries[i];
        model::DescribeSnapshotsInput in;
        // One ID per query; the second filter narrows the result to completed snapshots.
        in.SnapshotIds = {q.id};
        in.Filters = {Filter{"status", statuses}};
        auto out = model::DescribeSnapshots(ctx, *c.EC2, in);
        if (!out) {
          log.Error(base::Sprintf("Failed to describe %s snapshots", q.role), out.error(),
                    {{"snapshot-ids", std::vector<std::string>{q.id}}, {"status-filters", statuses}});
          queue.Send(base::Errorf("failed to describe %s snapshots: %w", q.role, out.error()));
          return;
        }
        // Logged under the query's own field name.
        log.Info(base::Sprintf("Successfully fetched %s snapshots", q.role), {{q.outputField, model::ToJson(*out)}});
        results[i] = std::move(*out);
      });
    }
    for (auto& t : tasks) t.join();
    queue.Close();
    joined = collector.Finish();
  }
  // Any error from either query fails the call; partial results are dropped.
  if (joined) return base::Fail(base::Errorf("failed to fetch Ubuntu and K8s snapshots: %w", joined));

  ZemraSnapshots snapshots;
  for (size_t i = 0; i < 2; ++i) snapshots[queries[i].key] = std::move(results[i]);
  log.Info("Successfully fetched Ubuntu and K8s snapshots", {{"snapshots-grouped-by-platforms", ToJson(snapshots)}});
  return snapshots;
}

}  // namespace aws
