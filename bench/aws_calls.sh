#!/usr/bin/env bash
# The same 200 read calls (STS GetCallerIdentity, EC2 DescribeSubnets, EKS
# DescribeCluster in turn) against a local moto_server, through quintor's AWS
# layer and through boto3 in one Python process; prints both times and the
# ratio quintor/boto3 (below 1 means quintor's layer is faster).
#   bench/aws_calls.sh [build-dir]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
calls=200
ninja -C "$build" aws_bench >/dev/null

port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
MOTO_IAM_LOAD_MANAGED_POLICIES=true moto_server -H 127.0.0.1 -p "$port" >/dev/null 2>&1 &
moto_pid=$!
trap 'kill "$moto_pid" 2>/dev/null; wait "$moto_pid" 2>/dev/null || true' EXIT
endpoint="http://127.0.0.1:$port"
for _ in $(seq 300); do
  curl -s -o /dev/null "$endpoint/moto-api/data.json" && break
  sleep 0.1
done

seed="$(python3 "$root/test/aws/seed.py" "$endpoint")"
vpc="$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["vpc"])' "$seed")"
cluster="$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["cluster"])' "$seed")"

export AWS_ENDPOINT_URL="$endpoint" AWS_REGION=us-east-1 AWS_DEFAULT_REGION=us-east-1 AWS_ACCESS_KEY_ID=testing AWS_SECRET_ACCESS_KEY=testing
export AWS_EC2_METADATA_DISABLED=true AWS_CONFIG_FILE=/dev/null AWS_SHARED_CREDENTIALS_FILE=/dev/null

ours="$("$build/test/aws/aws_bench" "$calls" "$vpc" "$cluster")"
theirs="$(python3 - "$calls" "$vpc" "$cluster" <<'PY'
import sys, time, boto3
calls, vpc, cluster = int(sys.argv[1]), sys.argv[2], sys.argv[3]
s = boto3.session.Session()
sts, ec2, eks = s.client("sts"), s.client("ec2"), s.client("eks")
start = time.monotonic()
for i in range(calls):
    if i % 3 == 0:
        sts.get_caller_identity()
    elif i % 3 == 1:
        ec2.describe_subnets(Filters=[{"Name": "vpc-id", "Values": [vpc]}])
    else:
        eks.describe_cluster(name=cluster)
print(f"{time.monotonic() - start:.3f}")
PY
)"
ratio="$(python3 -c "print(f'{float(\"$ours\") / float(\"$theirs\"):.2f}')")"
echo "calls=$calls quintor=${ours}s boto3=${theirs}s ratio=$ratio"
