"""Hostile devices and hostile list servers: what the user sees, and that nothing else happens."""
import gzip
import json
import os
import signal
import subprocess
import threading
import time
import unittest

from harness import VEXA, VexaTestCase, device, entry, write_lists
from https_server import ScriptedServer, drip, ok, redirect, silence, truncated

R = "\ufffd"  # what a control character or an invalid byte is shown as
FAILED = "Error: Failed to update lists from remote, using cached version\n"
UPDATED = "Updating VEXA package lists from remote repository...\n\u2713 Successfully updated package lists\n"
REMOTE = json.dumps({"com.remote.app": entry(description="Fetched.")}).encode()
MAX_BYTES = 8 * 1024 * 1024


class HostileDevice(VexaTestCase):
    def shell_lines(self):
        return [" ".join(c) for c in self.adb_calls()]

    def test_listing_lines_that_are_no_package_names(self):
        # Names a shell would act on, lines without the prefix, invalid UTF-8 and carriage returns
        # in every place: only the real names are listed, and nothing else reaches a command line.
        extra = [
            "package:com.a.b;reboot", "package:$(reboot)", "package:`reboot`", "package:com.a.c && reboot",
            "WARNING:com.not.a.pkg", "PACKAGE:com.shouted.pkg", "package:com.bad\udcffutf8",
            "package:com.cr.one\r\r", "package:com.cr.two\rpackage:com.cr.three", "\r", "",
            "package:com.cr.four\r",
        ]
        self.set_devices([device(packages={"com.a.b": "enabled"}, listing_extra=extra, crlf=True)])
        r = self.vexa("list")
        self.assertRun(r, out="Listing packages on: Google Pixel 7 (SIM001)\n\n"
                              "[Unlisted - Enabled] com.a.b\n[Unlisted - Enabled] com.cr.one\n"
                              "[Unlisted - Enabled] com.cr.four\n\nTotal: 3 package(s)\n", err="")
        cases = [("com.not.a.pkg", "Package not found on device"),
                 ("com.a.b;reboot", "Package not found on device")]
        for name, message in cases:
            with self.subTest(name):
                self.clear_adb_log()
                r = self.vexa("uninstall", name)
                self.assertRun(r, err=f"Error: {message}\n", code=1)
                self.assertFalse([c for c in self.shell_lines() if "uninstall" in c], self.shell_lines())

    def test_control_characters_and_invalid_utf8_from_the_device_and_the_list(self):
        model = "\x1b]0;owned\x07Pixel\x1b[2J \udcff\x9b1m"
        self.set_devices([device(model=model, packages={"com.a.b": "enabled"})])
        write_lists(self, {"com.a.b": entry(description="Clears\x1b[2J the\tscreen\nsecond\x1b[31m line")})
        shown = f"Google {R}]0;owned{R}Pixel{R}[2J {R}{R}1m"
        cases = [
            (("devices",), f"  Model:       {shown}\n"),
            (("list",), f"Listing packages on: {shown} (SIM001)\n\n"
                        f"[Recommended - Enabled] com.a.b - Clears{R}[2J the\tscreen\n"),
            (("info", "com.a.b", "--device", "SIM001"),
             f"  Description: Clears{R}[2J the\tscreen\nsecond{R}[31m line\n\nDevice: {shown} (SIM001)\n"),
            (("disable", "com.a.b", "--dry-run"), f"Disabling 1 package(s) on: {shown} (SIM001)\n"),
        ]
        for args, part in cases:
            with self.subTest(args[0]):
                r = self.vexa(*args)
                self.assertEqual(r.code, 0, r.err)
                self.assertIn(part, r.out)
                self.assertNotIn("\x1b", r.out + r.err)
                self.assertNotIn("\x07", r.out + r.err)
        self.set_devices([device(model=model, packages={"com.a.b": "enabled"})])
        r = self.vexa("repl", input="device\nexit\n")
        self.assertIn(f"Connected to: {shown} (SIM001)\n", r.out)
        self.assertIn(f"Device: {shown} (SIM001), Android SDK: 34, User: 0\n", r.out)

    def test_device_answer_with_escape_sequences_in_an_error(self):
        self.set_devices([device(packages={"com.a.b": "enabled"},
                                 faults=[{"match": "pm uninstall", "stdout": "Failure [\x1b[2JBOOM]\r\n", "exit": 1}])])
        r = self.vexa("uninstall", "com.a.b")
        self.assertEqual(r.code, 1)
        self.assertIn(f"-> Failure [{R}[2JBOOM]\n", r.err)
        self.assertNotIn("\x1b", r.err)

    def test_a_fifty_megabyte_listing(self):
        junk = "WARNING: " + "x" * 990
        self.set_devices([device(packages={"com.a.b": "enabled"},
                                 listing_repeat={"line": junk, "count": 50 * 1024 * 1024 // len(junk)})])
        r = self.vexa("list", timeout=300)
        self.assertRun(r, out="Listing packages on: Google Pixel 7 (SIM001)\n\n[Unlisted - Enabled] com.a.b\n\n"
                              "Total: 1 package(s)\n", err="")

    def test_adb_that_leaves_a_child_holding_its_output(self):
        # The child would hold the pipes for a minute; vexa reads on only briefly once adb has exited.
        self.set_devices([device(faults=[{"match": "pm list users", "linger": 60, "effect": True}])])
        r = self.vexa("devices", timeout=30)
        self.assertRun(r, code=0)
        self.assertIn("  Users:       1 user(s)\n", r.out)

    def test_ctrl_c_while_adb_hangs_ends_vexa_and_its_adb(self):
        # Discovery's listing answers; the command's own listing hangs.
        self.set_devices([device(faults=[{"match": "list packages -s --user", "effect": True},
                                         {"match": "list packages", "sleep": 600}])])
        p = subprocess.Popen([VEXA, "list"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, env=self.env())
        adb = None
        try:
            while adb is None:  # until vexa runs the hanging listing
                self.assertIsNone(p.poll(), "vexa ended early")
                if any(c[-4:] == ["pm", "list", "packages", "-s"] for c in self.adb_calls()):
                    time.sleep(0.5)
                    adb = children(p.pid)
                    self.assertTrue(adb)
                time.sleep(0.1)
            p.send_signal(signal.SIGINT)
            out, _ = p.communicate(timeout=30)
        finally:
            if p.poll() is None:
                p.kill()
        self.assertEqual(p.returncode, -signal.SIGINT)
        # What was printed before the wait is kept.
        self.assertEqual(out.decode(), "Listing packages on: Google Pixel 7 (SIM001)\n\n")
        for pid in adb:
            self.assertFalse(os.path.exists(f"/proc/{pid}"), f"adb {pid} still runs")


def children(pid):
    found = []
    for task in os.listdir(f"/proc/{pid}/task"):
        with open(f"/proc/{pid}/task/{task}/children") as f:
            found += [int(c) for c in f.read().split()]
    return found


class HostileServer(VexaTestCase):
    def update(self, server):
        return self.vexa("update", env={"VEXA_LISTS_URL": server.url}, timeout=200)

    def cache_file(self):
        return os.path.join(self.cache, "vexa", "vexa_lists.json")

    def test_hostile_answers(self):
        # Each case with what the user sees on standard error and whether the cache was replaced.
        # The slow ones (a server that drips or says nothing) run side by side.
        bomb = gzip.compress(b"\0" * (64 * 1024 * 1024))
        too_big = "Warning: remote list is bigger than 8MiB\n" + FAILED
        stalled = ("Warning: timed out: the server sent less than 1 KiB per second for 30 seconds "
                   "(Operation too slow. Less than 1024 bytes/sec transferred the last 30 seconds)\n" + FAILED)
        cases = [
            ("oversize", [ok(REMOTE + b" " * MAX_BYTES)], too_big, False),
            ("gzip bomb", [{"status": 200, "body": bomb, "headers": {"Content-Encoding": "gzip"}}], too_big, False),
            ("cut body, then whole", [truncated(REMOTE, 10), ok(REMOTE)], "", True),
            ("redirect loop", [lambda s: redirect(s.url + "vexa_lists.json")], None, False),
            ("drip", [drip(REMOTE + b" " * 4096)], stalled, False),
            ("silence", [silence()], stalled, False),
        ]
        results = {}

        def run(what, steps):
            case = HostileServer("test_hostile_answers")
            case.setUp()
            try:
                with ScriptedServer(steps) as server:
                    results[what] = (case.update(server), os.path.exists(case.cache_file()))
            finally:
                case.tearDown()

        threads = [threading.Thread(target=run, args=(what, steps)) for what, steps, _, _ in cases]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        for what, _, err, cached in cases:
            with self.subTest(what):
                r, written = results[what]
                if err is not None:
                    self.assertEqual(r.err, err)
                else:
                    # A redirect that would leave https is refused at once, so the loop never starts.
                    self.assertTrue(r.err.endswith(FAILED), r.err)
                self.assertEqual(r.out, UPDATED if cached else UPDATED.splitlines(keepends=True)[0])
                self.assertEqual(r.code, 0 if cached else 1)
                self.assertEqual(written, cached)


if __name__ == "__main__":
    unittest.main()
