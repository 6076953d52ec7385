/*
 * Builds validations that each check one input by one AWS look-up, for an AMI ID or an SSH
 * key-pair name, and a manager that runs a list of them in order. Both kinds share
 * lookupValidator, which is set up with a name, the input, the error for empty input, its message
 * texts and the look-up function. Every event goes to a console and a file logger through
 * bothLoggers. The manager stops at the first failing validation and wraps its error with that
 * validator's name.
 */
#include "pkg/validator/validator.h"

#include "pkg/aws/ami_keypair.h"
#include "pkg/base/fmt.h"

namespace validator {

// These are returned as they are for empty input, without wrapping.
const base::Error ErrEmptyAMIID = base::Error::New("error empty AMI ID");
const base::Error ErrEmptySSHKeyPairName = base::Error::New("error empty SSH key-pair name");

#include <source_location>

namespace {

// Every validator event goes to both loggers, console first.
struct bothLoggers {
  base::Logger console;
  base::Logger file;

  // The caller's location is passed on, so "caller" names the statement, not this helper.
  void Info(std::string_view msg, const base::Fields& f = {},
            std::source_location loc = std::source_location::current()) const {
    // The console gets each line before the file.
    console.Info(msg, f, loc);
    file.Info(msg, f, loc);
  }
  // No fields are passed, so any extra context on error lines comes only from With.
  void Error(std::string_view msg, const base::Error& err,
             std::source_location loc = std::source_location::current()) const {
    console.Error(msg, err, {}, loc);
    file.Error(msg, err, {}, loc);
  }
  // Returns a new pair built from each logger's own With, so both always carry the same keys.
  bothLoggers With(const std::string& key, const base::Json& value) const {
    return {console.With(key, value), file.With(key, value)};
  }
};

// The texts of one kind of validation.
struct texts {
  const char* start;
  const char* empty;
  const char* failure;
  // This is a format that takes the input (%q) and then the look-up error (%w).
  const char* failureError;
  const char* success;
};

// The AMI and key-pair validations are twins: a name, an input, a look-up.
class lookupValidator : public validation {
 public:
  using Lookup = base::Error (*)(const base::Context&, const std::string&);

  // t is copied, but its members are pointers, so the strings must outlive the validator. The
  // factories pass static tables of literals.
  lookupValidator(validatorName name, std::string input, bothLoggers log, const base::Error& emptyErr,
                  const texts& t, Lookup lookup)
      : name_(std::move(name)), input_(std::move(input)), log_(std::move(log)), empty_(emptyErr), t_(t),
        lookup_(lookup) {}

  std::string String() const override { return name_.String(); }

  base::Error Validate(const base::Context& ctx) const override {
    log_.Info(t_.start);
    // Empty input is rejected before the look-up, so no AWS call is made for it.
    if (input_.empty()) {
      log_.Error(t_.empty, empty_);
      return empty_;
    }
    if (auto err = lookup_(ctx, input_)) {
      log_.Error(t_.failure, err);
      // The format puts the quoted input and the wrapped look-up error into the returned message.
      return base::Errorf(t_.failureError, input_, err);
    }
    log_.Info(t_.success);
    return {};
  }

 private:
  validatorName name_;
  std::string input_;
  bothLoggers log_;
  base::Error empty_;
  texts t_;
  Lookup lookup_;
};

// Only the error of GetAMI's result is kept. A found AMI is dropped, and success gives an empty
// error.
base::Error lookupAMI(const base::Context& ctx, const std::string& id) {
  auto r = aws::GetAMI(ctx, id);
  return r ? base::Error() : r.error();
}

base::Error lookupKeyPair(const base::Context& ctx, const std::string& name) {
  auto r = aws::GetSSHKeyPair(ctx, name);
  return r ? base::Error() : r.error();
}

class validatorManager : public ValidatorManager {
 public:
  validatorManager(Validations validations, base::Logger logger, base::Logger fileLogger)
      : validations_(std::move(validations)), log_{std::move(logger), std::move(fileLogger)} {}

  // Appended validations run after the existing ones, and duplicates are kept.
  void Append(const Validations& validations) override {
    validations_.insert(validations_.end(), validations.begin(), validations.end());
  }

  base::Error ValidateAll(const base::Context& ctx) const override {
    std::vector<std::string> names;
    // Names are collected first, so the opening line lists every validator, including ones never
    // reached after an earlier failure.
    for (const auto& v : validations_) names.push_back(v->String());
    log_.Info("Running all validations", {{"validators", names}});
    for (const auto& v : validations_) {
      auto log = log_.With("validator", v->String());
      log.Info("Running validation");
      if (auto err = v->Validate(ctx)) {
        log.Error("Failed to validate", err);
        // The first failure returns here, and later validations never run.
        return base::Errorf("failed to validate %q: %w", v->String(), err);
      }
      log.Info("Validation successful");
    }
    log_.Info("All validations successful");
    return {};
  }

 private:
  Validations validations_;
  bothLoggers log_;
};

}  // namespace

std::shared_ptr<const validation> NewAMIAccessValidator(const base::Logger& logger, const base::Logger& fileLogger,
                                                        const std::string& amiID) {
  // The table is static so that the pointers copied into every validator stay valid.
  static const texts t{"Validating AMI Access", "Error empty AMI ID", "Failed to validation AMI access",
                       "failed to validation AMI access to %q: %w", "AMI Access Validation Successful"};
  const auto& name = kAMIAccessValidatorName;
  // Both loggers already carry the validator name and the AMI ID, so every line of this validation
  // names them.
  bothLoggers log{logger.With("validator", name.String()).With("ami-id", amiID),
                  fileLogger.With("validator", name.String()).With("ami-id", amiID)};
  return std::make_shared<lookupValidator>(name, amiID, std::move(log), ErrEmptyAMIID, t, lookupAMI);
}

std::shared_ptr<const validation> NewAWSSSHKeyPairValidator(const base::Logger& logger,
                                                            const base::Logger& fileLogger,
                                                            const std::string& sshKeyPairName) {
  static const texts t{"Validating SSH key-pair", "Error empty SSH key-pair name", "Failed to validation SSH key-pair",
                       "failed to validation SSH key-pair to %q: %w", "SSH key-pair Validation Successful"};
  const auto& name = kAWSSSHKeyPairValidatorName;
  bothLoggers log{logger.With("validator", name.String()).With("ssh-key-pair-name", sshKeyPairName),
                  fileLogger.With("validator", name.String()).With("ssh-key-pair-name", sshKeyPairName)};
  return std::make_shared<lookupValidator>(name, sshKeyPairName, std::move(log), ErrEmptySSHKeyPairName, t,
                                           lookupKeyPair);
}

std::unique_ptr<ValidatorManager> NewValidatorManager(const base::Logger& logger, const base::Logger& fileLogger,
                                                      const Validations& validations) {
  // The initial list is copied into the manager, and later appends do not touch the caller's
  // vector.
  return std::make_unique<validatorManager>(validations, logger, fileLogger);
}

}  // namespace validator
