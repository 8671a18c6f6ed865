#!/usr/bin/python3
"""A stand-in for the maker's site for the HTTPS tests.

Serves one listener per certificate of make_test_certs.sh, and one plain HTTP
listener, all on 127.0.0.1 at free ports, and prints one line once all listen:
    ports good=N wronghost=N expired=N other=N http=N

Paths: /Dongle/QTX748/latest and /Dongle/QTX748/latest_as give a version. A
first path segment naming a behaviour changes the answer, so that a test can
point the site address at it: /<behaviour>/Dongle/QTX748/latest.
Runs until killed.

With --serve CERT it serves that one certificate instead, on --port (default:
a free one; 443 stands in for the real site), and prints "ports CERT=N".
--behaviour then applies to the plain paths too, --latest replaces the version
of /Dongle/QTX748/latest, --log prints "request <path>" for every request
as it comes (the caller must keep reading standard output), and --gate holds
every answer until a line arrives on standard input.
"""
import argparse
import http.server
import os
import ssl
import sys
import threading
import time

LATEST = b"2.1.6\n"
LATEST_AS = b"AS3.0.1\r\n"
CERTS = ("good", "wronghost", "expired", "other")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    http_port = 0
    latest = LATEST
    default_behaviour = ""
    log_requests = False
    gate = None  # a threading.Event that every answer waits for

    def setup(self):
        if isinstance(self.request, ssl.SSLSocket):
            self.request.do_handshake()
        super().setup()

    def log_message(self, *args):
        pass

    def send_body(self, body, status=200):
        self.send_response(status)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def redirect(self, location):
        self.send_response(302)
        self.send_header("Location", location)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def chunk(self, data):
        self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
        self.wfile.flush()

    def do_GET(self):
        if self.log_requests:
            print("request %s" % self.path, flush=True)
        if self.gate is not None:
            self.gate.wait()
        parts = self.path.split("/", 2)
        behaviour, rest = (parts[1], "/" + parts[2]) if len(parts) == 3 else ("", self.path)
        if rest not in ("/Dongle/QTX748/latest", "/Dongle/QTX748/latest_as"):
            behaviour, rest = "", self.path
        behaviour = behaviour or self.default_behaviour
        version = LATEST_AS if rest.endswith("_as") else self.latest
        try:
            self.answer(behaviour, rest, version)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass

    def answer(self, behaviour, rest, version):
        if behaviour == "":
            if rest in ("/Dongle/QTX748/latest", "/Dongle/QTX748/latest_as"):
                self.send_body(version)
            else:
                self.send_body(b"not found\n", 404)
        elif behaviour == "404":
            self.send_body(b"not found\n", 404)
        elif behaviour == "500":
            self.send_body(b"2.1.6\n", 500)
        elif behaviour == "redirect-to-http":
            self.redirect("http://127.0.0.1:%d%s" % (self.http_port, rest))
        elif behaviour == "redirect-to-https":
            self.redirect(rest)
        elif behaviour == "redirect-nowhere":
            self.send_body(version, 302)  # a redirect without a target
        elif behaviour == "redirect-loop":
            self.redirect(self.path)
        elif behaviour == "notutf8":
            self.send_body(b"\xff\xfe")
        elif behaviour == "unable":
            self.send_body(b"Unable")
        elif behaviour == "leadingblank":
            self.send_body(b" 2.1.6\n")
        elif behaviour == "empty":
            self.send_body(b"")
        elif behaviour == "big":
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            block = b"9" * 65536
            for _ in range(160):  # 10 MiB
                self.chunk(block)
            self.chunk(b"")
        elif behaviour == "silent":
            threading.Event().wait()
        elif behaviour == "drip":
            self.send_response(200)
            self.send_header("Content-Length", "1000000")
            self.end_headers()
            self.wfile.flush()
            while True:
                self.wfile.write(b"9")
                self.wfile.flush()
                time.sleep(1)
        else:
            self.send_body(b"unknown behaviour\n", 404)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # refused handshakes and aborted transfers are what the tests are about


def serve(context, port=0):
    server = Server(("127.0.0.1", port), Handler)
    if context is not None:
        server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server.server_address[1]


def tls_context(pki, name):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(pki, name + ".pem"), os.path.join(pki, name + ".key"))
    return context


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("pki")
    parser.add_argument("--serve", metavar="CERT")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--behaviour", default="")
    parser.add_argument("--latest")
    parser.add_argument("--log", action="store_true")
    parser.add_argument("--gate", action="store_true")
    args = parser.parse_args()
    pki = args.pki
    Handler.default_behaviour = args.behaviour
    Handler.log_requests = args.log
    if args.gate:
        Handler.gate = threading.Event()

        def open_gate():
            sys.stdin.readline()
            Handler.gate.set()
        threading.Thread(target=open_gate, daemon=True).start()
    if args.latest is not None:
        Handler.latest = args.latest.encode() + b"\n"
    if args.serve:
        print("ports %s=%d" % (args.serve, serve(tls_context(pki, args.serve), args.port)), flush=True)
        threading.Event().wait()
    http_port = serve(None)
    Handler.http_port = http_port
    ports = {}
    for name in CERTS:
        ports[name] = serve(tls_context(pki, name))
    line = " ".join("%s=%d" % (name, ports[name]) for name in CERTS)
    print("ports %s http=%d" % (line, http_port), flush=True)
    threading.Event().wait()


if __name__ == "__main__":
    main()
