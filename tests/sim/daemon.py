#!/usr/bin/python3 -I
"""Simulated Android device daemon: speaks the adb transport protocol on a loopback TCP port and answers
shell commands from the shared device model, so the real adb client and server can be tested end to end.

One daemon serves one device entry of the state file (picked by --serial-in-state; the real adb names the
device "127.0.0.1:PORT"). The entry's "state" decides the handshake of each new connection:
  device       CNXN answered with the device banner
  unauthorized every signature is refused with a new AUTH token; the offered public key is never accepted
  offline      the connection is accepted and the host's CNXN is never answered
Services: "shell,v2,...:CMD" (shell protocol v2: separate stdout/stderr and the exit status) and "shell:CMD"
(one merged stream, no status; the only shell service of devices below SDK 24); any other service is refused.
Each opened service is appended to --log as a JSON line {"serial", "service", "command"}.
"""

import argparse
import json
import os
import signal
import socket
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))
import devicemodel  # noqa: E402


def _cmd(name):
    return struct.unpack("<I", name.encode())[0]


A_CNXN, A_AUTH, A_OPEN = _cmd("CNXN"), _cmd("AUTH"), _cmd("OPEN")
A_OKAY, A_CLSE, A_WRTE = _cmd("OKAY"), _cmd("CLSE"), _cmd("WRTE")
AUTH_TOKEN, AUTH_SIGNATURE, AUTH_RSAPUBLICKEY = 1, 2, 3
VERSION_MIN = 0x01000000
VERSION_SKIP_CHECKSUM = 0x01000001  # from here on neither side needs to check payload sums
HEADER = struct.Struct("<6I")

# Shell protocol v2 packets: id byte, little-endian 32-bit length, data. The host sends stdin (0), close-stdin
# (4) and window sizes (5); the device answers with stdout (1), stderr (2) and the exit status (3).
SHELL_STDOUT, SHELL_STDERR, SHELL_EXIT = 1, 2, 3
SHELL_HEADER = struct.Struct("<BI")


def transport_limits(sdk):
    """Protocol version and largest payload an adbd of that Android release offers."""
    if sdk >= 28:
        return VERSION_SKIP_CHECKSUM, 1024 * 1024
    if sdk >= 24:
        return VERSION_MIN, 256 * 1024
    return VERSION_MIN, 4096


def features(sdk):
    found = []
    if sdk >= 24:
        found += ["shell_v2", "cmd"]
    if sdk >= 28:
        found += ["stat_v2", "ls_v2", "fixed_push_mkdir"]
    if sdk >= 29:
        found += ["apex", "abb", "fixed_push_symlink_timestamp", "abb_exec"]
    return found


def banner(device):
    props = device.get("props", {})
    model = props.get("ro.product.model", "")
    name = props.get("ro.product.name", model.lower().replace(" ", "_"))
    dev = props.get("ro.product.device", name)
    parts = [f"ro.product.name={name}", f"ro.product.model={model}", f"ro.product.device={dev}"]
    found = features(devicemodel.sdk(device))
    if found:
        parts.append("features=" + ",".join(found))
    return ("device::" + ";".join(parts)).encode()


class Closed(Exception):
    pass


class Stream:
    def __init__(self, local_id, remote_id):
        self.local_id, self.remote_id = local_id, remote_id
        self.cond = threading.Condition()
        self.acked = True  # one WRTE in flight at most: the next waits for the host's OKAY
        self.closed = False


