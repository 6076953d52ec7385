// Named checks that the pre-runs of precheck and create-standalone run before
// any work: each validation wraps one AWS look-up, and a manager runs them in
// order and stops at the first failure.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "pkg/base/context.h"
#include "pkg/base/error.h"
#include "pkg/base/log.h"

namespace validator {

extern const base::Error ErrEmptyAMIID;           // "error empty AMI ID"
extern const base::Error ErrEmptySSHKeyPairName;  // "error empty SSH key-pair name"

// One validation.
class validation {
 public:
  virtual ~validation() = default;
  virtual std::string String() const = 0;
  virtual base::Error Validate(const base::Context& ctx) const = 0;
};

// A validation's name.
class validatorName {
 public:
  explicit validatorName(std::string name) : name_(std::move(name)) {}
  const std::string& String() const { return name_; }

 private:
  std::string name_;
};

inline const validatorName kAMIAccessValidatorName{"AMI-Access-Validator"};
inline const validatorName kAWSSSHKeyPairValidatorName{"AWS-SSH-Key-Pair-Validator"};

using Validations = std::vector<std::shared_ptr<const validation>>;

// Runs validations in the order appended.
class ValidatorManager {
 public:
  virtual ~ValidatorManager() = default;
  virtual void Append(const Validations& validations) = 0;
  virtual base::Error ValidateAll(const base::Context& ctx) const = 0;
};

std::shared_ptr<const validation> NewAMIAccessValidator(const base::Logger& logger, const base::Logger& fileLogger,
                                                        const std::string& amiID);
std::shared_ptr<const validation> NewAWSSSHKeyPairValidator(const base::Logger& logger,
                                                            const base::Logger& fileLogger,
                                                            const std::string& sshKeyPairName);
std::unique_ptr<ValidatorManager> NewValidatorManager(const base::Logger& logger, const base::Logger& fileLogger,
                                                      const Validations& validations = {});

}  // namespace validator
