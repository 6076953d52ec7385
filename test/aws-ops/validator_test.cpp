// The AMI and key-pair look-ups and the validators that wrap them.
#include "pkg/validator/validator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/aws/ami_keypair.h"
#include "pkg/aws/errors.h"
#include "test/aws-ops/harness.h"

namespace awsops {
namespace {

using testing::ElementsAre;
using testing::StartsWith;

class Validators : public PeerTest {
 protected:
  // The console messages, in the order they were logged.
  std::vector<std::string> consoleMessages() const {
    std::vector<std::string> out;
    for (const auto& l : ConsoleLines()) out.push_back(l["message"]);
    return out;
  }
  // Every validator and manager in these tests logs to both the console and the file logger.
  std::unique_ptr<validator::ValidatorManager> manager(const validator::Validations& v) const {
    return validator::NewValidatorManager(P().consoleLogger, P().fileLogger, v);
  }
  std::shared_ptr<const validator::validation> ami(const std::string& id) const {
    return validator::NewAMIAccessValidator(P().consoleLogger, P().fileLogger, id);
  }
  std::shared_ptr<const validator::validation> keyPair(const std::string& name) const {
    return validator::NewAWSSSHKeyPairValidator(P().consoleLogger, P().fileLogger, name);
  }
};

// A found AMI or key pair comes back with its ID. A missing one gives a wrapped error that still
// carries the NotFound code.
TEST_F(Validators, GetAMIAndGetSSHKeyPair) {
  const std::string id = Seed()["images"]["tarvo-controller-1.0"];
  auto img = aws::GetAMI(ctx_, id);
  ASSERT_TRUE(img) << img.error().Message();
  EXPECT_EQ(img->ImageId, id);
  auto missing = aws::GetAMI(ctx_, "ami-00000000");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().Message(), StartsWith("failed to fetch the AMI \"ami-00000000\": "));
  EXPECT_EQ(aws::ErrorCode(missing.error()), "InvalidAMIID.NotFound");

  auto kp = aws::GetSSHKeyPair(ctx_, "ops-key");
  ASSERT_TRUE(kp) << kp.error().Message();
  EXPECT_EQ(kp->KeyPairId, Seed()["key_pair_id"]);
  auto nokp = aws::GetSSHKeyPair(ctx_, "no-key");
  ASSERT_FALSE(nokp);
  EXPECT_THAT(nokp.error().Message(), StartsWith("failed to fetch the SSH key-pair \"no-key\": "));
  EXPECT_EQ(aws::ErrorCode(nokp.error()), "InvalidKeyPair.NotFound");
}

TEST_F(Validators, EmptyManagerPasses) {
  // With no validations, ValidateAll returns no error and logs only the start and end lines, with
  // an empty validators array.
  EXPECT_FALSE(manager({})->ValidateAll(ctx_));
  auto lines = ConsoleLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["message"], "Running all validations");
  EXPECT_EQ(lines[0]["validators"], nlohmann::json::array());
  EXPECT_EQ(lines[1]["message"], "All validations successful");
}

TEST_F(Validators, EmptyAMIIDStopsBeforeTheKeyPair) {
  // ValidateAll stops at the first failure. The empty AMI ID fails before any request is sent, so
  // the key-pair validator never runs.
  auto err = manager({ami(""), keyPair("ops-key")})->ValidateAll(ctx_);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "failed to validate \"AMI-Access-Validator\": error empty AMI ID");
  EXPECT_TRUE(base::Is(err, validator::ErrEmptyAMIID));
  for (const auto& m : consoleMessages()) EXPECT_NE(m, "Validating SSH key-pair");
  auto all = Front().Requests();
  ASSERT_TRUE(all);
  EXPECT_TRUE(all->empty());  // no AWS request at all
}

TEST_F(Validators, EmptyKeyPairNameIsTheBareSentinel) {
  auto v = keyPair("");
  auto err = v->Validate(ctx_);
  // SameAs checks for the sentinel itself rather than a wrapping of it, so an empty name is
  // returned unwrapped.
  EXPECT_TRUE(err.SameAs(validator::ErrEmptySSHKeyPairName));
  EXPECT_EQ(v->String(), "AWS-SSH-Key-Pair-Validator");
}

TEST_F(Validators, MissingKeyPairChain) {
  auto err = manager({keyPair("no-key")})->ValidateAll(ctx_);
  ASSERT_TRUE(err);
  // Three layers: the manager names the validator, the validator names the key pair, and the
  // look-up names the fetch.
  EXPECT_THAT(err.Message(), StartsWith("failed to validate \"AWS-SSH-Key-Pair-Validator\": failed to validation SSH "
                                        "key-pair to \"no-key\": failed to fetch the SSH key-pair \"no-key\": "));
  EXPECT_EQ(aws::ErrorCode(err), "InvalidKeyPair.NotFound");
}

TEST_F(Validators, ExistingKeyPairAndAMIPassWithTheLookupLinesBetween) {
  const std::string id = Seed()["images"]["tarvo-controller-1.0"];
  // Both pass, so the console shows each validator's run, look-up and success lines in sequence
  // between the manager's first and last lines.
  EXPECT_FALSE(manager({ami(id), keyPair("ops-key")})->ValidateAll(ctx_));
  EXPECT_THAT(consoleMessages(),
              ElementsAre("Running all validations", "Running validation", "Validating AMI Access",
                          "Fetching the AMI details", "Successfully fetched the AMI details",
                          "AMI Access Validation Successful", "Validation successful", "Running validation",
                          "Validating SSH key-pair", "Fetching the SSH key-pair details",
                          "Successfully fetched the SSH key-pair details", "SSH key-pair Validation Successful",
                          "Validation successful", "All validations successful"));
  // Every validator event is on both loggers, with its context fields.
  auto console = ConsoleLines();
  std::vector<nlohmann::json> file;
  for (const auto& l : FileLines()) {
    // Only lines carrying a validator field count as validator events.
    if (l.contains("validator")) file.push_back(l);
  }
  size_t validatorEvents = 0;
  for (const auto& l : console) {
    if (!l.contains("validator")) continue;
    ++validatorEvents;
    if (l["message"] == "Validating SSH key-pair") {
      EXPECT_EQ(l["ssh-key-pair-name"], "ops-key");
    }
    if (l["message"] == "Validating AMI Access") {
      EXPECT_EQ(l["ami-id"], id);
    }
  }
  // The equal counts show each console validator event also went to the file log.
  EXPECT_EQ(file.size(), validatorEvents);
  auto key = std::find_if(console.begin(), console.end(),
                          [](const auto& l) { return l["message"] == "Successfully fetched the SSH key-pair details"; });
  ASSERT_NE(key, console.end());
  // The success line carries the fetched key pair's ID and its name.
  EXPECT_EQ((*key)["key-pair-id"], Seed()["key_pair_id"]);
  EXPECT_EQ((*key)["key-pair-name"], "ops-key");
}

TEST_F(Validators, AppendRunsInOrder) {
  auto m = manager({});
  // Append adds after the existing validators, so the key pair runs first and passes. Then the
  // empty AMI ID fails.
  m->Append({keyPair("ops-key")});
  m->Append({ami("")});
  auto err = m->ValidateAll(ctx_);
  EXPECT_EQ(err.Message(), "failed to validate \"AMI-Access-Validator\": error empty AMI ID");
  auto lines = ConsoleLines();
  // The start line lists validator names in run order.
  EXPECT_EQ(lines[0]["validators"], nlohmann::json({"AWS-SSH-Key-Pair-Validator", "AMI-Access-Validator"}));
}

}  // namespace
}  // namespace awsops