class Connection:
    """One transport connection from the adb server."""

    def __init__(self, daemon, sock):
        self.daemon, self.sock = daemon, sock
        self.send_lock = threading.Lock()
        self.streams = {}
        self.streams_lock = threading.Lock()
        self.next_id = 1
        self.version, self.max_payload = VERSION_MIN, 4096
        self.online = False

    # Framing.
    def _recv_exact(self, n):
        data = bytearray()
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise Closed()
            data += chunk
        return bytes(data)

    def recv(self):
        command, arg0, arg1, length, _sum, magic = HEADER.unpack(self._recv_exact(HEADER.size))
        if magic != command ^ 0xFFFFFFFF:
            raise Closed()
        return command, arg0, arg1, self._recv_exact(length) if length else b""

    def send(self, command, arg0, arg1, payload=b""):
        header = HEADER.pack(command, arg0, arg1, len(payload), sum(payload) & 0xFFFFFFFF, command ^ 0xFFFFFFFF)
        with self.send_lock:
            self.sock.sendall(header + payload)

    # Streams.
    def write(self, stream, data):
        """Sends data on a stream in packets the host accepts, each after the previous one was acknowledged."""
        step = self.max_payload
        for start in range(0, len(data), step):
            with stream.cond:
                while not stream.acked and not stream.closed:
                    stream.cond.wait()
                if stream.closed:
                    raise Closed()
                stream.acked = False
            self.send(A_WRTE, stream.local_id, stream.remote_id, data[start:start + step])

    def close_stream(self, stream):
        with stream.cond:
            if stream.closed:
                return
            stream.closed = True
            stream.cond.notify_all()
        with self.streams_lock:
            self.streams.pop(stream.local_id, None)
        self.send(A_CLSE, stream.local_id, stream.remote_id)

    def open_stream(self, remote_id, service):
        kind, colon, command = service.partition(":")
        name, *options = kind.split(",")
        if name != "shell" or not colon:
            self.send(A_CLSE, 0, remote_id)  # a refused service: closed before it was ever acknowledged
            return
        with self.streams_lock:
            stream = Stream(self.next_id, remote_id)
            self.next_id += 1
            self.streams[stream.local_id] = stream
        self.daemon.log_service(service, command)
        self.send(A_OKAY, stream.local_id, remote_id)
        threading.Thread(target=self._serve_shell, args=(stream, command, "v2" in options, "pty" in options),
                         daemon=True).start()

    def _serve_shell(self, stream, command, v2, pty):
        try:
            out, err, code, crlf, sleep, drop = self.daemon.run_shell(command)
            if sleep:
                # The phone's own time to answer, spent outside the model's lock.
                time.sleep(sleep)
            if pty:
                # A terminal merges the streams and turns each line feed into CR LF.
                if not crlf:
                    out = out.replace(b"\n", b"\r\n")
                out, err = out + err.replace(b"\n", b"\r\n"), b""
            if v2:
                room = max(1, self.max_payload - SHELL_HEADER.size)
                packets = []
                for pid, data in ((SHELL_STDOUT, out), (SHELL_STDERR, err)):
                    for start in range(0, len(data), room):
                        chunk = data[start:start + room]
                        packets += [SHELL_HEADER.pack(pid, len(chunk)), chunk]
                if not drop:
                    packets += [SHELL_HEADER.pack(SHELL_EXIT, 1), bytes([code & 0xFF])]
                # Shell packets may straddle transport packets; the host reassembles them.
                self.write(stream, b"".join(packets))
            else:
                # One byte stream, as the old shell service gives: standard error goes the same way.
                self.write(stream, out + (err.replace(b"\n", b"\r\n") if crlf else err))
            if drop:
                # The link is lost: what was written arrives, then the whole transport goes, as when
                # a USB cable is pulled.
                self.sock.shutdown(socket.SHUT_RDWR)
                return
            self.close_stream(stream)
        except (Closed, OSError):
            pass

    # Main loop.
    def handshake(self, arg0, arg1):
        device = self.daemon.device_snapshot()
        state = device.get("state", "device") if device else "offline"
        if state == "offline":
            return
        if state == "unauthorized":
            self.send(A_AUTH, AUTH_TOKEN, 0, os.urandom(20))
            return
        self.connect(device, arg0, arg1)

    def connect(self, device, arg0, arg1):
        version, payload = transport_limits(devicemodel.sdk(device))
        self.version = min(version, arg0) if arg0 >= VERSION_MIN else VERSION_MIN
        self.max_payload = min(payload, arg1) if arg1 else payload
        self.send(A_CNXN, self.version, payload, banner(device))
        self.online = True

    def run(self):
        try:
            while True:
                command, arg0, arg1, payload = self.recv()
                if command == A_CNXN:
                    self.online = False
                    self.handshake(arg0, arg1)
                elif command == A_AUTH:
                    if arg0 == AUTH_SIGNATURE:
                        self.send(A_AUTH, AUTH_TOKEN, 0, os.urandom(20))
                    # A public key waits for the user's confirmation, which never comes.
                elif not self.online:
                    continue
                elif command == A_OPEN:
                    self.open_stream(arg0, payload.split(b"\0", 1)[0].decode("utf-8", "surrogateescape"))
                elif command == A_OKAY:
                    stream = self._stream(arg1)
                    if stream:
                        with stream.cond:
                            stream.acked = True
                            stream.cond.notify_all()
                elif command == A_WRTE:
                    # Shell standard input and window sizes are read and dropped: no device command reads them.
                    if self._stream(arg1):
                        self.send(A_OKAY, arg1, arg0)
                elif command == A_CLSE:
                    stream = self._stream(arg1)
                    if stream:
                        with stream.cond:
                            stream.closed = True
                            stream.cond.notify_all()
                        with self.streams_lock:
                            self.streams.pop(stream.local_id, None)
        except (Closed, OSError):
            pass
        finally:
            with self.streams_lock:
                streams = list(self.streams.values())
                self.streams.clear()
            for stream in streams:
                with stream.cond:
                    stream.closed = True
                    stream.cond.notify_all()
            self.sock.close()

    def _stream(self, local_id):
        with self.streams_lock:
            return self.streams.get(local_id)


