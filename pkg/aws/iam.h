// IAM service client (global endpoint, query protocol with member lists).
#pragma once

#include "pkg/aws/query.h"

namespace aws {

class IAMClient {
 public:
  explicit IAMClient(std::shared_ptr<const Config> cfg) : svc_(std::move(cfg), IAMService) {}
  const ServiceClient& Service() const { return svc_; }

 private:
  ServiceClient svc_;
};

}  // namespace aws
