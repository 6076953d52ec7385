/*
 * Builds errors for AWS calls: service errors keep their typed details as a payload that can be
 * found later, other failures wrap their cause under the operation's name, and ErrorCode reads the
 * service code back from anywhere in a chain.
 */
#include "pkg/aws/errors.h"

#include "pkg/base/fmt.h"

namespace aws {

base::Error NewServiceError(ServiceError e) {
  std::string msg = base::Sprintf("operation error %s: %s, https response error StatusCode: %d, RequestID: %s, %s: %s",
                                  e.Service, e.Operation, e.StatusCode, e.RequestID, e.Code, e.Message);
  // The ServiceError rides along as the payload, which is what base::As finds later.
  return base::Error::WithPayload(std::move(msg), std::move(e));
}

base::Error OperationError(const std::string& service, const std::string& operation, const base::Error& cause) {
  return base::Errorf("operation error %s: %s, %w", service, operation, cause);
}

std::string ErrorCode(const base::Error& err) {
  const ServiceError* se = base::As<ServiceError>(err);
  // Errors without a ServiceError in the chain give an empty code.
  return se ? se->Code : std::string();
}

}  // namespace aws
