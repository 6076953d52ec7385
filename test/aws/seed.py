#!/usr/bin/env python3
"""Seeds a running moto_server for the AWS layer's tests and benchmark:
a VPC with seven subnets, an EKS cluster on it, and an IAM user with an
access key and full rights (for the signature-checking mode).

Usage: seed.py ENDPOINT  -> prints the created IDs and keys as JSON."""
import json
import sys

import boto3

endpoint = sys.argv[1]
kw = dict(endpoint_url=endpoint, region_name="us-east-1", aws_access_key_id="testing", aws_secret_access_key="testing")
ec2 = boto3.client("ec2", **kw)
eks = boto3.client("eks", **kw)
iam = boto3.client("iam", **kw)

vpc = ec2.create_vpc(CidrBlock="10.0.0.0/16")["Vpc"]["VpcId"]
subnets = []
for i in range(7):
    s = ec2.create_subnet(VpcId=vpc, CidrBlock=f"10.0.{i}.0/24", AvailabilityZone="us-east-1a")["Subnet"]
    subnets.append(s["SubnetId"])
ec2.create_tags(Resources=[subnets[0]], Tags=[{"Key": "Name", "Value": "first"}])
sg = ec2.create_security_group(GroupName="cluster", Description="cluster", VpcId=vpc)["GroupId"]
eks.create_cluster(
    name="test-cluster",
    roleArn="arn:aws:iam::123456789012:role/eks",
    resourcesVpcConfig={"subnetIds": subnets[:2], "securityGroupIds": [sg]},
)
iam.create_user(UserName="tester")
iam.attach_user_policy(UserName="tester", PolicyArn="arn:aws:iam::aws:policy/AdministratorAccess")
key = iam.create_access_key(UserName="tester")["AccessKey"]
json.dump(
    {
        "vpc": vpc,
        "subnets": subnets,
        "security_group": sg,
        "cluster": "test-cluster",
        "access_key_id": key["AccessKeyId"],
        "secret_access_key": key["SecretAccessKey"],
    },
    sys.stdout,
)
