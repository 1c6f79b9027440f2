"""A scripted HTTP(S) server on 127.0.0.1 for the list download tests, and a throwaway test CA.

Each request takes the next step of the script (the last step repeats). A step is a dict made by
the helpers below, or a callable taking the server and returning one (for URLs that need the port).

Run as a program it serves over TLS for the C++ download tests, which trust the test CA:
  https_server.py DIR STEPS_JSON   makes DIR/ca.pem (once), prints the port, serves until killed.
"""
import gzip
import http.server
import json
import os
import ssl
import subprocess
import sys
import threading
import time


def ok(body, gzipped=False, announce_length=True):
    return {"status": 200, "body": body, "gzip": gzipped, "length": announce_length}


def status(code, body=b"error page\n"):
    return {"status": code, "body": body}


def redirect(location, code=302):
    return {"status": code, "body": b"", "headers": {"Location": location}}


def drip(body, per_second=2, limit=120):
    """Announces the body, then sends `per_second` bytes a second until the client hangs up."""
    return {"status": 200, "body": body, "drip": per_second, "drip_limit": limit}


def silence(limit=120):
    """Reads the request and answers nothing until the client hangs up (or `limit` seconds)."""
    return {"silence": limit}


def truncated(body, sent):
    """Announces the whole body, sends only its first `sent` bytes, then closes the connection."""
    return {"status": 200, "body": body, "cut": sent}


class ScriptedServer:
    def __init__(self, steps, tls=None):
        self.steps = list(steps)
        self.requests = []  # (path, Accept-Encoding header) per answered request
        self.tls_failures = 0
        self._lock = threading.Lock()
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.0"

            def do_GET(self):
                server._answer(self)

            def log_message(self, *args):
                pass

        class Server(http.server.ThreadingHTTPServer):
            daemon_threads = True

            def finish_request(self, request, client_address):
                if tls is None:
                    super().finish_request(request, client_address)
                    return
                try:
                    wrapped = tls.wrap_socket(request, server_side=True)
                except (ssl.SSLError, OSError):
                    with server._lock:
                        server.tls_failures += 1
                    return
                try:
                    super().finish_request(wrapped, client_address)
                finally:
                    wrapped.close()

            def handle_error(self, request, client_address):
                pass  # a client that hangs up mid-answer is part of several tests

        self.httpd = Server(("127.0.0.1", 0), Handler)
        self.port = self.httpd.server_address[1]
        self.scheme = "https" if tls is not None else "http"
        self.url = f"{self.scheme}://127.0.0.1:{self.port}/"
        self._thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self.httpd.shutdown()
        self.httpd.server_close()
        self._thread.join()
        return False

    def paths(self):
        with self._lock:
            return [p for p, _ in self.requests]

    def _next_step(self, handler):
        with self._lock:
            self.requests.append((handler.path, handler.headers.get("Accept-Encoding")))
            step = self.steps.pop(0) if len(self.steps) > 1 else self.steps[0]
        return step(self) if callable(step) else step

    def _answer(self, handler):
        step = self._next_step(handler)
        if "silence" in step:
            _wait_for_hang_up(handler, step["silence"])
            handler.close_connection = True
            return
        body = step.get("body", b"")
        if isinstance(body, str):
            body = body.encode()
        headers = dict(step.get("headers", {}))
        if step.get("gzip"):
            body = gzip.compress(body)
            headers["Content-Encoding"] = "gzip"
        handler.send_response(step["status"])
        for name, value in headers.items():
            handler.send_header(name, value)
        if step.get("length", True):
            handler.send_header("Content-Length", str(len(body)))
        handler.end_headers()
        if "cut" in step:
            body = body[:step["cut"]]
        if "drip" in step:
            _drip(handler, body, step["drip"], step["drip_limit"])
            handler.close_connection = True
            return
        handler.wfile.write(body)
        handler.wfile.flush()
        handler.close_connection = True


def _wait_for_hang_up(handler, limit):
    handler.connection.settimeout(limit)
    try:
        while handler.connection.recv(1024):
            pass
    except OSError:
        pass


def _drip(handler, body, per_second, limit):
    for i in range(0, min(len(body), per_second * limit), per_second):
        try:
            handler.wfile.write(body[i:i + per_second])
            handler.wfile.flush()
        except OSError:
            return
        time.sleep(1)


def make_test_ca(folder):
    """A throwaway CA and a server certificate for 127.0.0.1 signed by it; returns (ca, cert, key) paths."""
    ca_key, ca_pem = os.path.join(folder, "ca.key"), os.path.join(folder, "ca.pem")
    key, csr, pem = (os.path.join(folder, n) for n in ("server.key", "server.csr", "server.pem"))
    ext = os.path.join(folder, "server.ext")
    with open(ext, "w") as f:
        # localhost too: wine's HTTPS client does not reach a server by its IP address.
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n")
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]

    def openssl(*args):
        subprocess.run(["openssl", *args], check=True, capture_output=True)

    openssl("req", "-x509", *ec, "-keyout", ca_key, "-out", ca_pem, "-days", "2", "-subj", "/CN=vexa test CA")
    openssl("req", *ec, "-keyout", key, "-out", csr, "-subj", "/CN=127.0.0.1")
    openssl("x509", "-req", "-in", csr, "-CA", ca_pem, "-CAkey", ca_key, "-CAcreateserial", "-out", pem,
            "-days", "2", "-extfile", ext)
    return ca_pem, pem, key


def server_context(cert, key):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    return context


def main(folder, steps_json):
    ca = os.path.join(folder, "ca.pem")
    if not os.path.exists(ca):
        make_test_ca(folder)
    context = server_context(os.path.join(folder, "server.pem"), os.path.join(folder, "server.key"))
    with ScriptedServer(json.loads(steps_json), tls=context) as server:
        print(server.port, flush=True)
        threading.Event().wait()


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
