#!/usr/bin/env python3
"""The AWS test peer: moto's own application, run in this process, behind a
front that answers what moto 5.2.1 lacks and lets a test shape the answers.

    moto_front.py [-H 127.0.0.1] [-p PORT]

What the front adds before moto:
  * EKS access entries and associated access policies (List/Create/Describe/
    DeleteAccessEntry, ListAssociatedAccessPolicies, Associate/
    DisassociateAccessPolicy) on EKS's own paths, with URL-encoded principal
    and policy ARNs, maxResults/nextToken paging and EKS's error shapes.
  * Paging that moto never does (DescribeRouteTables, DescribeTags, ...): a
    configured page size cuts moto's full answer into pages with a token.
  * Injected faults: an error answer or a delay for a chosen operation, with
    optional parameter matches and a use count.
  * Overrides merged into DescribeCluster and DescribeNodegroup answers
    (status, endpoint, certificate, issuer, health, accessConfig, resources).
  * A log of the requests received, for tests that count calls.

Control paths (JSON bodies; every one answers JSON):
  GET  /moto-front/health
  POST /moto-front/reset                 front state only (moto's own reset also clears it)
  POST /moto-front/faults                {"service","operation","match":{..},"status","code",
                                          "message","times","delay"}
  POST /moto-front/faults/clear
  POST /moto-front/page-sizes            {"DescribeRouteTables": 1, "DescribeTags": {"size": 1, "pad": 2}, ...}
                                          (pad: that many empty pages first; 0 turns paging off)
  POST /moto-front/page-sizes/clear
  POST /moto-front/eks/cluster-overrides {"name": C, "fields": {...}}
  POST /moto-front/eks/nodegroup-overrides {"cluster": C, "nodegroup": N, "fields": {...}}
  GET  /moto-front/requests              [{"service","operation","region","method","path","params"}]
  POST /moto-front/requests/clear
Everything else goes to moto unchanged (/moto-api/... included).
"""
import argparse
import copy
import io
import json
import os
import re
import signal
import sys
import threading
import time
import uuid
import xml.etree.ElementTree as ET
from urllib.parse import parse_qsl, unquote, urlencode, urlsplit

os.environ.setdefault("MOTO_IAM_LOAD_MANAGED_POLICIES", "true")

from werkzeug.serving import run_simple  # noqa: E402

from moto.moto_server.werkzeug_app import DomainDispatcherApplication, create_backend_app  # noqa: E402

ACCESS_POLICY_PREFIX = "arn:aws:eks::aws:cluster-access-policy/"
KNOWN_ACCESS_POLICIES = {
    "AmazonEKSAdminPolicy",
    "AmazonEKSAdminViewPolicy",
    "AmazonEKSClusterAdminPolicy",
    "AmazonEKSEditPolicy",
    "AmazonEKSViewPolicy",
}

# Item list of each query operation that the front can page.
PAGED_SETS = {
    "DescribeRouteTables": "routeTableSet",
    "DescribeTags": "tagSet",
    "DescribeSubnets": "subnetSet",
    "DescribeNatGateways": "natGatewaySet",
    "DescribeInternetGateways": "internetGatewaySet",
    "DescribeSecurityGroups": "securityGroupInfo",
}