class Daemon:
    def __init__(self, state_path, serial, log_path):
        self.state_path, self.serial, self.log_path = state_path, serial, log_path
        self.log_lock = threading.Lock()

    def device_snapshot(self):
        with devicemodel.Locked(self.state_path) as locked:
            return devicemodel.find_device(locked.state, self.serial)

    def run_shell(self, command):
        """Runs one command line on the model; returns stdout, stderr (bytes), exit status and CRLF flag."""
        with devicemodel.Locked(self.state_path) as locked:
            device = devicemodel.find_device(locked.state, self.serial)
            if device is None:
                return b"", b"/system/bin/sh: device gone\n", 1, False, 0, False
            answer, changed = devicemodel.device_shell(locked.state, device, command)
            locked.dirty = changed
            crlf = device.get("crlf", devicemodel.sdk(device) < 24)
        enc = lambda text: text.encode("utf-8", "surrogateescape")  # noqa: E731
        return enc(answer.out), enc(answer.err), answer.code, crlf, answer.sleep, answer.drop

    def log_service(self, service, command):
        if not self.log_path:
            return
        with self.log_lock, open(self.log_path, "a", encoding="utf-8") as f:
            f.write(json.dumps({"serial": self.serial, "service": service, "command": command}) + "\n")

    def serve(self, listener):
        while True:
            sock, _ = listener.accept()
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            threading.Thread(target=Connection(self, sock).run, daemon=True).start()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--state", required=True, help="device model state file")
    parser.add_argument("--serial-in-state", required=True, help="serial of the state file's device entry to serve")
    parser.add_argument("--port", type=int, default=0, help="loopback port to listen on (0: any free one)")
    parser.add_argument("--port-file", help="file that receives the port once listening")
    parser.add_argument("--listen-fd", type=int, help="listen on this inherited, already bound socket instead")
    parser.add_argument("--log", help="file that receives one JSON line per opened service")
    args = parser.parse_args()

    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    if args.listen_fd is not None:
        listener = socket.socket(fileno=args.listen_fd)
    else:
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", args.port))
    listener.listen(16)
    if args.port_file:
        tmp = args.port_file + ".tmp"
        with open(tmp, "w", encoding="utf-8") as f:
            f.write(f"{listener.getsockname()[1]}\n")
        os.replace(tmp, args.port_file)
    try:
        Daemon(args.state, args.serial_in_state, args.log).serve(listener)
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
