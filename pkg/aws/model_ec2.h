// The EC2 requests and answers that the cluster, network, image, tag and
// instance operations send: one record per answer, with the service's member
// names, and one call per action on the layer's query machinery.
#pragma once

#include <string>
#include <vector>

#include "pkg/aws/ec2.h"

namespace aws::model {

// VPC record as the service returns it. Every field is a plain value, so a record copies and
// compares without touching the client.
struct Vpc {
  std::string VpcId;
  std::string CidrBlock;
  std::string DhcpOptionsId;
  std::string State;
  std::string OwnerId;
  // Defaults to false, so a record built without this member counts as a non-default VPC.
  bool IsDefault = false;
  std::vector<Tag> Tags;
};
struct DescribeVpcsOutput {
  std::vector<Vpc> Vpcs;
  // Pagination token from the answer. DescribeVpcs takes no token, so a caller of that call cannot
  // send this value back to get a later page.
  std::string NextToken;
};

// One DHCP option: a key and all of its values, kept in the order the answer lists them.
struct DhcpConfiguration {
  std::string Key;
  std::vector<std::string> Values;
};
struct DhcpOptions {
  std::string DhcpOptionsId;
  std::vector<DhcpConfiguration> DhcpConfigurations;
  std::string OwnerId;
  std::vector<Tag> Tags;
};
struct DescribeDhcpOptionsOutput {
  // The type is written as model::DhcpOptions because inside this struct the member named
  // DhcpOptions would otherwise hide the struct of the same name.
  std::vector<model::DhcpOptions> DhcpOptions;
  std::string NextToken;
};

// Links a route table to a subnet or gateway. When Main is true, the entry marks the VPC's main
// table and is not tied to one subnet.
struct RouteTableAssociation {
  bool Main = false;
  std::string RouteTableAssociationId;
  std::string RouteTableId;
  std::string SubnetId;
  std::string GatewayId;
  std::string AssociationState;
};
// Only one target ID is expected to be filled per route. The others stay empty strings, so callers
// find the target by testing each field.
struct Route {
  std::string DestinationCidrBlock;
  std::string GatewayId;
  std::string NatGatewayId;
  std::string InstanceId;
  std::string TransitGatewayId;
  std::string VpcPeeringConnectionId;
  std::string State;
  std::string Origin;
};
// Route table with its associations and routes nested inside, so one answer holds the whole table.
struct RouteTable {
  std::string RouteTableId;
  std::string VpcId;
  std::string OwnerId;
  std::vector<RouteTableAssociation> Associations;
  std::vector<Route> Routes;
  std::vector<Tag> Tags;
};
// Filters and NextToken are both on the input, so repeated calls that copy the output's NextToken
// in here can walk every page.
struct DescribeRouteTablesInput {
  std::vector<Filter> Filters;
  std::string NextToken;
};
struct DescribeRouteTablesOutput {
  std::vector<RouteTable> RouteTables;
  std::string NextToken;
};

// A gateway can list several attachments. Each one pairs a VPC with the attachment's state string.
struct InternetGatewayAttachment {
  std::string State;
  std::string VpcId;
};
struct InternetGateway {
  std::string InternetGatewayId;
  std::vector<InternetGatewayAttachment> Attachments;
  std::string OwnerId;
  std::vector<Tag> Tags;
};
struct DescribeInternetGatewaysOutput {
  std::vector<InternetGateway> InternetGateways;
  std::string NextToken;
};

// One address of a NAT gateway. AllocationId and PublicIp belong to its public address, if it has
// one.
struct NatGatewayAddress {
  std::string AllocationId;
  std::string NetworkInterfaceId;
  std::string PrivateIp;
  std::string PublicIp;
};
struct NatGateway {
  std::string NatGatewayId;
  std::string SubnetId;
  std::string VpcId;
  std::string State;
  // Kept as the service's string, like State, rather than as an enum.
  std::string ConnectivityType;
  std::vector<NatGatewayAddress> NatGatewayAddresses;
  std::vector<Tag> Tags;
};
struct DescribeNatGatewaysOutput {
  std::vector<NatGateway> NatGateways;
  std::string NextToken;
};

// Only the group's identity and tags are modelled here. Rule sets are not part of the record.
struct SecurityGroup {
  std::string GroupId;
  std::string GroupName;
  std::string Description;
  std::string VpcId;
  std::string OwnerId;
  std::vector<Tag> Tags;
};
struct DescribeSecurityGroupsOutput {
  std::vector<SecurityGroup> SecurityGroups;
  std::string NextToken;
};

struct Image {
  std::string ImageId;
  std::string Name;
  // The timestamp stays as the service's text, so any ordering by date relies on comparing
  // strings.
  std::string CreationDate;
  std::string State;
  std::string OwnerId;
  std::string Architecture;
  std::string Description;
  std::string ImageLocation;
  std::string ImageType;
  // Defaults to false, so an image whose answer lacks the member reads as private.
  bool Public = false;
  std::string RootDeviceName;
  std::string RootDeviceType;
  std::string VirtualizationType;
  std::vector<Tag> Tags;
};
// Holds IDs and filters but no NextToken, so this request cannot ask for a later page.
struct DescribeImagesInput {
  std::vector<std::string> ImageIds;
  std::vector<Filter> Filters;
};
struct DescribeImagesOutput {
  std::vector<Image> Images;
  std::string NextToken;
};

struct Snapshot {
  std::string SnapshotId;
  std::string VolumeId;
  std::string State;
  std::string StartTime;
  std::string Progress;
  std::string OwnerId;
  // Size in GiB. Zero is the default as well, so a missing value looks the same as a size of zero.
  int VolumeSize = 0;
  std::string Description;
  bool Encrypted = false;
  std::vector<Tag> Tags;
};
struct DescribeSnapshotsInput {
  std::vector<std::string> SnapshotIds;
  std::vector<Filter> Filters;
};
struct DescribeSnapshotsOutput {
  std::vector<Snapshot> Snapshots;
  std::string NextToken;
};

struct KeyPairInfo {
  std::string KeyPairId;
  std::string KeyName;
  std::string KeyFingerprint;
  std::string KeyType;
  std::vector<Tag> Tags;
};
// Unlike the other answers, this one has no NextToken, because key pairs come back in one answer.
struct DescribeKeyPairsOutput {
  std::vector<KeyPairInfo> KeyPairs;
};

// One tag together with the resource it sits on, as DescribeTags lists it. This is unlike Tag,
// which has no resource.
struct TagDescription {
  std::string Key;
  std::string ResourceId;
  std::string ResourceType;
  std::string Value;
};
// Carries a token like DescribeRouteTablesInput, so tag listings can be paged by passing NextToken
// back.
struct DescribeTagsInput {
  std::vector<Filter> Filters;
  std::string NextToken;
};
struct DescribeTagsOutput {
  std::vector<TagDescription> Tags;
  std::string NextToken;
};

struct GroupIdentifier {
  std::string GroupId;
  std::string GroupName;
};
struct InstanceNetworkInterface {
  std::string NetworkInterfaceId;
  std::string SubnetId;
  std::string VpcId;
  std::string PrivateIpAddress;
  std::string Status;
  // Zero is both the default and the primary interface's index, so an unset value cannot be told
  // apart from the primary interface.
  int DeviceIndex = 0;
  std::vector<GroupIdentifier> Groups;
};
struct Instance {
  std::string InstanceId;
  std::string ImageId;
  std::string InstanceType;
  std::string State;
  std::string SubnetId;
  std::string VpcId;
  std::string PrivateIpAddress;
  std::vector<InstanceNetworkInterface> NetworkInterfaces;
  std::vector<GroupIdentifier> SecurityGroups;
  std::vector<Tag> Tags;
};
// Instances come grouped under reservations, so callers walk two levels to reach every instance.
struct Reservation {
  std::string ReservationId;
  std::string OwnerId;
  std::vector<Instance> Instances;
};
struct DescribeInstancesOutput {
  std::vector<Reservation> Reservations;
  std::string NextToken;
};

// Answers that carry nothing but the request ID.
struct ModifyNetworkInterfaceAttributeOutput {};

// The overloads are picked by argument type. List overloads exist only for route tables and
// images; other lists go through their Output overload.
base::Json ToJson(const Vpc& v);
base::Json ToJson(const DescribeVpcsOutput& o);
base::Json ToJson(const DhcpOptions& d);
base::Json ToJson(const DescribeDhcpOptionsOutput& o);
base::Json ToJson(const RouteTable& r);
base::Json ToJson(const std::vector<RouteTable>& r);
base::Json ToJson(const DescribeRouteTablesOutput& o);
base::Json ToJson(const DescribeInternetGatewaysOutput& o);
base::Json ToJson(const DescribeNatGatewaysOutput& o);
base::Json ToJson(const DescribeSecurityGroupsOutput& o);
base::Json ToJson(const Image& i);
base::Json ToJson(const std::vector<Image>& i);
base::Json ToJson(const DescribeImagesOutput& o);
base::Json ToJson(const DescribeSnapshotsOutput& o);
base::Json ToJson(const DescribeKeyPairsOutput& o);
base::Json ToJson(const DescribeTagsOutput& o);
base::Json ToJson(const DescribeInstancesOutput& o);
base::Json ToJson(const ModifyNetworkInterfaceAttributeOutput& o);

// Each ID-list lookup takes the call's context and client and returns a base::Result. None of them
// takes filters or a page token.
base::Result<DescribeVpcsOutput> DescribeVpcs(const base::Context& ctx, const EC2Client& c,
                                              const std::vector<std::string>& vpcIds);
base::Result<DescribeDhcpOptionsOutput> DescribeDhcpOptions(const base::Context& ctx, const EC2Client& c,
                                                            const std::vector<std::string>& dhcpOptionsIds);
// Takes the whole input struct, so the filters and the token travel together.
base::Result<DescribeRouteTablesOutput> DescribeRouteTables(const base::Context& ctx, const EC2Client& c,
                                                            const DescribeRouteTablesInput& in);
base::Result<DescribeInternetGatewaysOutput> DescribeInternetGateways(const base::Context& ctx, const EC2Client& c,
                                                                      const std::vector<std::string>& ids);
base::Result<DescribeNatGatewaysOutput> DescribeNatGateways(const base::Context& ctx, const EC2Client& c,
                                                            const std::vector<std::string>& ids);
base::Result<DescribeSecurityGroupsOutput> DescribeSecurityGroups(const base::Context& ctx, const EC2Client& c,
                                                                  const std::vector<std::string>& groupIds);
// Images and snapshots accept both IDs and filters in one request.
base::Result<DescribeImagesOutput> DescribeImages(const base::Context& ctx, const EC2Client& c,
                                                  const DescribeImagesInput& in);
base::Result<DescribeSnapshotsOutput> DescribeSnapshots(const base::Context& ctx, const EC2Client& c,
                                                        const DescribeSnapshotsInput& in);
base::Result<DescribeKeyPairsOutput> DescribeKeyPairs(const base::Context& ctx, const EC2Client& c,
                                                      const std::vector<std::string>& keyNames);
base::Result<DescribeTagsOutput> DescribeTags(const base::Context& ctx, const EC2Client& c,
                                              const DescribeTagsInput& in);
base::Result<DescribeInstancesOutput> DescribeInstances(const base::Context& ctx, const EC2Client& c,
                                                        const std::vector<std::string>& instanceIds);
// Returns only a base::Error, since the answer carries nothing to hand back. The same holds for
// DeleteTags.
base::Error CreateTags(const base::Context& ctx, const EC2Client& c, const std::vector<std::string>& resources,
                       const std::vector<Tag>& tags);
base::Error DeleteTags(const base::Context& ctx, const EC2Client& c, const std::vector<std::string>& resources,
                       const std::vector<Tag>& tags);
// The groups list is sent as the interface's security groups. EC2 treats that attribute as the
// full set, so pass every group the interface should keep.
base::Result<ModifyNetworkInterfaceAttributeOutput> ModifyNetworkInterfaceAttribute(
    const base::Context& ctx, const EC2Client& c, const std::string& networkInterfaceId,
    const std::vector<std::string>& groups);

}  // namespace aws::model
