#!/usr/bin/env python3
"""A small Kubernetes API server for tests: apps/v1 DaemonSets and Deployments.

It follows the API's rules for what quintor uses (and what kubectl needs to
list DaemonSets): HTTPS, bearer-token or client-certificate authentication,
Status objects for errors, resourceVersion per write with 409 on a stale
update, label-selector lists across namespaces, discovery documents.

Tests drive it through unauthenticated hooks under /_test/ (seed objects, set
a DaemonSet's status, inject failures, read the request log, reset).

By hand:
  kube_apiserver.py --cert srv.pem --key srv.key --client-ca ca.pem \
      --token secret=admin --port 0 --port-file /tmp/port
Only loopback addresses are accepted for --host.
"""

import argparse
import base64
import copy
import datetime
import http.server
import ipaddress
import json
import os
import re
import ssl
import sys
import threading
import urllib.parse
import urllib.request
import uuid

KINDS = {
    "daemonsets": ("DaemonSet", "DaemonSetList"),
    "deployments": ("Deployment", "DeploymentList"),
}
KIND_TO_RESOURCE = {v[0]: k for k, v in KINDS.items()}

RESOURCE_PATH = re.compile(
    r"^/apis/apps/v1(?:/namespaces/(?P<ns>[^/]+))?/(?P<res>daemonsets|deployments)(?:/(?P<name>[^/]+))?$")


def now_rfc3339():
    return datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


def status_obj(code, reason, message, details=None):
    body = {
        "kind": "Status",
        "apiVersion": "v1",
        "metadata": {},
        "status": "Failure" if code >= 300 else "Success",
        "message": message,
        "reason": reason,
        "code": code,
    }
    if details is not None:
        body["details"] = details
    return body


def parse_selector(text):
    """Equality-based selectors: k=v, k==v, k!=v, k, !k, comma-separated."""
    reqs = []
    if not text:
        return reqs
    for part in text.split(","):
        part = part.strip()
        if not part:
            continue
        if "!=" in part:
            k, v = part.split("!=", 1)
            reqs.append(("ne", k.strip(), v.strip()))
        elif "==" in part:
            k, v = part.split("==", 1)
            reqs.append(("eq", k.strip(), v.strip()))
        elif "=" in part:
            k, v = part.split("=", 1)
            reqs.append(("eq", k.strip(), v.strip()))
        elif part.startswith("!"):
            reqs.append(("absent", part[1:].strip(), None))
        else:
            reqs.append(("present", part, None))
    return reqs


def selector_matches(reqs, labels):
    for op, k, v in reqs:
        if op == "eq" and labels.get(k) != v:
            return False
        if op == "ne" and labels.get(k) == v:
            return False
        if op == "present" and k not in labels:
            return False
        if op == "absent" and k in labels:
            return False
    return True


