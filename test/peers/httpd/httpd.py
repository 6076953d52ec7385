#!/usr/bin/env python3
"""HTTP and HTTPS test peer for the HTTP client, listening on 127.0.0.1 only.

Starts a plain HTTP listener, an HTTPS listener and, when --client-ca is
given, an HTTPS listener that requires a client certificate. Once all listen,
prints one JSON line with their ports, e.g. {"http": 40001, "https": 40002,
"mtls": 40003}, then serves until stopped (SIGTERM or SIGINT).

Paths:
  /echo[?status=N]   JSON of the request: method, path, headers (in order),
                     body, client_port, sni, client_cn; status N (default 200)
  /headers           fixed response headers, to check order and duplicates
  /sleep?s=N         waits N seconds before answering
  /redirect          302 to /echo
"""

import argparse
import json
import signal
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"  # keep-alive

    def log_message(self, fmt, *args):
        pass

    def _send(self, status, body, headers=()):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        if status not in (204, 304):
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def _handle(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        url = urlsplit(self.path)
        query = parse_qs(url.query)
        if url.path == "/sleep":
            time.sleep(float(query.get("s", ["10"])[0]))
            self._send(200, b"slept")
            return
        if url.path == "/headers":
            self._send(200, b"", [("X-Second", "2"), ("X-First", "1"),
                                  ("Set-Cookie", "a=1"), ("Set-Cookie", "b=2")])
            return
        if url.path == "/redirect":
            self._send(302, b"", [("Location", "/echo")])
            return
        cert = self.connection.getpeercert() if isinstance(self.connection, ssl.SSLSocket) else None
        client_cn = ""
        if cert:
            for rdn in cert.get("subject", ()):
                for k, v in rdn:
                    if k == "commonName":
                        client_cn = v
        info = {
            "method": self.command,
            "path": self.path,
            "headers": [[k, v] for k, v in self.headers.items()],
            "body": body.decode("utf-8", "replace"),
            "client_port": self.client_address[1],
            "sni": getattr(self.connection, "sni", ""),
            "client_cn": client_cn,
        }
        status = int(query.get("status", ["200"])[0])
        if status in (204, 304):  # these carry no body
            self._send(status, b"")
            return
        self._send(status, json.dumps(info).encode(), [("Content-Type", "application/json")])

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_HEAD = do_OPTIONS = _handle


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, tls_context=None):
        self.tls_context = tls_context
        super().__init__(("127.0.0.1", 0), Handler)

    def finish_request(self, request, client_address):
        # The TLS handshake runs on the connection's own thread, so a client
        # that fails it (as some tests mean to) does not stall the listener.
        if self.tls_context is not None:
            try:
                request.settimeout(10)
                request = self.tls_context.wrap_socket(request, server_side=True)
                request.settimeout(None)
            except (ssl.SSLError, OSError):
                return
        super().finish_request(request, client_address)

    def handle_error(self, request, client_address):
        pass


def tls_context(cert, key, client_ca=None):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    if client_ca:
        ctx.verify_mode = ssl.CERT_REQUIRED
        ctx.load_verify_locations(client_ca)

    def remember_sni(sock, name, _ctx):
        sock.sni = name or ""

    ctx.sni_callback = remember_sni
    return ctx


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--cert", required=True, help="server certificate (PEM)")
    p.add_argument("--key", required=True, help="server key (PEM)")
    p.add_argument("--client-ca", help="CA that signs accepted client certificates")
    args = p.parse_args()

    servers = {"http": Server(), "https": Server(tls_context(args.cert, args.key))}
    if args.client_ca:
        servers["mtls"] = Server(tls_context(args.cert, args.key, args.client_ca))
    for s in servers.values():
        threading.Thread(target=s.serve_forever, daemon=True).start()

    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    print(json.dumps({k: s.server_address[1] for k, s in servers.items()}), flush=True)
    stop.wait()


if __name__ == "__main__":
    sys.exit(main())
