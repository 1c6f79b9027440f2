"""End-to-end tests of fleets (--all-devices, --json on the change commands) against the simulated adb."""
import json
import os
import pty
import subprocess
import threading

from harness import VEXA, VexaTestCase, device

P = ["com.vendor.p1", "com.vendor.p2", "com.vendor.p3"]


def phone(serial, packages=None, **extra):
    return device(serial=serial, packages={**{p: "enabled" for p in P}, **(packages or {})}, **extra)


class FleetTest(VexaTestCase):
    def setUp(self):
        super().setUp()
        self.env_extra = {"XDG_STATE_HOME": os.path.join(self.tmp, "state")}
        self.journal = os.path.join(self.tmp, "state", "vexa", "journal.jsonl")
        self.profile = os.path.join(self.tmp, "p.profile")
        with open(self.profile, "w", encoding="utf-8") as f:
            f.write("".join(f"uninstalled {p}\n" for p in P))

    def run_vexa(self, *args, **kw):
        return self.vexa(*args, env=self.env_extra, **kw)

    def fleet(self):
        failing = phone("FAIL02", faults=[{"match": f"pm uninstall --user 0 {P[1]}", "exit": 1,
                                          "stdout": "Failure [DELETE_FAILED_INTERNAL_ERROR]\n"}])
        self.set_devices([phone("OK01"), failing, phone("127.0.0.1:5555"), device(serial="LOCKED", state="unauthorized"),
                          device(serial="GONE", state="offline")])

    def single_block(self, serial):
        """What apply prints for that device alone."""
        return self.run_vexa("apply", self.profile, "--device", serial).out

    def test_apply_on_every_device_prints_whole_blocks_and_a_summary(self):
        self.fleet()
        run = self.run_vexa("apply", self.profile, "--all-devices")
        self.assertEqual(run.code, 1)
        self.assertEqual(run.err, "Error: 3 of 5 device(s) did not finish: FAIL02 (failed), GONE (skipped), "
                                  "LOCKED (skipped)\n")
        self.assertTrue(run.out.startswith(
            "== GONE ==\nSkipped: offline (reconnect it)\n\n"
            "== LOCKED ==\nSkipped: unauthorized (allow USB debugging on the phone's screen)\n\n"), run.out)
        self.assertTrue(run.out.endswith(
            "Device                           Changed  Skipped  Failed  Outcome\n"
            "Google Pixel 7 (127.0.0.1:5555)        3        0       0  done\n"
            "Google Pixel 7 (FAIL02)                2        0       1  failed\n"
            "GONE                                   -        -       -  skipped: offline (reconnect it)\n"
            "LOCKED                                 -        -       -  skipped: unauthorized (allow USB debugging on "
            "the phone's screen)\n"
            "Google Pixel 7 (OK01)                  3        0       0  done\n"), run.out)
        # Each device's block is the whole text the one-device command prints, never interleaved.
        failed_block = (f"✗ Failed to execute `pm uninstall --user 0 {P[1]}`")
        self.assertIn(failed_block, run.out)
        self.assertIn(f"Error: 1 package(s) could not be changed: {P[1]}\n\n", run.out)
        self.set_devices([phone("OK01")])
        alone = self.single_block("OK01")
        self.assertIn("== Google Pixel 7 (OK01) ==\n" + alone + "\n", run.out)
        # One journal batch per device.
        with open(self.journal, encoding="utf-8") as f:
            batches = {}
            for line in f:
                r = json.loads(line)
                batches.setdefault(r["batch"], set()).add(r["serial"])
        self.assertEqual(sorted(s for b in batches.values() for s in b),
                         ["127.0.0.1:5555", "FAIL02", "OK01", "OK01"])
        self.assertTrue(all(len(s) == 1 for s in batches.values()))

    def test_json_gives_one_document_with_a_result_per_device(self):
        self.fleet()
        run = self.run_vexa("uninstall", P[0], "--all-devices", "--json")
        self.assertEqual(run.code, 1)
        doc = json.loads(run.out)
        self.assertEqual(doc["command"], "uninstall")
        found = {d["serial"]: (d["outcome"], d["changed"], d["skipped"], d["failed"]) for d in doc["devices"]}
        self.assertEqual(found, {"127.0.0.1:5555": ("done", 1, 0, 0), "FAIL02": ("done", 1, 0, 0),
                                 "OK01": ("done", 1, 0, 0), "LOCKED": ("skipped", 0, 0, 0),
                                 "GONE": ("skipped", 0, 0, 0)})
        self.assertIn("Uninstalling 1 package(s) on: Google Pixel 7 (OK01)", doc["devices"][-1]["output"])
        # --json alone is one device, chosen as the one-device commands choose it.
        single = json.loads(self.run_vexa("enable", P[0], "--json", "--device", "OK01").out)
        self.assertEqual([d["serial"] for d in single["devices"]], ["OK01"])

    def test_export_writes_one_profile_per_device_under_a_safe_name(self):
        self.set_devices([phone("OK01", packages={P[0]: "disabled"}), phone("10.0.0.7:5555"),
                          phone("../evil", packages={P[1]: "uninstalled"})])
        out = os.path.join(self.tmp, "profiles")
        run = self.run_vexa("export", "--all-devices", "-o", out)
        self.assertEqual(run.code, 0, run.err)
        self.assertEqual(sorted(os.listdir(out)), ["10.0.0.7_5555.profile", "OK01.profile", "_.._evil.profile"])
        with open(os.path.join(out, "OK01.profile"), encoding="utf-8") as f:
            self.assertIn(f"\ndisabled {P[0]}\n", f.read())
        self.assertFalse(os.path.exists(os.path.join(self.tmp, "evil")))

    def test_fleet_options_that_exclude_each_other_are_rejected(self):
        self.fleet()
        for args in (("apply", self.profile, "--all-devices", "--device", "OK01"), ("export", "--all-devices")):
            run = self.run_vexa(*args)
            self.assertEqual(run.code, 2, args)
            self.assertIn("Run with --help for more information.", run.err)
        self.assertEqual([c for c in self.adb_calls()], [])

    def test_a_terminal_sees_a_live_status_line_per_device(self):
        self.set_devices([phone("OK01", latency=0.3), phone("OK02", latency=0.3)])
        master, slave = pty.openpty()
        env = self.env(self.env_extra)
        env["TERM"] = "xterm"
        p = subprocess.Popen([VEXA, "apply", self.profile, "--all-devices"], env=env, stdout=subprocess.PIPE,
                             stderr=slave, stdin=subprocess.DEVNULL)
        os.close(slave)
        seen = []
        reader = threading.Thread(target=lambda: seen.append(_read_all(master)))
        reader.start()
        out = p.communicate(timeout=120)[0].decode()
        reader.join()
        os.close(master)
        status = seen[0]
        self.assertEqual(p.returncode, 0)
        self.assertIn("  OK01  ", status)
        self.assertIn("\x1b[", status)
        self.assertTrue(status.endswith("\x1b[J") or "\x1b[J" in status[-20:], repr(status[-80:]))
        self.assertIn("Operation completed successfully.", out)
        self.assertNotIn("\x1b", out)