EKS_ROUTES = [
    ("GET", r"/clusters", "ListClusters"),
    ("POST", r"/clusters", "CreateCluster"),
    ("GET", r"/clusters/(?P<name>[^/]+)", "DescribeCluster"),
    ("DELETE", r"/clusters/(?P<name>[^/]+)", "DeleteCluster"),
    ("GET", r"/clusters/(?P<name>[^/]+)/node-groups", "ListNodegroups"),
    ("POST", r"/clusters/(?P<name>[^/]+)/node-groups", "CreateNodegroup"),
    ("GET", r"/clusters/(?P<name>[^/]+)/node-groups/(?P<nodegroupName>[^/]+)", "DescribeNodegroup"),
    ("DELETE", r"/clusters/(?P<name>[^/]+)/node-groups/(?P<nodegroupName>[^/]+)", "DeleteNodegroup"),
    ("GET", r"/clusters/(?P<name>[^/]+)/access-entries", "ListAccessEntries"),
    ("POST", r"/clusters/(?P<name>[^/]+)/access-entries", "CreateAccessEntry"),
    ("GET", r"/clusters/(?P<name>[^/]+)/access-entries/(?P<principalArn>[^/]+)", "DescribeAccessEntry"),
    ("DELETE", r"/clusters/(?P<name>[^/]+)/access-entries/(?P<principalArn>[^/]+)", "DeleteAccessEntry"),
    (
        "GET",
        r"/clusters/(?P<name>[^/]+)/access-entries/(?P<principalArn>[^/]+)/access-policies",
        "ListAssociatedAccessPolicies",
    ),
    (
        "POST",
        r"/clusters/(?P<name>[^/]+)/access-entries/(?P<principalArn>[^/]+)/access-policies",
        "AssociateAccessPolicy",
    ),
    (
        "DELETE",
        r"/clusters/(?P<name>[^/]+)/access-entries/(?P<principalArn>[^/]+)/access-policies/(?P<policyArn>[^/]+)",
        "DisassociateAccessPolicy",
    ),
]
ACCESS_ENTRY_OPS = {
    "ListAccessEntries",
    "CreateAccessEntry",
    "DescribeAccessEntry",
    "DeleteAccessEntry",
    "ListAssociatedAccessPolicies",
    "AssociateAccessPolicy",
    "DisassociateAccessPolicy",
}


class ServiceFault(Exception):
    def __init__(self, status, code, message, extra=None):
        super().__init__(message)
        self.status = status
        self.code = code
        self.message = message
        self.extra = extra or {}


def deep_merge(base, over):
    """Objects merge member by member; anything else replaces."""
    if isinstance(base, dict) and isinstance(over, dict):
        out = dict(base)
        for k, v in over.items():
            out[k] = deep_merge(base.get(k), v) if k in base else copy.deepcopy(v)
        return out
    return copy.deepcopy(over)


class Request:
    """One incoming request with what the front needs to route it."""

    def __init__(self, environ):
        self.environ = environ
        self.method = environ["REQUEST_METHOD"]
        length = int(environ.get("CONTENT_LENGTH") or 0)
        self.body = environ["wsgi.input"].read(length) if length else b""
        environ["wsgi.input"] = io.BytesIO(self.body)
        # The raw target keeps %2F inside ARNs apart from path separators.
        raw = environ.get("REQUEST_URI") or environ.get("RAW_URI") or environ.get("PATH_INFO", "/")
        parts = urlsplit(raw)
        self.raw_path = parts.path
        self.path = environ.get("PATH_INFO", "/")
        self.query = dict(parse_qsl(parts.query or environ.get("QUERY_STRING", ""), keep_blank_values=True))
        self.service, self.region, self.access_key = "", "", ""
        auth = environ.get("HTTP_AUTHORIZATION", "")
        m = re.search(r"Credential=([^/]*)/[^/]*/([^/]*)/([^/]*)/aws4_request", auth)
        if m:
            self.access_key, self.region, self.service = m.group(1), m.group(2), m.group(3).lower()
        self.operation, self.path_params, self.params = "", {}, {}
        if self.service == "eks":
            for method, pattern, op in EKS_ROUTES:
                mm = re.fullmatch(pattern, self.raw_path)
                if method == self.method and mm:
                    self.operation = op
                    self.path_params = {k: unquote(v) for k, v in mm.groupdict().items()}
                    break
            self.params = dict(self.query)
            self.params.update(self.path_params)
            if self.body:
                try:
                    body = json.loads(self.body)
                    if isinstance(body, dict):
                        for k, v in body.items():
                            self.params.setdefault(k, v)
                except ValueError:
                    pass
        elif self.service:
            form = dict(parse_qsl(self.body.decode("utf-8", "replace"), keep_blank_values=True))
            form.update(self.query)
            self.params = form
            self.operation = form.get("Action", "")

    def account(self):
        try:
            from moto.iam.models import get_account_id_from

            return get_account_id_from(self.access_key)
        except Exception:  # pragma: no cover - moto internals moved
            from moto.core import DEFAULT_ACCOUNT_ID

            return DEFAULT_ACCOUNT_ID


