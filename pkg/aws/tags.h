// Direct EC2 changes the workflows make on the cluster's resources: tags on
// subnets and security groups, the instances of a node group, and the
// security-group list of an instance's network interface.
#pragma once

#include <string>
#include <vector>

#include "pkg/aws/client.h"
#include "pkg/aws/model_ec2.h"

namespace aws {

base::Error AddTagsToResource(const base::Context& ctx, const std::string& resourceID, const std::vector<Tag>& tags);
base::Error RemoveTagsFromResource(const base::Context& ctx, const std::string& resourceID,
                                   const std::vector<Tag>& tags);
// Exact, case-sensitive value match on the tag with that key.
base::Result<bool> IsTagFoundInResource(const base::Context& ctx, const std::string& resourceID,
                                        const std::string& tagKey, const std::string& tagValue);

base::Result<std::vector<std::string>> GetEC2InstanceIDsInNodeGroup(const base::Context& ctx,
                                                                    const std::string& clusterName,
                                                                    const std::string& nodeGroupName);
// `fileLogger` is not used: like the others this logs on the client's file logger.
base::Result<model::DescribeInstancesOutput> DescribeEC2Instance(const base::Context& ctx,
                                                                 const base::Logger& fileLogger,
                                                                 const std::string& instanceID);
// Replaces the interface's whole security-group list with `securityGroupIDs`.
base::Error UpdateSecurityGroupsListInNetworkInterface(const base::Context& ctx, const std::string& networkInterfaceID,
                                                       const std::vector<std::string>& securityGroupIDs);

}  // namespace aws