def _read_all(fd):
    chunks = []
    while True:
        try:
            data = os.read(fd, 4096)
        except OSError:
            break
        if not data:
            break
        chunks.append(data)
    return b"".join(chunks).decode("utf-8", "replace")


class JournalStressTest(VexaTestCase):
    """Four processes, each with sixteen device workers, append to one journal at once."""

    def test_no_record_is_lost_or_torn(self):
        serials = [f"PHONE{i:02d}" for i in range(16)]
        self.set_devices([phone(s) for s in serials])
        state = os.path.join(self.tmp, "state")
        profile = os.path.join(self.tmp, "p.profile")
        with open(profile, "w", encoding="utf-8") as f:
            f.write("".join(f"disabled {p}\n" for p in P))
        runs = [subprocess.Popen([VEXA, "apply", profile, "--all-devices"], stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL, env=self.env({"XDG_STATE_HOME": state}))
                for _ in range(4)]
        for p in runs:
            p.wait(timeout=600)
        with open(os.path.join(state, "vexa", "journal.jsonl"), encoding="utf-8") as f:
            lines = f.read().split("\n")
        self.assertEqual(lines[-1], "")
        records = [json.loads(line) for line in lines[:-1]]  # a torn line would not parse
        batches = {}
        for r in records:
            batches.setdefault(r["batch"], []).append(r)
        # Every batch is one device's, and every package sent has its outcome.
        for batch, rs in batches.items():
            self.assertEqual(len({r["serial"] for r in rs}), 1, batch)
            sent = {r["package"] for r in rs if r["phase"] == "before"}
            judged = {r["package"] for r in rs if r["phase"] == "after"}
            self.assertEqual(sent - judged, set(), batch)
        self.assertEqual({r["serial"] for r in records}, set(serials))
