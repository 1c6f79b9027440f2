"""A CONNECT proxy reached over TLS on 127.0.0.1, for the download tests through an HTTPS proxy.

  https_proxy.py DIR   serves with DIR/server.pem and DIR/server.key (the certificate that
                       https_server.py makes, signed by the test CA), prints the port, serves until killed.
"""
import select
import socket
import socketserver
import ssl
import sys


def relay(conn, upstream):
    """Copies bytes both ways in one thread (an SSL socket is not for two threads) until one side ends."""
    while True:
        ready = [conn] if conn.pending() else select.select([conn, upstream], [], [], 60)[0]
        if not ready:
            return
        for source in ready:
            target = upstream if source is conn else conn
            try:
                data = source.recv(65536)
                if not data:
                    return
                target.sendall(data)
            except OSError:
                return


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        try:
            conn = self.server.tls.wrap_socket(self.request, server_side=True)
        except (ssl.SSLError, OSError):
            return  # the client refused our certificate
        with conn:
            head = b""
            while b"\r\n\r\n" not in head:
                chunk = conn.recv(4096)
                if not chunk:
                    return
                head += chunk
            parts = head.split(b"\r\n", 1)[0].split()
            if len(parts) != 3 or parts[0] != b"CONNECT":
                conn.sendall(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
                return
            host, _, port = parts[1].decode().rpartition(":")
            try:
                upstream = socket.create_connection((host, int(port)))
            except (OSError, ValueError):
                conn.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
                return
            with upstream:
                conn.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                relay(conn, upstream)


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main(folder):
    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls.load_cert_chain(f"{folder}/server.pem", f"{folder}/server.key")
    with Server(("127.0.0.1", 0), Handler) as server:
        server.tls = tls
        print(server.server_address[1], flush=True)
        server.serve_forever()


if __name__ == "__main__":
    main(sys.argv[1])
