"""Shared harness of the end-to-end tests: runs the real vexa binary against the simulated adb."""
import json
import os
import subprocess
import tempfile
import unittest
from dataclasses import dataclass

SOURCE_DIR = os.environ.get("VEXA_SOURCE_DIR", os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..")))
VEXA = os.environ.get("VEXA_BIN", os.path.join(SOURCE_DIR, "build", "debug", "vexa"))
SIM_DIR = os.path.join(SOURCE_DIR, "tests", "sim")


def is_action_call(call):
    """An adb call that carries state-change lines: one argument after "shell" that is not only package
    listings (a batch reads every listing in one script) and their markers."""
    if len(call) != 4 or call[2] != "shell":
        return False
    statements = call[3].split("\n")
    return not all(s.startswith("pm list packages ") or s.startswith("echo ") for s in statements)


def sent_lines(calls):
    """The device command lines that action calls carried, a batch script's markers left out."""
    return [s for c in calls if is_action_call(c) for s in c[3].split("\n") if not s.startswith("echo ")]


@dataclass
class Run:
    out: str
    err: str
    code: int


def device(serial="SIM001", sdk=34, brand="Google", model="Pixel 7", users=(0,), packages=None, state="device",
           protected=(), **extra):
    """One simulated device; packages maps a name to a state for every user, or to {user: state}."""
    pkgs = {}
    for name, st in (packages or {}).items():
        pkgs[name] = {str(u): s for u, s in st.items()} if isinstance(st, dict) else {str(u): st for u in users}
    d = {
        "serial": serial,
        "state": state,
        "props": {"ro.product.brand": brand, "ro.product.model": model, "ro.build.version.sdk": str(sdk)},
        "users": [{"id": u, "name": "Owner" if u == 0 else f"User {u}", "running": True,
                   "protected": u in protected} for u in users],
        "packages": pkgs,
    }
    d.update(extra)
    return d


class VexaTestCase(unittest.TestCase):
    maxDiff = None

    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="vexa-e2e-")
        # A cleanup, not tearDown: cleanups that a test adds later (stopping a server whose socket
        # lives in this folder) run first, also when the test fails.
        self.addCleanup(self._tmp.cleanup)
        self.tmp = self._tmp.name
        self.home = os.path.join(self.tmp, "home")
        self.cache = os.path.join(self.tmp, "cache")
        os.makedirs(self.home)
        self.state_path = os.path.join(self.tmp, "state.json")
        self.log_path = os.path.join(self.tmp, "adb.log")
        self.set_devices([])

    def env(self, extra=None):
        env = {
            "PATH": SIM_DIR + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.home,
            "XDG_CACHE_HOME": self.cache,
            "VEXA_SIM_STATE": self.state_path,
            "VEXA_SIM_LOG": self.log_path,
            "LANG": "C.UTF-8",
            "ASAN_OPTIONS": "detect_leaks=1",
        }
        env.update(extra or {})
        return env

    def set_devices(self, devices, **top):
        state = {"devices": list(devices)}
        state.update(top)
        with open(self.state_path, "w", encoding="utf-8") as f:
            json.dump(state, f)

    def state(self):
        with open(self.state_path, encoding="utf-8") as f:
            return json.load(f)

    def package_states(self, serial="SIM001"):
        for d in self.state()["devices"]:
            if d["serial"] == serial:
                return d["packages"]
        raise KeyError(serial)

    def vexa(self, *args, input=None, env=None, timeout=120):
        p = subprocess.run([VEXA, *args], input=(input or "").encode(), capture_output=True,
                           env=self.env(env), timeout=timeout)
        return Run(p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace"), p.returncode)

    def adb_calls(self):
        if not os.path.exists(self.log_path):
            return []
        with open(self.log_path, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]

    def clear_adb_log(self):
        if os.path.exists(self.log_path):
            os.remove(self.log_path)

    def assertRun(self, run, out=None, err=None, code=0):
        if out is not None:
            self.assertEqual(run.out, out)
        if err is not None:
            self.assertEqual(run.err, err)
        self.assertEqual(run.code, code, f"stdout:\n{run.out}\nstderr:\n{run.err}")


def entry(list_kind="Oem", removal="Recommended", description="", **extra):
    """One debloat-list record in the file format."""
    record = {"list": list_kind, "description": description, "dependencies": [], "neededBy": [], "labels": [],
              "removal": removal}
    record.update(extra)
    return record


def write_lists(case, entries):
    """Writes a list file as the cache file of the test's private cache folder."""
    folder = os.path.join(case.cache, "vexa")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "vexa_lists.json"), "w", encoding="utf-8") as f:
        json.dump(entries, f, ensure_ascii=False)


class JournalCase(VexaTestCase):
    """A private state folder, so that the change journal is the test's own."""

    def setUp(self):
        super().setUp()
        self.state_home = os.path.join(self.tmp, "state")
        self.journal = os.path.join(self.state_home, "vexa", "journal.jsonl")

    def env(self, extra=None):
        env = super().env({"XDG_STATE_HOME": self.state_home})
        env.update(extra or {})
        return env

    def records(self):
        with open(self.journal, encoding="utf-8") as f:
            return [json.loads(line) for line in f]
