// One report row per subnet of the cluster, public or private, with its OK
// or warning icon. Header-only, so the aws package can fill it without
// linking the template engine.
#pragma once

#include <string>
#include <vector>

#include "pkg/base/log.h"
#include "pkg/template/version.h"

namespace templates {

struct SubnetParams {
  std::string SubnetID;
  std::string AvailabilityZone;
  std::vector<std::string> InternetGateways;
  std::vector<std::string> NATGateways;
  std::string Warning;
  std::string Icon;
};

inline base::Json ToJson(const SubnetParams& p) {
  return base::Json{{"SubnetID", p.SubnetID},
                    {"AvailabilityZone", p.AvailabilityZone},
                    {"InternetGateways", p.InternetGateways},
                    {"NATGateways", p.NATGateways},
                    {"Warning", p.Warning},
                    {"Icon", p.Icon}};
}

inline base::Json ToJson(const std::vector<SubnetParams>& rows) {
  base::Json a = base::Json::array();
  for (const auto& r : rows) a.push_back(ToJson(r));
  return a;
}

}  // namespace templates
