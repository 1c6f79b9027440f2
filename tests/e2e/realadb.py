"""Fixture of the end-to-end tests against the real adb: a private adb server and simulated device daemons.

Each test class gets its own adb server on a free loopback port, with a private HOME (so the server's key pair
is a throw-away one) and TMPDIR (its log), and one simulated daemon per device slot. A test describes the
devices it wants with `use_devices(slot=device(...), ...)`; the fixture writes them to the shared state file,
connects exactly those slots with `adb connect` and waits until `adb devices` lists them. vexa then runs with
the real adb on PATH (never tests/sim) and ANDROID_ADB_SERVER_PORT pointing at the private server. The server
scans neither USB nor the emulator ports, so a phone plugged into the machine is never seen, let alone changed.

Every process the fixture starts is ended by its id at tear-down. The test process is made a child subreaper,
so a server forked by an adb client is reparented here and can be reaped too; children started here also get
a parent-death signal, so nothing outlives a test run that is killed.
"""
import ctypes
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest

from harness import SIM_DIR, VEXA, Run, VexaTestCase

ADB = shutil.which("adb", path="/usr/bin:/bin")
PYTHON = "/usr/bin/python3"
DAEMON = os.path.join(SIM_DIR, "daemon.py")
SIM_ADB = os.path.join(SIM_DIR, "adb")
LOOPBACK = "127.0.0.1"
# A server started with these looks for no USB device and scans no emulator port: it only ever sees the
# simulated devices it is told to connect, never a phone plugged into the machine or another test's daemon.
PRIVATE_SERVER = {"ADB_USB": "0", "ADB_EMU": "0"}

_PR_SET_PDEATHSIG = 1
_PR_SET_CHILD_SUBREAPER = 36
_libc = ctypes.CDLL(None, use_errno=True)


def _die_with_parent():
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGTERM, 0, 0, 0)


def become_subreaper():
    _libc.prctl(_PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)


def poll(check, what, timeout=20.0, interval=0.02):
    """Calls check until it returns a true value; fails with `what` when the deadline passes."""
    deadline = time.monotonic() + timeout
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(interval)


def _children():
    """Ids of this process's direct children (orphans reparented to us included)."""
    pids = set()
    task_dir = f"/proc/{os.getpid()}/task"
    for task in os.listdir(task_dir):
        try:
            with open(f"{task_dir}/{task}/children", encoding="ascii") as f:
                pids.update(int(p) for p in f.read().split())
        except OSError:
            pass
    return pids


def _end(pid, timeout=10.0):
    """Ends one child by its id: SIGTERM, then SIGKILL after the deadline; reaps it."""
    for sig in (signal.SIGTERM, signal.SIGKILL):
        try:
            os.kill(pid, sig)
        except ProcessLookupError:
            pass
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                done, _ = os.waitpid(pid, os.WNOHANG)
            except ChildProcessError:
                return
            if done:
                return
            time.sleep(0.01)


def reap_children():
    """Ends whatever child is left (an adb server forked by a client, reparented to us) by its id."""
    for pid in _children():
        _end(pid)


