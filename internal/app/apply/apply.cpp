/*
 * RunApply discards every argument and returns an error saying the apply workflow is not available
 * in this build.
 */
#include "internal/app/apply/apply.h"

#include "pkg/base/fmt.h"

namespace app::apply {

base::Error RunApply(const base::Context& ctx, const base::Logger& fileLogger, bool isStandaloneFlow, const Inputs& inputs) {
  (void)ctx;
  (void)fileLogger;
  (void)isStandaloneFlow;
  (void)inputs;
  return base::Errorf("the %s workflow is not available in this build yet", "apply");
}

}  // namespace app::apply
