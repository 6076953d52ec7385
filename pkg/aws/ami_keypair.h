// The two look-ups the pre-runs validate with: one AMI by ID and one EC2 key
// pair by name. They report on the console logger.
#pragma once

#include <string>

#include "pkg/aws/client.h"
#include "pkg/aws/model_ec2.h"

namespace aws {

base::Result<model::Image> GetAMI(const base::Context& ctx, const std::string& amiID);
base::Result<model::KeyPairInfo> GetSSHKeyPair(const base::Context& ctx, const std::string& keyPairName);

}  // namespace aws
