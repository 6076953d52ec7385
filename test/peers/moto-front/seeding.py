"""Seeding helpers for the AWS test peer (moto behind its front): the objects
moto only builds when asked in a particular way.

    import sys; sys.path.insert(0, "<repo>/test/peers/moto-front")
    import seeding
    s = seeding.Seeder("http://127.0.0.1:PORT")
    vpc = s.vpc_with_dhcp("10.0.0.0/16")
    s.create_cluster("c1", vpc_id=vpc, subnet_ids=[...], security_group_ids=[...],
                     cluster_security_group_id=sg)
    s.nodegroup_with_instances("c1", "ng1", subnet_id, instances=2)
"""
import json
import urllib.request

import boto3
from botocore.auth import SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials

KEY, SECRET = "testing", "testing"


class Seeder:
    def __init__(self, endpoint, region="us-east-1"):
        self.endpoint = endpoint.rstrip("/")
        self.region = region
        kw = dict(endpoint_url=self.endpoint, region_name=region, aws_access_key_id=KEY, aws_secret_access_key=SECRET)
        self.ec2 = boto3.client("ec2", **kw)
        self.eks = boto3.client("eks", **kw)
        self.iam = boto3.client("iam", **kw)
        self.asg = boto3.client("autoscaling", **kw)
        self.sts = boto3.client("sts", **kw)

    # ----- raw signed calls, for members the service models do not allow -----
    def raw(self, service, method, path, body=None):
        data = json.dumps(body).encode() if body is not None else None
        req = AWSRequest(method=method, url=self.endpoint + path, data=data,
                         headers={"Content-Type": "application/json"} if data else {})
        SigV4Auth(Credentials(KEY, SECRET), service, self.region).add_auth(req)
        r = urllib.request.Request(self.endpoint + path, data=data, method=method, headers=dict(req.headers))
        with urllib.request.urlopen(r) as resp:
            text = resp.read()
        return json.loads(text) if text else {}

    def control(self, path, body=None):
        data = json.dumps(body or {}).encode()
        r = urllib.request.Request(self.endpoint + path, data=data, method="POST",
                                   headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(r) as resp:
            return json.loads(resp.read() or b"{}")

    # ----- network -----
    def vpc_with_dhcp(self, cidr):
        """A VPC whose DHCP options set can be described (moto's "default" cannot)."""
        vpc = self.ec2.create_vpc(CidrBlock=cidr)["Vpc"]["VpcId"]
        dhcp = self.ec2.create_dhcp_options(
            DhcpConfigurations=[{"Key": "domain-name", "Values": ["ec2.internal"]},
                                {"Key": "domain-name-servers", "Values": ["AmazonProvidedDNS"]}]
        )["DhcpOptions"]["DhcpOptionsId"]
        self.ec2.associate_dhcp_options(DhcpOptionsId=dhcp, VpcId=vpc)
        return vpc

    def subnet(self, vpc, cidr, az="us-east-1a", public_ip=False):
        sid = self.ec2.create_subnet(VpcId=vpc, CidrBlock=cidr, AvailabilityZone=az)["Subnet"]["SubnetId"]
        if public_ip:
            self.ec2.modify_subnet_attribute(SubnetId=sid, MapPublicIpOnLaunch={"Value": True})
        return sid

    def route_table(self, vpc, subnet_ids=(), igw=None, nat=None, gateway_id=None):
        rt = self.ec2.create_route_table(VpcId=vpc)["RouteTable"]["RouteTableId"]
        for s in subnet_ids:
            self.ec2.associate_route_table(RouteTableId=rt, SubnetId=s)
        if igw:
            self.ec2.create_route(RouteTableId=rt, DestinationCidrBlock="0.0.0.0/0", GatewayId=igw)
        if nat:
            self.ec2.create_route(RouteTableId=rt, DestinationCidrBlock="10.99.0.0/16", NatGatewayId=nat)
        if gateway_id:
            self.ec2.create_route(RouteTableId=rt, DestinationCidrBlock="10.98.0.0/16", GatewayId=gateway_id)
        return rt

    def igw(self, vpc):
        g = self.ec2.create_internet_gateway()["InternetGateway"]["InternetGatewayId"]
        self.ec2.attach_internet_gateway(InternetGatewayId=g, VpcId=vpc)
        return g

    def nat(self, subnet):
        alloc = self.ec2.allocate_address(Domain="vpc")["AllocationId"]
        return self.ec2.create_nat_gateway(SubnetId=subnet, AllocationId=alloc)["NatGateway"]["NatGatewayId"]

    def security_group(self, vpc, name):
        return self.ec2.create_security_group(GroupName=name, Description=name, VpcId=vpc)["GroupId"]

    # ----- EKS -----
    def create_cluster(self, name, vpc_id=None, subnet_ids=(), security_group_ids=(),
                       cluster_security_group_id=None, role_arn="arn:aws:iam::123456789012:role/eks"):
        """A raw JSON CreateCluster: moto keeps the VPC configuration as sent, so
        vpcId and clusterSecurityGroupId can be given here."""
        cfg = {"subnetIds": list(subnet_ids), "securityGroupIds": list(security_group_ids)}
        if vpc_id:
            cfg["vpcId"] = vpc_id
        if cluster_security_group_id:
            cfg["clusterSecurityGroupId"] = cluster_security_group_id
        return self.raw("eks", "POST", "/clusters",
                        {"name": name, "roleArn": role_arn, "resourcesVpcConfig": cfg})["cluster"]

    def nodegroup(self, cluster, name, subnet_ids, node_role="arn:aws:iam::123456789012:role/node"):
        return self.eks.create_nodegroup(clusterName=cluster, nodegroupName=name, subnets=list(subnet_ids),
                                         nodeRole=node_role)["nodegroup"]

    def asg_with_instances(self, name, subnet_id, instances):
        """An Auto Scaling group of that exact name with running instances; its
        launch template has no security groups, so the interfaces keep only
        what is set on them later."""
        lt_name = "lt-" + name
        try:
            self.ec2.create_launch_template(LaunchTemplateName=lt_name,
                                            LaunchTemplateData={"ImageId": "ami-12c6146b", "InstanceType": "t3.micro"})
        except self.ec2.exceptions.ClientError:
            pass
        self.asg.create_auto_scaling_group(AutoScalingGroupName=name, MinSize=instances, MaxSize=instances,
                                           DesiredCapacity=instances, VPCZoneIdentifier=subnet_id,
                                           LaunchTemplate={"LaunchTemplateName": lt_name, "Version": "$Latest"})
        g = self.asg.describe_auto_scaling_groups(AutoScalingGroupNames=[name])["AutoScalingGroups"][0]
        return [i["InstanceId"] for i in g["Instances"]]

    def nodegroup_with_instances(self, cluster, name, subnet_id, instances, node_role=None):
        """A node group whose reported Auto Scaling group exists with instances."""
        kw = {"node_role": node_role} if node_role else {}
        ng = self.nodegroup(cluster, name, [subnet_id], **kw)
        asg_name = ng["resources"]["autoScalingGroups"][0]["name"]
        return asg_name, self.asg_with_instances(asg_name, subnet_id, instances)

    # ----- front controls -----
    def fault(self, **rule):
        return self.control("/moto-front/faults", rule)

    def page_sizes(self, **sizes):
        return self.control("/moto-front/page-sizes", sizes)

    def cluster_override(self, name, fields):
        return self.control("/moto-front/eks/cluster-overrides", {"name": name, "fields": fields})

    def nodegroup_override(self, cluster, nodegroup, fields):
        return self.control("/moto-front/eks/nodegroup-overrides",
                            {"cluster": cluster, "nodegroup": nodegroup, "fields": fields})
