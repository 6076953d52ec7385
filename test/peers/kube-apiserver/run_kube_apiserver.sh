#!/usr/bin/env bash
# Runs the Kubernetes API test server by hand, the way the tests do:
#   test/peers/kube-apiserver/run_kube_apiserver.sh [token]
# makes a test CA and server certificate in a temporary directory, writes a
# kubeconfig there for the given bearer token (default "dev-token"), prints
# how to use it and stops on Ctrl-C.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
token="${1:-dev-token}"
dir="$(mktemp -d "${TMPDIR:-/tmp}/kube-apiserver-XXXXXX")"
trap 'rm -rf "$dir"' EXIT
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$dir/ca.key" \
  -out "$dir/ca.pem" -days 2 -subj /CN=quintor-test-ca 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$dir/server.key" \
  -out "$dir/server.csr" -subj /CN=kube-apiserver 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1,DNS:localhost,DNS:kubernetes\nextendedKeyUsage=serverAuth\n' > "$dir/server.ext"
openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" -CAcreateserial \
  -out "$dir/server.pem" -days 2 -extfile "$dir/server.ext" 2>/dev/null
python3 "$here/kube_apiserver.py" --cert "$dir/server.pem" --key "$dir/server.key" --client-ca "$dir/ca.pem" \
  --token "$token=admin" --port-file "$dir/port" &
pid=$!
while [ ! -s "$dir/port" ]; do sleep 0.1; done
port="$(cat "$dir/port")"
cat > "$dir/kubeconfig" <<KC
apiVersion: v1
kind: Config
clusters:
- name: test
  cluster:
    server: https://127.0.0.1:$port
    certificate-authority: $dir/ca.pem
users:
- name: admin
  user:
    token: $token
contexts:
- name: arn:aws:eks:us-east-1:111122223333:cluster/demo
  context: {cluster: test, user: admin}
current-context: arn:aws:eks:us-east-1:111122223333:cluster/demo
KC
echo "KUBECONFIG=$dir/kubeconfig"
echo "seed: curl --cacert $dir/ca.pem https://127.0.0.1:$port/_test/seed -d '{\"kind\":\"DaemonSet\",\"metadata\":{\"name\":\"aws-node\",\"namespace\":\"kube-system\"}}'"
wait "$pid"
