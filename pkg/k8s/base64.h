// Standard Base64 with padding, as kubeconfig "-data" fields hold it.
#pragma once

#include <string>
#include <string_view>

#include "pkg/base/error.h"

namespace k8s {

std::string Base64Encode(std::string_view bytes);
// Decodes standard Base64; line breaks and blanks are skipped, padding is required.
base::Result<std::string> Base64Decode(std::string_view text);

}  // namespace k8s
