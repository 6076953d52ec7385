#!/usr/bin/env python3
"""Seeds the AWS test peer for the operations' tests and prints what it made
as JSON.

Usage: seed_ops.py ENDPOINT"""
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers", "moto-front"))
import seeding  # noqa: E402

s = seeding.Seeder(sys.argv[1])
ec2, iam = s.ec2, s.iam
out = {}

# --- network: one subnet per classification case ---
vpc = s.vpc_with_dhcp("10.0.0.0/16")
igw = s.igw(vpc)
sub = {
    "pubOK": s.subnet(vpc, "10.0.1.0/24", "us-east-1a", public_ip=True),
    "pubWarn": s.subnet(vpc, "10.0.2.0/24", "us-east-1b"),
    "nat": s.subnet(vpc, "10.0.3.0/24", "us-east-1c"),
    "main": s.subnet(vpc, "10.0.4.0/24", "us-east-1a"),
    "both": s.subnet(vpc, "10.0.5.0/24", "us-east-1b", public_ip=True),
}
nat = s.nat(sub["pubOK"])
s.route_table(vpc, [sub["pubOK"]], igw=igw)
s.route_table(vpc, [sub["pubWarn"]], igw=igw)
rt_nat = s.route_table(vpc, [sub["nat"]], nat=nat)
# The same NAT gateway reached by a second route of the same table.
ec2.create_route(RouteTableId=rt_nat, DestinationCidrBlock="10.97.0.0/16", NatGatewayId=nat)
s.route_table(vpc, [sub["both"]], igw=igw, nat=nat)
main_rt = ec2.describe_route_tables(Filters=[{"Name": "vpc-id", "Values": [vpc]},
                                             {"Name": "association.main", "Values": ["true"]}])["RouteTables"][0]
ec2.create_route(RouteTableId=main_rt["RouteTableId"], DestinationCidrBlock="0.0.0.0/0", NatGatewayId=nat)
sg_a = s.security_group(vpc, "additional")
csg = s.security_group(vpc, "cluster")
s.create_cluster("net", vpc_id=vpc, subnet_ids=list(sub.values()), security_group_ids=[sg_a],
                 cluster_security_group_id=csg)
s.create_cluster("nocsg", vpc_id=vpc, subnet_ids=[sub["pubOK"]], security_group_ids=[sg_a])
out.update(vpc=vpc, igw=igw, nat=nat, subnets=sub, sg_a=sg_a, csg=csg, main_rt=main_rt["RouteTableId"])

# --- node groups ---
trust = json.dumps({"Version": "2012-10-17", "Statement": [
    {"Effect": "Allow", "Principal": {"Service": "ec2.amazonaws.com"}, "Action": "sts:AssumeRole"}]})
role = iam.create_role(RoleName="node-role", AssumeRolePolicyDocument=trust)["Role"]["Arn"]
iam.attach_role_policy(RoleName="node-role", PolicyArn="arn:aws:iam::aws:policy/service-role/AmazonEBSCSIDriverPolicy")
iam.attach_role_policy(RoleName="node-role", PolicyArn="arn:aws:iam::aws:policy/AmazonEKSWorkerNodePolicy")
s.create_cluster("ng", vpc_id=vpc, subnet_ids=[sub["pubOK"]])
s.nodegroup("ng", "ng-a", [sub["pubOK"]], node_role=role)
s.nodegroup("ng", "ng-b", [sub["pubOK"]], node_role=role)
s.create_cluster("ngpath", vpc_id=vpc, subnet_ids=[sub["pubOK"]])
s.nodegroup("ngpath", "pathed", [sub["pubOK"]], node_role="arn:aws:iam::123456789012:role/team/node-role")
s.create_cluster("empty", vpc_id=vpc, subnet_ids=[sub["pubOK"]])
out["node_role"] = role

# --- node-group instances: two groups of two, and none ---
s.create_cluster("inst", vpc_id=vpc, subnet_ids=[sub["pubOK"]])
first_asg, first_ids = s.nodegroup_with_instances("inst", "two", sub["pubOK"], 2, node_role=role)
second_ids = s.asg_with_instances("second-asg", sub["pubOK"], 2)
s.nodegroup_override("inst", "two", {"resources": {"autoScalingGroups": [{"name": first_asg}, {"name": "second-asg"}]}})
s.nodegroup("inst", "none", [sub["pubOK"]], node_role=role)
s.nodegroup_override("inst", "none", {"resources": {"autoScalingGroups": []}})
out.update(instance_ids=first_ids + second_ids)
eni = ec2.describe_instances(InstanceIds=first_ids[:1])["Reservations"][0]["Instances"][0]["NetworkInterfaces"][0]
out["eni"] = eni["NetworkInterfaceId"]

# --- Tarvo IAM: everything for "tv", only the worker role for "wk" ---
for kind in ("controller", "worker"):
    name = f"tv-zemra-{kind}"
    iam.create_role(RoleName=name, AssumeRolePolicyDocument=trust)
    iam.create_instance_profile(InstanceProfileName=name)
    iam.add_role_to_instance_profile(InstanceProfileName=name, RoleName=name)
iam.create_role(RoleName="wk-zemra-worker", AssumeRolePolicyDocument=trust)

# --- access entries ---
s.create_cluster("ae", vpc_id=vpc, subnet_ids=[sub["pubOK"]])

# --- images, snapshots, key pair ---
inst = ec2.run_instances(ImageId="ami-12c6146b", MinCount=1, MaxCount=1)["Instances"][0]["InstanceId"]
images = {}
for name in ("Orvane-Management-Server-1.0", "Orvane-Management-Server-2.0", "tarvo-controller-1.0",
             "x-controller-tarvo-2.0", "tarvo-controller-draft"):
    images[name] = ec2.create_image(InstanceId=inst, Name=name)["ImageId"]
out["images"] = images
vol = ec2.create_volume(AvailabilityZone="us-east-1a", Size=8)["VolumeId"]
out["ubuntu_snapshot"] = ec2.create_snapshot(VolumeId=vol)["SnapshotId"]
out["k8s_snapshot"] = ec2.create_snapshot(VolumeId=vol)["SnapshotId"]
kp = ec2.create_key_pair(KeyName="ops-key")
out["key_pair_id"] = kp["KeyPairId"]

# --- tags ---
ec2.create_tags(Resources=[sg_a], Tags=[{"Key": "kubernetes.io/cluster/net/component", "Value": "security-group"}])

json.dump(out, sys.stdout)