def _stop(proc, timeout=10.0):
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def free_listener():
    """A bound, listening loopback socket on a port the kernel picked."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.bind((LOOPBACK, 0))
    sock.listen(16)
    return sock


def parse_devices(text):
    """`adb devices` output as a list of (serial, state) pairs."""
    lines = text.split("\n")
    return [tuple(line.split("\t", 1)) for line in lines[1:] if "\t" in line]


class AdbServer:
    """A private real adb server run in the foreground, so its process id is ours."""

    def __init__(self, root):
        self.root = root
        self.home = os.path.join(root, "home")
        self.tmpdir = os.path.join(root, "tmp")
        os.makedirs(self.home, exist_ok=True)
        os.makedirs(self.tmpdir, exist_ok=True)
        self.port = None
        self.proc = None
        self.log_path = os.path.join(root, "adb-server.log")

    def env(self, extra=None):
        # Built from nothing: no ANDROID_SERIAL, ADB_VENDOR_KEYS or server address of the real user leaks in.
        env = {"PATH": os.path.dirname(ADB) + os.pathsep + "/bin", "HOME": self.home, "TMPDIR": self.tmpdir,
               "LANG": "C.UTF-8", "ANDROID_ADB_SERVER_PORT": str(self.port), **PRIVATE_SERVER}
        env.update(extra or {})
        return env

    def start(self, attempts=5):
        for _ in range(attempts):
            with socket.socket() as probe:
                probe.bind((LOOPBACK, 0))
                self.port = probe.getsockname()[1]
            log = open(self.log_path, "ab")
            self.proc = subprocess.Popen([ADB, "-P", str(self.port), "nodaemon", "server"], stdin=subprocess.DEVNULL,
                                         stdout=log, stderr=subprocess.STDOUT, env=self.env(),
                                         preexec_fn=_die_with_parent)
            log.close()
            poll(lambda: self.proc.poll() is not None or self.listening(), "the adb server to listen")
            if self.proc.poll() is None:
                return
            _stop(self.proc)  # the port was taken in the meantime: try another one
        raise AssertionError(f"the adb server did not start; see {self.log_path}")

    def listening(self):
        try:
            with socket.create_connection((LOOPBACK, self.port), timeout=1):
                return True
        except OSError:
            return False

    def adb(self, *args, timeout=30):
        """One real adb client run against this server. Never call it once the server is gone: the client
        would start a new one."""
        p = subprocess.run([ADB, *args], capture_output=True, env=self.env(), timeout=timeout,
                           stdin=subprocess.DEVNULL)
        return Run(p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace"), p.returncode)

    def devices(self):
        return parse_devices(self.adb("devices").out)

    def stop(self):
        if self.proc is None:
            return
        if self.proc.poll() is None:
            try:
                self.adb("kill-server", timeout=10)
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                pass
            _stop(self.proc)
        self.proc = None


class Daemon:
    """One simulated device daemon serving one device slot of the state file."""

    def __init__(self, state_path, log_path):
        listener = free_listener()
        self.port = listener.getsockname()[1]
        self.serial = f"{LOOPBACK}:{self.port}"
        try:
            self.proc = subprocess.Popen(
                [PYTHON, "-I", DAEMON, "--state", state_path, "--serial-in-state", self.serial,
                 "--listen-fd", str(listener.fileno()), "--log", log_path],
                pass_fds=[listener.fileno()], stdin=subprocess.DEVNULL, preexec_fn=_die_with_parent)
        finally:
            listener.close()

    def stop(self):
        _stop(self.proc)


@unittest.skipUnless(ADB, "the real adb is not installed (scripts/bootstrap installs the Debian package adb)")
class RealAdbTestCase(VexaTestCase):
    """Base of test classes that run vexa through the real adb. SLOTS maps a slot name to the handshake
    its daemon gives: "device", "unauthorized" or "offline"."""

    SLOTS = {}

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        become_subreaper()
        cls._class_tmp = tempfile.TemporaryDirectory(prefix="vexa-realadb-")
        root = cls._class_tmp.name
        cls.shared_state = os.path.join(root, "state.json")
        cls.service_log = os.path.join(root, "services.log")
        with open(cls.shared_state, "w", encoding="utf-8") as f:
            json.dump({"devices": []}, f)
        cls.server = AdbServer(root)
        cls.daemons = {}
        cls.pending = []  # adb clients left running: a connect to an offline device waits for its handshake
        cls.connected = {}  # serial -> SDK level announced when it was connected
        try:
            cls.server.start()
            for slot in cls.SLOTS:
                cls.daemons[slot] = Daemon(cls.shared_state, cls.service_log)
        except BaseException:
            cls._tear_down_processes()
            raise

    @classmethod
    def tearDownClass(cls):
        cls._tear_down_processes()
        cls._class_tmp.cleanup()
        super().tearDownClass()

    @classmethod
    def _tear_down_processes(cls):
        for proc in cls.pending:
            _stop(proc)
        cls.pending = []
        cls.server.stop()
        for daemon in cls.daemons.values():
            daemon.stop()
        reap_children()

    def setUp(self):
        super().setUp()
        # The daemons read the class's state file; both adb implementations are pointed at it.
        self.state_path = self.shared_state
        self.set_devices([])

    # Devices.
    def serial(self, slot):
        return self.daemons[slot].serial

    def use_devices(self, top=None, **slots):
        """Makes the given slots (slot name -> device dict) the only attached devices, in the state the slot's
        daemon gives. Returns {slot: serial}."""
        models = []
        wanted = {}
        for slot, model in slots.items():
            model = dict(model, serial=self.serial(slot), state=self.SLOTS[slot])
            models.append(model)
            wanted[model["serial"]] = model
        self.set_devices(models, **(top or {}))
        self._attach(wanted)
        return {slot: self.serial(slot) for slot in slots}

    def _attach(self, wanted):
        cls = type(self)
        listed = dict(self.server.devices())
        # Devices the test does not want, and those whose banner (features) announced another Android release.
        drop = [serial for serial, state in listed.items() if serial not in wanted or (
            state == "device" and cls.connected.get(serial) != wanted[serial]["props"].get("ro.build.version.sdk"))]
        for serial in drop:
            self.server.adb("disconnect", serial)
            cls.connected.pop(serial, None)
        poll(lambda: not set(drop) & set(dict(self.server.devices())), f"adb to drop {drop}")
        listed = dict(self.server.devices())
        for serial, model in wanted.items():
            if serial in listed:
                continue
            if model["state"] == "offline":
                # The connect waits for a handshake that never comes; the device is listed offline meanwhile.
                cls.pending.append(subprocess.Popen([ADB, "connect", serial], stdin=subprocess.DEVNULL,
                                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                                    env=self.server.env(), preexec_fn=_die_with_parent))
            else:
                self.server.adb("connect", serial)
            cls.connected[serial] = model.get("props", {}).get("ro.build.version.sdk")
        expected = sorted((serial, model["state"]) for serial, model in wanted.items())
        poll(lambda: sorted(self.server.devices()) == expected, f"adb devices to list {expected}")

    # Runs.
    def env(self, extra=None):
        """Environment of vexa with the real adb: no simulated adb on PATH."""
        env = {
            "PATH": os.path.dirname(ADB) + os.pathsep + "/bin",
            "HOME": self.home,
            "XDG_CACHE_HOME": self.cache,
            "TMPDIR": self.server.tmpdir,
            "ANDROID_ADB_SERVER_PORT": str(self.server.port),
            "LANG": "C.UTF-8",
            "ASAN_OPTIONS": "detect_leaks=1",
            **PRIVATE_SERVER,
        }
        env.update(extra or {})
        return env

    def vexa_double(self, *args, input=None, env=None, timeout=120):
        """The same vexa run through the simulated adb client."""
        p = subprocess.run([VEXA, *args], input=(input or "").encode(), capture_output=True,
                           env=VexaTestCase.env(self, env), timeout=timeout)
        return Run(p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace"), p.returncode)

    def adb_double(self, *args):
        p = subprocess.run([SIM_ADB, *args], capture_output=True, stdin=subprocess.DEVNULL,
                           env={"PATH": "/usr/bin:/bin", "VEXA_SIM_STATE": self.state_path})
        return Run(p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace"), p.returncode)

    def on_both(self, run):
        """Runs `run(real)` with the real adb, then with the double, each from the device state the test set.
        Returns ((real run, state after it), (double run, state after it)); the real one's state stays."""
        start = self.state()
        results = []
        for real in (False, True):
            with open(self.state_path, "w", encoding="utf-8") as f:
                json.dump(start, f)
            results.append((run(real), self.state()))
        return results[1], results[0]

    def device_commands(self, serial):
        """Command lines the daemons received since the last clear_device_log, for one device."""
        if not os.path.exists(self.service_log):
            return []
        with open(self.service_log, encoding="utf-8") as f:
            entries = [json.loads(line) for line in f if line.strip()]
        return [(e["service"].split(":", 1)[0], e["command"]) for e in entries if e.get("serial") == serial]

    def clear_device_log(self):
        if os.path.exists(self.service_log):
            os.remove(self.service_log)
