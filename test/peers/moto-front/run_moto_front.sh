#!/usr/bin/env bash
# Runs the AWS test peer (moto behind its front) on 127.0.0.1 the way the
# tests do, for use by hand:
#   test/peers/moto-front/run_moto_front.sh [port]
# prints the endpoint to export as AWS_ENDPOINT_URL and stops on Ctrl-C.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
port="${1:-$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')}"
export MOTO_IAM_LOAD_MANAGED_POLICIES=true
echo "AWS_ENDPOINT_URL=http://127.0.0.1:${port}"
exec python3 "${here}/moto_front.py" -H 127.0.0.1 -p "${port}"
