/*
 * Looks up one AMI by ID and one SSH key pair by name through the current client's EC2 client,
 * logging to the client's log rather than its file logger. Each returns the first item of the
 * answer and fails when the answer is empty.
 */
#include "pkg/aws/ami_keypair.h"

#include "pkg/base/fmt.h"

namespace aws {

base::Result<model::Image> GetAMI(const base::Context& ctx, const std::string& amiID) {
  const Client& c = CurrentClient();
  auto log = c.log.With("ami-id", amiID);
  log.Info("Fetching the AMI details");
  model::DescribeImagesInput in;
  in.ImageIds = {amiID};
  auto out = model::DescribeImages(ctx, *c.EC2, in);
  if (!out) {
    log.Error("Failed to fetch the AMI", out.error());
    return base::Fail(base::Errorf("failed to fetch the AMI %q: %w", amiID, out.error()));
  }
  // An empty answer wraps ErrAMINotFound with %w, so callers can test for it, and unlike a failed
  // call it is not logged.
  if (out->Images.empty()) return base::Fail(base::Errorf("failed to fetch the AMI: %w", ErrAMINotFound));
  log.Info("Successfully fetched the AMI details");
  // Only the first image is kept if the service returns several; it is moved out of the answer.
  return std::move(out->Images.front());
}

base::Result<model::KeyPairInfo> GetSSHKeyPair(const base::Context& ctx, const std::string& keyPairName) {
  const Client& c = CurrentClient();
  auto log = c.log.With("key-pair-name", keyPairName);
  log.Info("Fetching the SSH key-pair details");
  auto out = model::DescribeKeyPairs(ctx, *c.EC2, {keyPairName});
  if (!out) {
    log.Error("Failed to fetch the SSH key-pair", out.error());
    return base::Fail(base::Errorf("failed to fetch the SSH key-pair %q: %w", keyPairName, out.error()));
  }
  // The service rejects an unknown name; an empty answer must still not pass.
  if (out->KeyPairs.empty()) {
    return base::Fail(base::Errorf("failed to fetch the SSH key-pair %q: no key pair in the answer", keyPairName));
  }
  log.Info("Successfully fetched the SSH key-pair details", {{"key-pair-id", out->KeyPairs.front().KeyPairId}});
  return std::move(out->KeyPairs.front());
}

}  // namespace aws
