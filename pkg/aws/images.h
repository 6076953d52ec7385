// The machine images and disk snapshots a Zemra installation launches from:
// the management-server and Tarvo images by name pattern, sorted with the
// caller's comparison, and the manifest's Ubuntu and Kubernetes snapshots.
// Each query runs on a task of its own.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "pkg/aws/client.h"
#include "pkg/aws/model_ec2.h"

namespace aws {

// Negative: the first comes first; positive: after; zero: either order.
// Called from several tasks at once.
using ImageSort = std::function<int(model::Image, model::Image)>;

// "mgmtServer", "controller", "worker" -> the role's answer, images sorted.
using ZemraImages = std::map<std::string, model::DescribeImagesOutput>;
// "ubuntu", "k8s" -> the platform's answer, as the service ordered it.
using ZemraSnapshots = std::map<std::string, model::DescribeSnapshotsOutput>;

base::Json ToJson(const ZemraImages& m);
base::Json ToJson(const ZemraSnapshots& m);

base::Result<ZemraImages> DescribeSortedZemraImages(const base::Context& ctx, const ImageSort& less);
base::Result<ZemraSnapshots> DescribeSortedZemraSnapshots(const base::Context& ctx);

// In-place, unstable; stays within the list and ends for any comparison,
// also one that is not consistent.
void SortImages(std::vector<model::Image>& images, const ImageSort& less);

}  // namespace aws
