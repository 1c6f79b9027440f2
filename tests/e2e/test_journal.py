"""End-to-end tests of the change journal, history and undo against the simulated adb."""
import json
import os
import re
import signal
import subprocess
import time
import unittest

from harness import VEXA, JournalCase, VexaTestCase, device, is_action_call, sent_lines

A, B, C, D, E = "com.vendor.alpha", "com.vendor.beta", "com.vendor.gamma", "com.vendor.delta", "com.vendor.keep"
TIME = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ")
BATCH = re.compile(r"\d{8}-\d{6}-[0-9a-f]{6}")


def masked(text):
    return BATCH.sub("BATCH", TIME.sub("TIME", text))


class JournalTest(JournalCase):
    def action_calls(self):
        return [c for c in self.adb_calls() if is_action_call(c)]

    def test_history_and_two_undos_restore_the_exact_earlier_state(self):
        self.set_devices([device(sdk=34, packages={A: "enabled", B: "enabled", C: "disabled", D: "enabled",
                                                   E: "enabled"})])
        original = self.package_states()
        self.assertEqual(self.vexa("uninstall", A, B, C).code, 0)
        self.assertEqual(self.vexa("disable", D).code, 0)
        self.assertEqual(self.vexa("uninstall", "--dry-run", E).code, 0)  # records nothing

        r = self.vexa("history")
        self.assertRun(r, err="", code=0)
        row = "  TIME  Google Pixel 7 (SIM001)  user 0  "
        self.assertEqual(masked(r.out),
                         "Batch BATCH: uninstall\n"
                         f"{row}uninstall  {A}  Enabled → Uninstalled  done\n"
                         f"{row}uninstall  {B}  Enabled → Uninstalled  done\n"
                         f"{row}uninstall  {C}  Disabled → Uninstalled  done\n"
                         "\nBatch BATCH: disable\n"
                         f"{row}disable  {D}  Enabled → Disabled  done\n")
        self.assertEqual(masked(self.vexa("history", "--limit", "1").out),
                         f"Batch BATCH: disable\n{row}disable  {D}  Enabled → Disabled  done\n")
        self.assertEqual(self.vexa("history", "--device", "OTHER").out, "No changes recorded for device OTHER.\n")

        # One record before each line sent, one after each package's change is judged.
        records = json.loads(self.vexa("history", "--json").out)
        self.assertEqual(records, self.records())
        first = records[0]
        self.assertEqual({k: first[k] for k in ("v", "command", "undoes", "serial", "model", "user", "package",
                                                "before", "action", "phase", "step", "line", "outcome", "after")},
                         {"v": 1, "command": "uninstall", "undoes": None, "serial": "SIM001",
                          "model": "Google Pixel 7", "user": 0, "package": A, "before": "enabled",
                          "action": "uninstall", "phase": "before", "step": "change",
                          "line": f"pm uninstall --user 0 {A}", "outcome": None, "after": None})
        self.assertEqual([(r["package"], r["phase"], r["line"], r["outcome"], r["after"]) for r in records[-3:]],
                         [(D, "before", f"pm disable-user --user 0 {D}", None, None),
                          (D, "before", f"am force-stop --user 0 {D}", None, None),
                          (D, "after", None, "changed", "disabled")])

        self.clear_adb_log()
        r = self.vexa("undo", "--dry-run")
        self.assertRun(r, err="", code=0)
        self.assertEqual(masked(r.out), "Undoing batch BATCH (disable, 1 package(s), user 0) on: Google Pixel 7 "
                                        "(SIM001)\n\nDRY RUN - No changes will be made\n\n"
                                        f"  {D} (Disabled → Enabled)\n    Would run: pm enable --user 0 {D}\n\n"
                                        "Dry run completed. No changes were made.\n")
        self.assertEqual(self.action_calls(), [])

        r = self.vexa("undo")
        self.assertRun(r, err="", code=0)
        self.assertTrue(r.out.endswith(f"  {D} (Disabled → Enabled)\n    ✓ pm enable --user 0 {D}\n\n"
                                       "Operation completed successfully.\n"), r.out)
        r = self.vexa("undo")
        self.assertRun(r, err="", code=0)
        self.assertEqual(masked(r.out).splitlines()[:3],
                         ["Undoing batch BATCH (uninstall, 3 package(s), user 0) on: Google Pixel 7 (SIM001)", "",
                          f"  {C} (Uninstalled → Disabled)"])
        self.assertEqual(self.package_states(), original)

        r = self.vexa("undo")
        self.assertRun(r, out="", err="Error: Nothing to undo on device SIM001: the change journal holds no change "
                                      "there that is not undone\n", code=1)
        history = masked(self.vexa("history").out)
        self.assertIn("\nBatch BATCH: undo of batch BATCH\n", history)
        self.assertTrue(history.endswith(f"{row}enable  {A}  Uninstalled → Enabled  done\n"), history)

    def test_undo_refuses_a_batch_of_another_device_and_names_it(self):
        self.set_devices([device(sdk=34, packages={A: "enabled"}),
                          device(serial="SIM002", sdk=34, brand="Fair", model="Phone 5", packages={A: "enabled"})])
        self.assertEqual(self.vexa("uninstall", "--device", "SIM002", A).code, 0)
        batch = self.records()[0]["batch"]
        self.clear_adb_log()
        r = self.vexa("undo", "--device", "SIM001", "--batch", batch)
        self.assertRun(r, out="", err=f"Error: Batch {batch} was recorded on device SIM002 (Fair Phone 5), not on "
                                      "SIM001; connect that device or choose it with --device\n", code=1)
        self.assertEqual(self.action_calls(), [])
        r = self.vexa("undo", "--device", "SIM002", "--user", "10")
        self.assertEqual((r.code, r.err), (1, "Error: Nothing to undo on device SIM002 for user 10: the change "
                                              "journal holds no change there that is not undone\n"))
        self.assertRun(self.vexa("undo", "--device", "SIM002", "--batch", batch), err="", code=0)
        self.assertEqual(self.package_states("SIM002"), {A: {"0": "enabled"}})

    def test_a_kill_between_the_before_record_and_the_outcome_reads_as_unknown_and_undoes(self):
        self.set_devices([device(sdk=34, packages={A: "enabled", B: "enabled"},
                                 faults=[{"match": f"pm uninstall --user 0 {B}", "hang": True, "effect": True}])])
        p = subprocess.Popen([VEXA, "uninstall", A, B], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             env=self.env(), start_new_session=True)
        try:
            # Waits for the simulated link to take the command: the change is made, no answer comes.
            for _ in range(1200):
                if self.package_states().get(B) == {"0": "uninstalled"}:
                    break
                time.sleep(0.05)
            else:
                self.fail("the simulated device never received the uninstall")
        finally:
            os.killpg(p.pid, signal.SIGKILL)
            p.communicate()
        state = self.state()
        state["devices"][0]["faults"] = []
        self.set_devices(state["devices"])

        self.assertEqual([(r["package"], r["phase"]) for r in self.records()],
                         [(A, "before"), (A, "after"), (B, "before")])
        r = self.vexa("history")
        self.assertEqual(masked(r.out).splitlines()[1:],
                         [f"  TIME  Google Pixel 7 (SIM001)  user 0  uninstall  {A}  Enabled → Uninstalled  done",
                          f"  TIME  Google Pixel 7 (SIM001)  user 0  uninstall  {B}  Enabled → ?  outcome unknown"])
        r = self.vexa("undo")
        self.assertRun(r, err="", code=0)
        self.assertIn(f"  {B} (Uninstalled → Enabled)\n    ℹ The journal does not say how this change ended; the "
                      "state above is the device's\n", r.out)
        self.assertEqual(self.package_states(), {A: {"0": "enabled"}, B: {"0": "enabled"}})

    def test_torn_and_garbage_lines_are_skipped_with_one_warning(self):
        self.set_devices([device(sdk=34, packages={A: "enabled", B: "enabled"})])
        self.assertEqual(self.vexa("uninstall", A).code, 0)
        self.assertEqual(self.vexa("uninstall", B).code, 0)
        with open(self.journal, encoding="utf-8") as f:
            lines = f.read().splitlines(keepends=True)
        # A hand edit in the middle and a write cut short at the end.
        torn = lines[-1][: len(lines[-1]) // 2]
        with open(self.journal, "w", encoding="utf-8") as f:
            f.write("".join(lines[:2]) + "not json at all\n" + "".join(lines[2:-1]) + torn)
        warning = (f"Warning: skipped 2 unreadable line(s) of the change journal {self.journal}\n")
        r = self.vexa("history")
        self.assertRun(r, err=warning, code=0)
        self.assertIn(f"uninstall  {B}  Enabled → ?  outcome unknown", r.out)
        r = self.vexa("undo")
        self.assertRun(r, err=warning, code=0)
        self.assertEqual(self.package_states()[B], {"0": "enabled"})
        # Records written after the torn line stay readable.
        r = self.vexa("history")
        self.assertEqual(r.err, warning)
        self.assertIn(f"enable  {B}  Uninstalled → Enabled  done", r.out)

    def test_an_unwritable_journal_refuses_the_change_before_any_device_command(self):
        self.set_devices([device(sdk=34, packages={A: "enabled"})])
        blocker = os.path.join(self.tmp, "not-a-folder")
        with open(blocker, "w") as f:
            f.write("x")
        os.makedirs(os.path.join(self.tmp, "dir-journal", "vexa", "journal.jsonl"))
        os.makedirs(os.path.join(self.tmp, "full", "vexa"))
        os.symlink("/dev/full", os.path.join(self.tmp, "full", "vexa", "journal.jsonl"))
        cases = [("a file as the state folder", blocker, ["uninstall", A]),
                 ("a folder as the journal", os.path.join(self.tmp, "dir-journal"), ["disable", A]),
                 ("a full disk", os.path.join(self.tmp, "full"), ["uninstall", A]),
                 ("undo", blocker, ["undo"]),
                 ("apply", blocker, ["apply", "-"])]
        for what, base, args in cases:
            with self.subTest(what):
                self.clear_adb_log()
                r = self.vexa(*args, env={"XDG_STATE_HOME": base}, input=f"uninstalled {A}\n")
                self.assertEqual(r.code, 1, r.out + r.err)
                self.assertEqual(r.out, "")
                self.assertTrue(r.err.startswith("Error: Can't write the change journal, so nothing was sent to "
                                                 "the device: "), r.err)
                self.assertEqual(self.adb_calls(), [])
        self.assertEqual(self.package_states(), {A: {"0": "enabled"}})
        # A dry run records nothing and needs no journal.
        self.assertEqual(self.vexa("uninstall", "--dry-run", A, env={"XDG_STATE_HOME": blocker}).code, 0)

    def test_an_unreadable_android_version_refuses_every_change(self):
        d = device(sdk=34, packages={A: "enabled", B: "disabled"})
        d["props"]["ro.build.version.sdk"] = ""
        self.set_devices([d])
        refusal = ("Error: The Android version of device SIM001 could not be read, so vexa cannot tell which "
                   "commands it understands; nothing was sent (reconnect the device and try again)\n")
        profile = os.path.join(self.tmp, "profile.txt")
        with open(profile, "w") as f:
            f.write(f"uninstalled {A}\n")
        for args in (["uninstall", A], ["disable", "--dry-run", A], ["enable", B], ["apply", profile]):
            with self.subTest(args=args):
                self.assertRun(self.vexa(*args), out="", err=refusal, code=1)
        self.assertEqual(self.action_calls(), [])
        self.assertFalse(os.path.exists(self.journal) and os.path.getsize(self.journal) > 0)
        # Reading still works.
        self.assertEqual(self.vexa("list").code, 0)
        self.assertTrue(self.vexa("info", A, "--device", "SIM001").out.endswith("  State: Enabled\n"))
        self.assertEqual(self.vexa("export").out.splitlines()[-1], f"disabled {B}")
        r = self.vexa("repl", input=f"rm {A}\nlist\nexit\n")
        self.assertEqual(r.code, 0)
        self.assertEqual(r.err, refusal)
        self.assertEqual(self.action_calls(), [])
        self.assertEqual(self.package_states(), {A: {"0": "enabled"}, B: {"0": "disabled"}})

    def test_the_session_records_each_command_and_undoes_it(self):
        self.set_devices([device(sdk=34, packages={A: "enabled", B: "enabled"})])
        r = self.vexa("repl", input=f"rm {A} {B}\nhistory\nundo --dry-run\nundo\nhistory --limit 1\nexit\n")
        self.assertEqual((r.code, r.err), (0, ""))
        out = masked(r.out)
        row = "  TIME  Google Pixel 7 (SIM001)  user 0  "
        self.assertIn(f"Batch BATCH: uninstall\n{row}uninstall  {A}  Enabled → Uninstalled  done\n"
                      f"{row}uninstall  {B}  Enabled → Uninstalled  done\n", out)
        self.assertIn(f"  {B} (Uninstalled → Enabled)\n    ✓ cmd package install-existing --user 0 {B}\n", out)
        self.assertTrue(out.endswith(f"Batch BATCH: undo of batch BATCH\n{row}enable  {B}  Uninstalled → Enabled  "
                                     f"done\n{row}enable  {A}  Uninstalled → Enabled  done\nGoodbye!\n"), out)
        self.assertEqual(self.package_states(), {A: {"0": "enabled"}, B: {"0": "enabled"}})

    def test_a_fallback_is_recorded_with_the_state_it_left(self):
        self.set_devices([device(sdk=30, packages={A: "enabled"},
                                 faults=[{"match": "pm uninstall", "stdout": "Success\n"}])])
        self.assertEqual(self.vexa("uninstall", A).code, 0)
        self.assertEqual([(r["phase"], r["step"], r["line"], r["outcome"], r["after"]) for r in self.records()],
                         [("before", "change", f"pm uninstall --user 0 {A}", None, None),
                          ("before", "fallback", f"pm disable-user --user 0 {A}", None, None),
                          ("after", None, None, "fallback", "disabled")])
        self.assertIn("Enabled → Disabled  fallback: disabled package instead of uninstalling",
                      self.vexa("history").out)
        self.assertEqual(self.vexa("undo").code, 0)
        self.assertEqual(self.package_states(), {A: {"0": "enabled"}})

    def test_disable_keeps_data_and_clear_data_erases_it_recorded_and_never_undone(self):
        self.set_devices([device(sdk=34, packages={A: "enabled", B: "enabled"})])
        r = self.vexa("disable", A)
        self.assertRun(r, err="", code=0)
        self.assertEqual(self.action_calls(), [["-s", "SIM001", "shell", f"pm disable-user --user 0 {A}"],
                                               ["-s", "SIM001", "shell", f"am force-stop --user 0 {A}"]])
        self.clear_adb_log()
        r = self.vexa("disable", "--clear-data", B)
        self.assertRun(r, out=f"Disabling 1 package(s) on: Google Pixel 7 (SIM001)\n\n  {B} (Enabled)\n"
                              "    ⚠ The app's data will be erased; undo and enable cannot bring it back\n"
                              f"    ✓ pm disable-user --user 0 {B}\n    ✓ am force-stop --user 0 {B}\n"
                              f"    ✓ pm clear --user 0 {B}\n\nOperation completed successfully.\n", err="", code=0)
        self.assertEqual([(r["package"], r["phase"], r["step"], r["line"]) for r in self.records()[-4:]],
                         [(B, "before", "change", f"pm disable-user --user 0 {B}"),
                          (B, "before", "change", f"am force-stop --user 0 {B}"),
                          (B, "before", "change", f"pm clear --user 0 {B}"),
                          (B, "after", None, None)])
        row = "  TIME  Google Pixel 7 (SIM001)  user 0  "
        self.assertEqual(masked(self.vexa("history").out),
                         f"Batch BATCH: disable\n{row}disable  {A}  Enabled → Disabled  done\n"
                         f"\nBatch BATCH: disable\n{row}disable  {B}  Enabled → Disabled  done  app data erased\n")
        # Undo brings the package back and sends no erase of its own.
        self.clear_adb_log()
        self.assertRun(self.vexa("undo"), err="", code=0)
        self.assertEqual(sent_lines(self.action_calls()), [f"pm enable --user 0 {B}"])
        # Nothing to disable means nothing to erase; the flag belongs to disable only.
        self.clear_adb_log()
        r = self.vexa("disable", "--clear-data", A)
        self.assertRun(r, err="", code=0)
        self.assertEqual(self.action_calls(), [])
        self.assertEqual(self.vexa("uninstall", "--clear-data", A).code, 2)

    def test_a_journal_that_cannot_be_read_or_is_no_file_is_an_error(self):
        self.set_devices([device(sdk=34, packages={A: "enabled"})])
        folder = os.path.join(self.state_home, "vexa")
        os.makedirs(folder)
        # A symlink loop: not "nothing recorded", which would make undo report nothing to undo.
        os.symlink(self.journal, self.journal)
        for args in (["history"], ["undo", "--dry-run"], ["undo"]):
            with self.subTest(args=args):
                r = self.vexa(*args)
                self.assertEqual((r.code, r.out), (1, ""))
                # undo opens the journal for writing first, and says so when that fails.
                self.assertRegex(r.err, f"^Error: Can't (read|write) the change journal.*Too many levels of "
                                        "symbolic links\n$")
                self.assertEqual(self.action_calls(), [])
        os.remove(self.journal)
        # A FIFO: a change command neither hangs on it nor sends anything.
        os.mkfifo(self.journal)
        self.clear_adb_log()
        r = self.vexa("uninstall", A, timeout=20)
        self.assertRun(r, out="", err="Error: Can't write the change journal, so nothing was sent to the device: "
                                      f"Can't open {self.journal}: not a regular file\n", code=1)
        self.assertEqual(self.adb_calls(), [])
        self.assertEqual(self.package_states(), {A: {"0": "enabled"}})

    def test_undo_shows_package_names_from_the_journal_escaped(self):
        self.set_devices([device(sdk=34, packages={A: "enabled"})])
        self.assertEqual(self.vexa("uninstall", A).code, 0)
        records = self.records()
        hostile = "com.x\x1b]0;owned\x07\x1b[2J"
        with open(self.journal, "a", encoding="utf-8") as f:
            for record in records:
                f.write(json.dumps(dict(record, package=hostile)) + "\n")
        r = self.vexa("undo")
        self.assertNotIn("\x1b", r.out + r.err)
        self.assertIn("  com.x�]0;owned��[2J: not on the device, skipped\n", r.out)


class UndoEndsTest(JournalCase):
    """Undo always finishes: a cut undo is resumed, an undo with nothing to send settles its batch, two
    undos never revert one batch, and a batch that names two devices is refused."""

    def undone_batches(self):
        return [r["undoes"] for r in self.records() if r["command"] == "undo"]

    def test_an_undo_cut_short_is_resumed_by_the_next_one(self):
        names = [f"com.vendor.p{i}" for i in range(5)]
        self.set_devices([device(packages={n: "enabled" for n in names})])
        self.assertEqual(self.vexa("uninstall", *names).code, 0)
        # The link drops after two lines of the undo's script.
        state = self.state()
        state["devices"][0]["drop_after"] = {"lines": 2}
        self.set_devices(state["devices"])
        self.assertEqual(self.vexa("undo").code, 1)
        self.assertEqual(sorted(s["0"] for s in self.package_states().values()).count("uninstalled"), 3)
        resumed = self.vexa("undo")
        self.assertEqual(resumed.code, 0, resumed.err)
        self.assertIn("(uninstall, 4 package(s), user 0)", resumed.out)  # the one not confirmed, and the 3 left
        self.assertEqual({s["0"] for s in self.package_states().values()}, {"enabled"})
        self.assertIn("Nothing to undo", self.vexa("undo").err)

    def test_an_undo_with_nothing_to_send_settles_its_batch(self):
        self.set_devices([device(packages={A: "enabled", B: "enabled"})])
        self.assertEqual(self.vexa("uninstall", A).code, 0)
        self.assertEqual(self.vexa("uninstall", B).code, 0)
        # B comes back outside vexa: undoing its batch has nothing to send, and says so in the journal.
        state = self.state()
        state["devices"][0]["packages"][B]["0"] = "enabled"
        self.set_devices(state["devices"])
        first = self.vexa("undo")
        self.assertEqual(first.code, 0, first.err)
        self.assertIn(f"  {B}: already Enabled, skipped\n", first.out)
        second = self.vexa("undo")
        self.assertEqual(second.code, 0, second.err)
        self.assertIn(f"  {A} (Uninstalled → Enabled)\n", second.out)
        self.assertIn(f"enable  {B}  Enabled → Enabled  skipped: already Enabled", masked(self.vexa("history").out))
        self.assertIn("Nothing to undo", self.vexa("undo").err)

    def test_two_undos_at_once_revert_two_batches(self):
        self.set_devices([device(packages={A: "enabled", B: "enabled"}, latency=0.3)])
        self.assertEqual(self.vexa("uninstall", A).code, 0)
        self.assertEqual(self.vexa("uninstall", B).code, 0)
        runs = [subprocess.Popen([VEXA, "undo"], env=self.env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                for _ in range(2)]
        codes = [p.wait(timeout=120) for p in runs]
        for p in runs:
            p.stdout.close()
            p.stderr.close()
        self.assertEqual(codes, [0, 0])
        undone = self.undone_batches()
        self.assertEqual(len(set(undone)), 2, undone)
        self.assertEqual({s["0"] for s in self.package_states().values()}, {"enabled"})

    def test_a_batch_naming_two_devices_is_refused(self):
        self.set_devices([device(packages={A: "enabled", B: "enabled"})])
        self.assertEqual(self.vexa("uninstall", A, B).code, 0)
        lines = self.records()
        lines[-1]["serial"] = "OTHER9"
        with open(self.journal, "w", encoding="utf-8") as f:
            f.write("".join(json.dumps(r) + "\n" for r in lines))
        run = self.vexa("undo")
        self.assertEqual(run.code, 1)
        self.assertIn("names more than one device or user (SIM001 user 0 and OTHER9 user 0)", run.err)
        self.assertFalse(any(is_action_call(c) for c in self.adb_calls()[-3:]))


if __name__ == "__main__":
    unittest.main()
