#!/usr/bin/env bash
# Runs moto_server on 127.0.0.1 the way the tests do, for use by hand:
#   test/peers/moto/run_moto.sh [port]
# prints the endpoint to export as AWS_ENDPOINT_URL and stops on Ctrl-C.
set -euo pipefail
port="${1:-$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')}"
export MOTO_IAM_LOAD_MANAGED_POLICIES=true
echo "AWS_ENDPOINT_URL=http://127.0.0.1:${port}"
exec moto_server -H 127.0.0.1 -p "${port}"
