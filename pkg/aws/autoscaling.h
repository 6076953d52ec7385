// Auto Scaling service client (query protocol with member lists).
#pragma once

#include "pkg/aws/query.h"

namespace aws {

class AutoScalingClient {
 public:
  explicit AutoScalingClient(std::shared_ptr<const Config> cfg) : svc_(std::move(cfg), AutoScalingService) {}
  const ServiceClient& Service() const { return svc_; }

 private:
  ServiceClient svc_;
};

}  // namespace aws
