#!/usr/bin/env python3
"""Signs one request with botocore's own SigV4 signer and prints what it
signed, so the tests can compare the layer's signer with it.

Reads a JSON object from standard input: method, url, headers ([[name, value]]),
body, access_key, secret_key, token, service, region, time ("YYYYmmddTHHMMSSZ"),
presign (bool). Prints canonical_request, string_to_sign, signature, and
url and authorization as botocore left them."""
import datetime
import json
import sys
from urllib.parse import parse_qsl, urlencode, urlsplit, urlunsplit, quote

import botocore.auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials

spec = json.load(sys.stdin)
now = datetime.datetime.strptime(spec["time"], "%Y%m%dT%H%M%SZ")
botocore.auth.get_current_datetime = lambda *a, **k: now

captured = {}


def capture(cls):
    class Capturing(cls):
        def canonical_request(self, request):
            cr = super().canonical_request(request)
            captured["canonical_request"] = cr
            return cr

        def string_to_sign(self, request, canonical_request):
            sts = super().string_to_sign(request, canonical_request)
            captured["string_to_sign"] = sts
            return sts

        def signature(self, string_to_sign, request):
            sig = super().signature(string_to_sign, request)
            captured["signature"] = sig
            return sig

    return Capturing


creds = Credentials(spec["access_key"], spec["secret_key"], spec.get("token") or None)
url = spec["url"]
if spec.get("presign"):
    # botocore takes the expiry as an argument, not from the query.
    parts = urlsplit(url)
    pairs = parse_qsl(parts.query, keep_blank_values=True)
    expires = 900
    kept = []
    for k, v in pairs:
        if k == "X-Amz-Expires":
            expires = int(v)
        else:
            kept.append((k, v))
    url = urlunsplit((parts.scheme, parts.netloc, parts.path, urlencode(kept, quote_via=quote, safe="-_.~"), parts.fragment))
    signer = capture(botocore.auth.SigV4QueryAuth)(creds, spec["service"], spec["region"], expires=expires)
else:
    signer = capture(botocore.auth.SigV4Auth)(creds, spec["service"], spec["region"])

req = AWSRequest(method=spec["method"], url=url, headers=dict(spec.get("headers", [])), data=spec.get("body", "").encode())
signer.add_auth(req)
captured["url"] = req.url
captured["authorization"] = req.headers.get("Authorization", "")
json.dump(captured, sys.stdout)
