// Typed errors of the AWS services, found anywhere in an error chain with
// base::As<ServiceError>(err).
#pragma once

#include <string>

#include "pkg/base/error.h"

namespace aws {

struct ServiceError {
  std::string Service;    // "EKS"
  std::string Operation;  // "DescribeCluster"
  std::string Code;       // "ResourceNotFoundException"
  std::string Message;
  long StatusCode = 0;
  std::string RequestID;
};

// "operation error EKS: DescribeCluster, https response error StatusCode: 404,
// RequestID: ..., ResourceNotFoundException: ..."
base::Error NewServiceError(ServiceError e);

// A failure before or outside the service's answer (transport, credentials,
// endpoint), labelled with the operation and keeping the cause in the chain.
base::Error OperationError(const std::string& service, const std::string& operation, const base::Error& cause);

// The service error's code anywhere in the chain, or empty.
std::string ErrorCode(const base::Error& err);

}  // namespace aws