class Front:
    def __init__(self):
        self.moto = DomainDispatcherApplication(create_backend_app)
        self.lock = threading.Lock()
        self.reset()

    def reset(self):
        with getattr(self, "lock", threading.Lock()):
            self.faults = []
            self.page_sizes = {}
            self.page_pads = {}
            self.cluster_overrides = {}
            self.nodegroup_overrides = {}
            self.requests = []
            # (account, region, cluster) -> {principalArn: {"entry": {...}, "policies": {arn: {...}}}}
            self.access = {}

    # ----- WSGI entry -----
    def __call__(self, environ, start_response):
        path = environ.get("PATH_INFO", "")
        if path.startswith("/moto-front/"):
            return self.control(environ, start_response)
        req = Request(environ)
        if path == "/moto-api/reset":
            self.reset()
            return self.moto(environ, start_response)
        if req.service:
            with self.lock:
                self.requests.append(
                    {
                        "service": req.service,
                        "operation": req.operation,
                        "region": req.region,
                        "method": req.method,
                        "path": req.raw_path,
                        "params": req.params,
                    }
                )
        try:
            self.apply_faults(req)
            if req.service == "eks" and req.operation in ACCESS_ENTRY_OPS:
                status, body = self.access_entries(req)
                return self.json_answer(start_response, status, body)
            if req.service == "eks" and req.operation in ("DescribeCluster", "DescribeNodegroup"):
                return self.eks_with_overrides(req, environ, start_response)
            if req.service not in ("", "eks") and self.page_sizes.get(req.operation):
                return self.paged_query(req, environ, start_response)
        except ServiceFault as f:
            return self.fault_answer(req, start_response, f)
        return self.moto(environ, start_response)

    # ----- control -----
    def control(self, environ, start_response):
        path = environ["PATH_INFO"]
        length = int(environ.get("CONTENT_LENGTH") or 0)
        raw = environ["wsgi.input"].read(length) if length else b""
        try:
            body = json.loads(raw) if raw.strip() else {}
        except ValueError:
            return self.json_answer(start_response, 400, {"error": "body is not JSON"})
        with self.lock:
            if path == "/moto-front/health":
                return self.json_answer(start_response, 200, {"ok": True})
            if path == "/moto-front/requests" and environ["REQUEST_METHOD"] == "GET":
                return self.json_answer(start_response, 200, self.requests)
            if path == "/moto-front/faults/clear":
                self.faults = []
                return self.json_answer(start_response, 200, {})
            if path == "/moto-front/page-sizes/clear":
                self.page_sizes, self.page_pads = {}, {}
                return self.json_answer(start_response, 200, {})
            if path == "/moto-front/requests/clear":
                self.requests = []
                return self.json_answer(start_response, 200, {})
            if path == "/moto-front/faults":
                rules = body if isinstance(body, list) else [body]
                for r in rules:
                    r.setdefault("times", -1)
                    r.setdefault("match", {})
                    self.faults.append(r)
                return self.json_answer(start_response, 200, {"faults": len(self.faults)})
            if path == "/moto-front/page-sizes":
                for k, v in body.items():
                    # {"size": n, "pad": k} puts k empty pages first.
                    size, pad = (int(v.get("size", 0)), int(v.get("pad", 0))) if isinstance(v, dict) else (int(v), 0)
                    if size > 0:
                        self.page_sizes[k] = size
                        self.page_pads[k] = pad
                    else:
                        self.page_sizes.pop(k, None)
                        self.page_pads.pop(k, None)
                return self.json_answer(start_response, 200, self.page_sizes)
            if path == "/moto-front/eks/cluster-overrides":
                name = body["name"]
                self.cluster_overrides[name] = deep_merge(self.cluster_overrides.get(name, {}), body["fields"])
                return self.json_answer(start_response, 200, {})
            if path == "/moto-front/eks/nodegroup-overrides":
                key = (body["cluster"], body["nodegroup"])
                self.nodegroup_overrides[key] = deep_merge(self.nodegroup_overrides.get(key, {}), body["fields"])
                return self.json_answer(start_response, 200, {})
        if path == "/moto-front/reset":
            self.reset()
            return self.json_answer(start_response, 200, {})
        return self.json_answer(start_response, 404, {"error": "unknown control path " + path})

    # ----- faults -----
    def apply_faults(self, req):
        delay, fault = 0.0, None
        with self.lock:
            for r in self.faults:
                if r["times"] == 0:
                    continue
                if r.get("service") and r["service"].lower() != req.service:
                    continue
                if r.get("operation") and r["operation"] != req.operation:
                    continue
                if any(str(req.params.get(k)) != str(v) for k, v in r["match"].items()):
                    continue
                if r["times"] > 0:
                    r["times"] -= 1
                delay = max(delay, float(r.get("delay", 0)))
                if r.get("code"):
                    fault = r
                    break
        if delay:
            time.sleep(delay)
        if fault:
            raise ServiceFault(int(fault.get("status", 400)), fault["code"], fault.get("message", fault["code"]))

    def fault_answer(self, req, start_response, f):
        rid = str(uuid.uuid4())
        if req.service == "eks":
            body = {"message": f.message}
            body.update(f.extra)
            data = json.dumps(body).encode()
            start_response(
                f"{f.status} {'Error'}",
                [
                    ("Content-Type", "application/json"),
                    ("X-Amzn-ErrorType", f.code),
                    ("x-amzn-RequestId", rid),
                    ("Content-Length", str(len(data))),
                ],
            )
            return [data]
        if req.service == "ec2":
            xml = (
                f"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Response><Errors><Error><Code>{esc(f.code)}</Code>"
                f"<Message>{esc(f.message)}</Message></Error></Errors><RequestID>{rid}</RequestID></Response>"
            )
        else:
            xml = (
                f"<ErrorResponse><Error><Type>Sender</Type><Code>{esc(f.code)}</Code>"
                f"<Message>{esc(f.message)}</Message></Error><RequestId>{rid}</RequestId></ErrorResponse>"
            )
        data = xml.encode()
        start_response(f"{f.status} Error", [("Content-Type", "text/xml"), ("Content-Length", str(len(data)))])
        return [data]

    @staticmethod
    def json_answer(start_response, status, body):
        data = json.dumps(body, default=str).encode()
        start_response(
            f"{status} {'OK' if status < 300 else 'Error'}",
            [("Content-Type", "application/json"), ("Content-Length", str(len(data)))],
        )
        return [data]

    # ----- moto calls from inside the front -----
    def inner(self, environ, body=None, query=None):
        """Runs the request on moto and returns (status, headers, body)."""
        env = dict(environ)
        if body is not None:
            env["wsgi.input"] = io.BytesIO(body)
            env["CONTENT_LENGTH"] = str(len(body))
        else:
            env["wsgi.input"] = io.BytesIO(b"")
        if query is not None:
            env["QUERY_STRING"] = query
        captured = {}

        def sr(status, headers, exc_info=None):
            captured["status"], captured["headers"] = status, headers
            return lambda _data: None

        chunks = self.moto(env, sr)
        data = b"".join(chunks)
        if hasattr(chunks, "close"):
            chunks.close()
        return int(captured["status"].split()[0]), captured["headers"], data

    def eks_with_overrides(self, req, environ, start_response):
        status, headers, data = self.inner(environ, req.body)
        if status == 200:
            if req.operation == "DescribeCluster":
                over, member = self.cluster_overrides.get(req.path_params["name"]), "cluster"
            else:
                over = self.nodegroup_overrides.get((req.path_params["name"], req.path_params["nodegroupName"]))
                member = "nodegroup"
            if over:
                doc = json.loads(data)
                doc[member] = deep_merge(doc.get(member, {}), over)
                data = json.dumps(doc).encode()
                headers = [(k, v) for k, v in headers if k.lower() != "content-length"]
                headers.append(("Content-Length", str(len(data))))
        start_response(f"{status} {'OK' if status < 300 else 'Error'}", headers)
        return [data]

    def paged_query(self, req, environ, start_response):
        size = self.page_sizes[req.operation]
        form = [(k, v) for k, v in parse_qsl(req.body.decode(), keep_blank_values=True) if k not in ("NextToken", "MaxResults")]
        token = req.params.get("NextToken", "")
        pad = self.page_pads.get(req.operation, 0)
        start, padded = 0, 0
        if token:
            m = re.fullmatch(r"front-page-(\d+)", token)
            p = re.fullmatch(r"front-pad-(\d+)", token)
            if m:
                start = int(m.group(1))
            elif p:
                padded = int(p.group(1))
            else:
                raise ServiceFault(400, "InvalidNextToken", "The specified token is invalid.")
        elif pad:
            padded = 0
        status, headers, data = self.inner(environ, urlencode(form).encode())
        set_name = PAGED_SETS.get(req.operation)
        if status != 200 or not set_name:
            start_response(f"{status} Error", headers)
            return [data]
        ns_match = re.match(rb"\s*(?:<\?xml[^>]*\?>\s*)?<[^ >]+\s+xmlns=\"([^\"]+)\"", data)
        ns = ns_match.group(1).decode() if ns_match else ""
        if ns:
            ET.register_namespace("", ns)
        q = (lambda t: f"{{{ns}}}{t}") if ns else (lambda t: t)
        root = ET.fromstring(data)
        items_parent = root.find(q(set_name))
        items = list(items_parent) if items_parent is not None else []
        for it in items:
            items_parent.remove(it)
        in_pad = pad and (not token or token.startswith("front-pad-"))
        if not in_pad:
            for it in items[start : start + size]:
                items_parent.append(it)
        for old in root.findall(q("nextToken")):
            root.remove(old)
        if in_pad:
            nt = ET.SubElement(root, q("nextToken"))
            nt.text = f"front-pad-{padded + 1}" if padded + 1 < pad else "front-page-0"
        elif start + size < len(items):
            nt = ET.SubElement(root, q("nextToken"))
            nt.text = f"front-page-{start + size}"
        data = ET.tostring(root, encoding="utf-8", xml_declaration=True)
        headers = [(k, v) for k, v in headers if k.lower() != "content-length"]
        headers.append(("Content-Length", str(len(data))))
        start_response("200 OK", headers)
        return [data]

    # ----- EKS access entries -----
    def cluster_exists(self, req, name):
        from moto.eks.models import eks_backends

        try:
            return name in eks_backends[req.account()][req.region].clusters
        except KeyError:
            return False

    def access_entries(self, req):
        name = req.path_params["name"]
        if not self.cluster_exists(req, name):
            with self.lock:
                self.access.pop((req.account(), req.region, name), None)
            raise ServiceFault(404, "ResourceNotFoundException", f"No cluster found for name: {name}.")
        key = (req.account(), req.region, name)
        with self.lock:
            entries = self.access.setdefault(key, {})
            return getattr(self, "op_" + req.operation)(req, name, entries)

    def page(self, items, req, op):
        # EKS's own default page is 100; a configured size stands in for it.
        size = int(req.query.get("maxResults") or 0) or self.page_sizes.get(op) or 100
        if size < 1 or size > 100:
            raise ServiceFault(400, "InvalidParameterException", "maxResults must be between 1 and 100")
        start = 0
        token = req.query.get("nextToken")
        if token:
            m = re.fullmatch(r"front-page-(\d+)", token)
            if not m or int(m.group(1)) > len(items):
                raise ServiceFault(400, "InvalidRequestException", "The nextToken provided is invalid.")
            start = int(m.group(1))
        chunk = items[start : start + size]
        nxt = f"front-page-{start + size}" if start + size < len(items) else None
        return chunk, nxt

    @staticmethod
    def entry_of(entries, name, principal):
        if principal not in entries:
            raise ServiceFault(
                404,
                "ResourceNotFoundException",
                f"The specified principalArn could not be found. You can view your available access entries with 'list-access-entries'.",
                {"clusterName": name},
            )
        return entries[principal]

    def op_ListAccessEntries(self, req, name, entries):
        items = list(entries)
        pol = req.query.get("associatedPolicyArn")
        if pol:
            items = [p for p in items if pol in entries[p]["policies"]]
        chunk, nxt = self.page(items, req, "ListAccessEntries")
        out = {"accessEntries": chunk}
        if nxt:
            out["nextToken"] = nxt
        return 200, out

    def op_CreateAccessEntry(self, req, name, entries):
        body = json.loads(req.body or b"{}")
        principal = body.get("principalArn", "")
        if not re.fullmatch(r"arn:aws[a-z-]*:(iam|sts)::\d{12}:.+", principal):
            raise ServiceFault(400, "InvalidParameterException", "The specified principalArn is invalid: invalid principal.")
        if principal in entries:
            raise ServiceFault(
                409,
                "ResourceInUseException",
                "The specified access entry resource is already in use on this cluster.",
                {"clusterName": name},
            )
        now = time.time()
        account = principal.split(":")[4]
        entry = {
            "clusterName": name,
            "principalArn": principal,
            "kubernetesGroups": body.get("kubernetesGroups", []),
            "accessEntryArn": f"arn:aws:eks:{req.region}:{account}:access-entry/{name}/role/{account}/"
            + principal.rsplit("/", 1)[-1]
            + "/"
            + uuid.uuid4().hex[:20],
            "createdAt": now,
            "modifiedAt": now,
            "tags": body.get("tags", {}),
            "username": body.get("username") or principal,
            "type": body.get("type") or "STANDARD",
        }
        entries[principal] = {"entry": entry, "policies": {}}
        return 200, {"accessEntry": entry}

    def op_DescribeAccessEntry(self, req, name, entries):
        return 200, {"accessEntry": self.entry_of(entries, name, req.path_params["principalArn"])["entry"]}

    def op_DeleteAccessEntry(self, req, name, entries):
        self.entry_of(entries, name, req.path_params["principalArn"])
        del entries[req.path_params["principalArn"]]
        return 200, {}

    def op_ListAssociatedAccessPolicies(self, req, name, entries):
        principal = req.path_params["principalArn"]
        e = self.entry_of(entries, name, principal)
        chunk, nxt = self.page(list(e["policies"].values()), req, "ListAssociatedAccessPolicies")
        out = {"clusterName": name, "principalArn": principal, "associatedAccessPolicies": chunk}
        if nxt:
            out["nextToken"] = nxt
        return 200, out

    def op_AssociateAccessPolicy(self, req, name, entries):
        principal = req.path_params["principalArn"]
        e = self.entry_of(entries, name, principal)
        body = json.loads(req.body or b"{}")
        policy = body.get("policyArn", "")
        if not policy.startswith(ACCESS_POLICY_PREFIX) or policy[len(ACCESS_POLICY_PREFIX) :] not in KNOWN_ACCESS_POLICIES:
            raise ServiceFault(404, "ResourceNotFoundException", f"The specified policy {policy} could not be found.", {"clusterName": name})
        scope = body.get("accessScope") or {}
        if scope.get("type") not in ("cluster", "namespace"):
            raise ServiceFault(400, "InvalidParameterException", "accessScope.type must be cluster or namespace")
        if scope["type"] == "namespace" and not scope.get("namespaces"):
            raise ServiceFault(400, "InvalidParameterException", "The namespaces must be provided for namespace scope")
        now = time.time()
        rec = e["policies"].get(policy) or {"policyArn": policy, "associatedAt": now}
        rec["accessScope"] = {"type": scope["type"], "namespaces": scope.get("namespaces", [])}
        rec["modifiedAt"] = now
        e["policies"][policy] = rec
        return 200, {"clusterName": name, "principalArn": principal, "associatedAccessPolicy": rec}

    def op_DisassociateAccessPolicy(self, req, name, entries):
        e = self.entry_of(entries, name, req.path_params["principalArn"])
        e["policies"].pop(req.path_params["policyArn"], None)
        return 200, {}


def esc(s):
    return str(s).replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


FRONT = None


def main():
    global FRONT
    parser = argparse.ArgumentParser()
    parser.add_argument("-H", "--host", default="127.0.0.1")
    parser.add_argument("-p", "--port", type=int, default=5000)
    args = parser.parse_args()
    os.environ.setdefault("MOTO_PORT", str(args.port))

    def stop(_sig, _frame):
        sys.exit(0)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    FRONT = Front()
    FRONT.moto.debug = True
    run_simple(args.host, args.port, FRONT, threaded=True)


if __name__ == "__main__":
    main()