class Store:
    def __init__(self):
        self.lock = threading.Lock()
        self.reset()

    def reset(self):
        self.objects = {}  # (resource, ns, name) -> object
        self.rv = 1000
        self.failures = []
        self.requests = []

    def next_rv(self):
        self.rv += 1
        return str(self.rv)

    def stamp_new(self, obj):
        md = obj.setdefault("metadata", {})
        md["uid"] = str(uuid.uuid4())
        md["creationTimestamp"] = now_rfc3339()
        md["resourceVersion"] = self.next_rv()
        md["generation"] = 1
        for k in ("selfLink", "deletionTimestamp"):
            md.pop(k, None)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "test-kube-apiserver"

    def log_message(self, fmt, *args):
        if self.server.verbose:
            sys.stderr.write("kube-apiserver: " + (fmt % args) + "\n")

    # --- plumbing ---
    def send_json(self, code, body):
        data = json.dumps(body).encode()
        self.send_response(code)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def read_body(self):
        n = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(n) if n else b""

    def authenticate(self):
        auth = self.headers.get("Authorization", "")
        if auth.startswith("Bearer "):
            token = auth[len("Bearer "):]
            user = self.server.tokens.get(token)
            if user is not None:
                return user, "token"
            if token.startswith("k8s-aws-v1.") and self.server.sts_url:
                user = self.check_eks_token(token)
                if user is not None:
                    return user, "eks-token"
            return None, None
        cert = self.connection.getpeercert() if hasattr(self.connection, "getpeercert") else None
        if cert:
            for rdn in cert.get("subject", ()):
                for k, v in rdn:
                    if k == "commonName":
                        return v, "client-cert"
        return None, None

    def check_eks_token(self, token):
        """Redeems an EKS token as EKS does: the presigned STS URL inside it is
        called, and its answer names the caller. Only the configured STS
        endpoint (a loopback test peer) is ever called."""
        raw = token[len("k8s-aws-v1."):]
        try:
            url = base64.urlsafe_b64decode(raw + "=" * (-len(raw) % 4)).decode()
        except Exception:
            return None
        if not url.startswith(self.server.sts_url.rstrip("/") + "/"):
            return None
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(url).query)
        cred = query.get("X-Amz-Credential", [""])[0]
        if query.get("Action", [""])[0] != "GetCallerIdentity" or "/sts/" not in cred:
            return None
        headers = {"x-k8s-aws-id": self.server.eks_cluster or ""}
        # The emulator routes a request to its STS by the credential scope of
        # an Authorization header; a presigned URL carries it only in the query.
        headers["Authorization"] = "AWS4-HMAC-SHA256 Credential=%s, SignedHeaders=host, Signature=%s" % (
            cred, query.get("X-Amz-Signature", [""])[0])
        req = urllib.request.Request(url, headers=headers)
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        try:
            with opener.open(req, timeout=10) as resp:
                text = resp.read().decode()
        except Exception:
            return None
        m = re.search(r"<Arn>([^<]+)</Arn>", text)
        if m:
            return m.group(1)
        try:
            return json.loads(text)["GetCallerIdentityResponse"]["GetCallerIdentityResult"]["Arn"]
        except Exception:
            return None

    def record(self, user, method):
        parsed = urllib.parse.urlsplit(self.path)
        with self.server.store.lock:
            self.server.store.requests.append({
                "method": method,
                "path": parsed.path,
                "query": parsed.query,
                "user": user,
                "accept": self.headers.get("Accept", ""),
            })

    def injected_failure(self, method, path, query):
        store = self.server.store
        selector = urllib.parse.parse_qs(query).get("labelSelector", [""])[0]
        with store.lock:
            for f in store.failures:
                if f.get("method") and f["method"] != method:
                    continue
                if f.get("path") and f["path"] != path:
                    continue
                if "labelSelector" in f and f["labelSelector"] != selector:
                    continue
                if f["count"] == 0:
                    continue
                if f["count"] > 0:
                    f["count"] -= 1
                return f
        return None

    # --- verbs ---
    def do_GET(self):
        self.dispatch("GET")

    def do_POST(self):
        self.dispatch("POST")

    def do_PUT(self):
        self.dispatch("PUT")

    def do_DELETE(self):
        self.dispatch("DELETE")

    def dispatch(self, method):
        parsed = urllib.parse.urlsplit(self.path)
        path, query = parsed.path, parsed.query
        body = self.read_body()
        if path.startswith("/_test/"):
            return self.hook(method, path, body)
        if path in ("/healthz", "/readyz", "/livez"):
            data = b"ok"
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)
            return
        user, _ = self.authenticate()
        self.record(user, method)
        if user is None:
            return self.send_json(401, status_obj(401, "Unauthorized", "Unauthorized"))
        failure = self.injected_failure(method, path, query)
        if failure is not None:
            return self.send_json(failure["code"], status_obj(
                failure["code"], failure.get("reason", ""), failure.get("message", "injected failure")))
        if method == "GET":
            doc = self.discovery(path)
            if doc is not None:
                return self.send_json(200, doc)
        m = RESOURCE_PATH.match(path)
        if not m:
            return self.send_json(404, status_obj(404, "NotFound", "the server could not find the requested resource",
                                                  {}))
        res, ns, name = m.group("res"), m.group("ns"), m.group("name")
        try:
            obj = json.loads(body) if body else None
        except ValueError as e:
            return self.send_json(400, status_obj(400, "BadRequest", "invalid JSON: %s" % e))
        if method == "GET" and name is None:
            return self.list(res, ns, query)
        if method == "GET":
            return self.get(res, ns, name)
        if method == "POST" and name is None and ns is not None:
            return self.create(res, ns, obj)
        if method == "PUT" and name is not None and ns is not None:
            return self.update(res, ns, name, obj)
        if method == "DELETE" and name is not None and ns is not None:
            return self.delete(res, ns, name)
        return self.send_json(405, status_obj(405, "MethodNotAllowed",
                                              "the server does not allow this method on the requested resource"))

    def not_found(self, res, name):
        return self.send_json(404, status_obj(404, "NotFound", '%s.apps "%s" not found' % (res, name),
                                              {"name": name, "group": "apps", "kind": res}))

    def list(self, res, ns, query):
        params = urllib.parse.parse_qs(query)
        reqs = parse_selector(params.get("labelSelector", [""])[0])
        store = self.server.store
        with store.lock:
            items = []
            for (r, ons, _), o in sorted(store.objects.items()):
                if r != res or (ns is not None and ons != ns):
                    continue
                if selector_matches(reqs, o.get("metadata", {}).get("labels") or {}):
                    items.append(copy.deepcopy(o))
            rv = str(store.rv)
        for o in items:
            # Items of a list carry no kind or apiVersion, as the API sends them.
            o.pop("kind", None)
            o.pop("apiVersion", None)
        self.send_json(200, {"kind": KINDS[res][1], "apiVersion": "apps/v1",
                             "metadata": {"resourceVersion": rv}, "items": items})

    def get(self, res, ns, name):
        store = self.server.store
        with store.lock:
            o = copy.deepcopy(store.objects.get((res, ns, name)))
        if o is None:
            return self.not_found(res, name)
        self.send_json(200, o)

    def check_object(self, res, ns, obj):
        if not isinstance(obj, dict):
            return "body must be a JSON object"
        kind = obj.get("kind")
        if kind is not None and kind != KINDS[res][0]:
            return "kind %r does not match %s" % (kind, res)
        md = obj.get("metadata")
        if not isinstance(md, dict) or not md.get("name"):
            return "metadata.name: Required value: name or generateName is required"
        if md.get("namespace") not in (None, "", ns):
            return "the namespace of the provided object does not match the namespace sent on the request"
        return None

    def create(self, res, ns, obj):
        problem = self.check_object(res, ns, obj)
        if problem:
            return self.send_json(422 if "Required" in problem else 400,
                                  status_obj(422 if "Required" in problem else 400,
                                             "Invalid" if "Required" in problem else "BadRequest", problem))
        store = self.server.store
        name = obj["metadata"]["name"]
        with store.lock:
            if (res, ns, name) in store.objects:
                return self.send_json(409, status_obj(409, "AlreadyExists", '%s.apps "%s" already exists' % (res, name),
                                                      {"name": name, "group": "apps", "kind": res}))
            o = copy.deepcopy(obj)
            o["kind"] = KINDS[res][0]
            o["apiVersion"] = "apps/v1"
            o["metadata"]["namespace"] = ns
            # Status belongs to the controllers; a create does not store it.
            o["status"] = {}
            if res == "daemonsets":
                o["status"] = {"currentNumberScheduled": 0, "numberMisscheduled": 0,
                               "desiredNumberScheduled": 0, "numberReady": 0}
            store.stamp_new(o)
            store.objects[(res, ns, name)] = o
            out = copy.deepcopy(o)
        self.send_json(201, out)

    def update(self, res, ns, name, obj):
        problem = self.check_object(res, ns, obj)
        if problem:
            return self.send_json(400, status_obj(400, "BadRequest", problem))
        if obj["metadata"]["name"] != name:
            return self.send_json(400, status_obj(400, "BadRequest",
                                                  "the name of the object (%s) does not match the name on the URL (%s)"
                                                  % (obj["metadata"]["name"], name)))
        store = self.server.store
        with store.lock:
            cur = store.objects.get((res, ns, name))
            if cur is None:
                return self.not_found(res, name)
            rv = obj["metadata"].get("resourceVersion")
            if rv and rv != cur["metadata"]["resourceVersion"]:
                return self.send_json(409, status_obj(
                    409, "Conflict",
                    'Operation cannot be fulfilled on %s.apps "%s": the object has been modified; '
                    'please apply your changes to the latest version and try again' % (res, name),
                    {"name": name, "group": "apps", "kind": res}))
            o = copy.deepcopy(obj)
            o["kind"] = KINDS[res][0]
            o["apiVersion"] = "apps/v1"
            md = o["metadata"]
            md["namespace"] = ns
            for k in ("uid", "creationTimestamp"):
                md[k] = cur["metadata"][k]
            gen = cur["metadata"].get("generation", 1)
            if o.get("spec") != cur.get("spec"):
                gen += 1
            md["generation"] = gen
            # The status stays what the controllers last set.
            o["status"] = copy.deepcopy(cur.get("status", {}))
            md["resourceVersion"] = store.next_rv()
            store.objects[(res, ns, name)] = o
            out = copy.deepcopy(o)
        self.send_json(200, out)

    def delete(self, res, ns, name):
        store = self.server.store
        with store.lock:
            cur = store.objects.pop((res, ns, name), None)
        if cur is None:
            return self.not_found(res, name)
        self.send_json(200, status_obj(200, "", "", {"name": name, "group": "apps", "kind": res,
                                                      "uid": cur["metadata"]["uid"]}))

    # --- discovery, as much as kubectl needs ---
    def discovery(self, path):
        if path == "/version":
            return {"major": "1", "minor": "32", "gitVersion": "v1.32.0-test", "platform": "linux/amd64"}
        if path == "/api":
            return {"kind": "APIVersions", "versions": ["v1"],
                    "serverAddressByClientCIDRs": [{"clientCIDR": "0.0.0.0/0",
                                                    "serverAddress": "127.0.0.1"}]}
        if path == "/api/v1":
            return {"kind": "APIResourceList", "groupVersion": "v1", "resources": []}
        if path == "/apis":
            return {"kind": "APIGroupList", "apiVersion": "v1", "groups": [{
                "name": "apps",
                "versions": [{"groupVersion": "apps/v1", "version": "v1"}],
                "preferredVersion": {"groupVersion": "apps/v1", "version": "v1"}}]}
        if path == "/apis/apps":
            return {"kind": "APIGroup", "apiVersion": "v1", "name": "apps",
                    "versions": [{"groupVersion": "apps/v1", "version": "v1"}],
                    "preferredVersion": {"groupVersion": "apps/v1", "version": "v1"}}
        if path == "/apis/apps/v1":
            verbs = ["create", "delete", "get", "list", "update"]
            return {"kind": "APIResourceList", "apiVersion": "v1", "groupVersion": "apps/v1", "resources": [
                {"name": "daemonsets", "singularName": "daemonset", "namespaced": True, "kind": "DaemonSet",
                 "verbs": verbs, "shortNames": ["ds"]},
                {"name": "deployments", "singularName": "deployment", "namespaced": True, "kind": "Deployment",
                 "verbs": verbs, "shortNames": ["deploy"]},
            ]}
        return None

    # --- test hooks ---
    def hook(self, method, path, body):
        store = self.server.store
        try:
            arg = json.loads(body) if body else {}
        except ValueError as e:
            return self.send_json(400, {"error": str(e)})
        if path == "/_test/reset" and method == "POST":
            with store.lock:
                store.reset()
            return self.send_json(200, {})
        if path == "/_test/seed" and method == "POST":
            res = KIND_TO_RESOURCE.get(arg.get("kind"))
            md = arg.get("metadata") or {}
            if res is None or not md.get("name"):
                return self.send_json(400, {"error": "seed needs kind DaemonSet or Deployment and metadata.name"})
            o = copy.deepcopy(arg)
            o["apiVersion"] = "apps/v1"
            md = o["metadata"]
            md.setdefault("namespace", "default")
            with store.lock:
                store.stamp_new(o)
                o.setdefault("status", {})
                store.objects[(res, md["namespace"], md["name"])] = o
                out = copy.deepcopy(o)
            return self.send_json(201, out)
        if path == "/_test/status" and method == "POST":
            key = (arg.get("resource", "daemonsets"), arg.get("namespace"), arg.get("name"))
            with store.lock:
                o = store.objects.get(key)
                if o is None:
                    return self.send_json(404, {"error": "no such object"})
                o["status"] = arg.get("status", {})
                o["metadata"]["resourceVersion"] = store.next_rv()
            return self.send_json(200, {})
        if path == "/_test/fail" and method == "POST":
            f = {"count": int(arg.get("count", 1)), "code": int(arg.get("code", 500))}
            for k in ("method", "path", "labelSelector", "reason", "message"):
                if k in arg:
                    f[k] = arg[k]
            with store.lock:
                store.failures.append(f)
            return self.send_json(200, {})
        if path == "/_test/requests" and method == "GET":
            with store.lock:
                return self.send_json(200, {"requests": list(store.requests)})
        if path == "/_test/objects" and method == "GET":
            with store.lock:
                return self.send_json(200, {"items": [copy.deepcopy(o) for _, o in sorted(store.objects.items())]})
        return self.send_json(404, {"error": "unknown hook"})


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # Clients that reject the certificate on purpose (tests) end up here.
        if self.verbose:
            super().handle_error(request, client_address)


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--port-file", help="write the bound port here once listening")
    p.add_argument("--cert", required=True, help="server certificate (PEM)")
    p.add_argument("--key", required=True, help="server key (PEM)")
    p.add_argument("--client-ca", help="CA (PEM) that client certificates must chain to")
    p.add_argument("--token", action="append", default=[], help="TOKEN=USER accepted as a bearer token")
    p.add_argument("--sts-url", help="loopback STS endpoint that redeems EKS tokens")
    p.add_argument("--eks-cluster", help="cluster name EKS tokens are issued for")
    p.add_argument("--parent-pid", type=int, help="stop when this process is gone (the test that started us)")
    p.add_argument("--verbose", action="store_true")
    args = p.parse_args()

    if not ipaddress.ip_address(args.host).is_loopback:
        p.error("--host must be a loopback address")
    if args.sts_url:
        host = urllib.parse.urlsplit(args.sts_url).hostname or ""
        if not ipaddress.ip_address(host).is_loopback:
            p.error("--sts-url must point at a loopback address")

    srv = Server((args.host, args.port), Handler)
    srv.store = Store()
    srv.verbose = args.verbose
    srv.tokens = {}
    for t in args.token:
        tok, _, user = t.partition("=")
        srv.tokens[tok] = user or "user"
    srv.sts_url = args.sts_url
    srv.eks_cluster = args.eks_cluster

    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(args.cert, args.key)
    if args.client_ca:
        ctx.load_verify_locations(args.client_ca)
        ctx.verify_mode = ssl.CERT_OPTIONAL
    # The handshake runs in the request's thread, so a stalled client cannot
    # hold up the accept loop.
    srv.socket = ctx.wrap_socket(srv.socket, server_side=True, do_handshake_on_connect=False)

    port = srv.server_address[1]
    if args.port_file:
        tmp = args.port_file + ".tmp"
        with open(tmp, "w") as f:
            f.write("%d\n" % port)
        os.replace(tmp, args.port_file)
    if args.parent_pid:
        # A test that crashed cannot stop us; do not outlive it.
        def watch():
            while os.getppid() == args.parent_pid:
                threading.Event().wait(0.5)
            srv.shutdown()
        threading.Thread(target=watch, daemon=True).start()
    print("listening on https://%s:%d" % (args.host, port), flush=True)
    try:
        srv.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        srv.server_close()


if __name__ == "__main__":
    main()
