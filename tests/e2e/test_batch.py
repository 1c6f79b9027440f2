"""End-to-end tests of the batched device session that apply and undo use, against the simulated adb."""
import json
import os

from harness import VexaTestCase, device, is_action_call

OK1, OK2, FAILS, FALLS, VANISHES, MOVED = ("com.vendor.ok1", "com.vendor.ok2", "com.vendor.fails",
                                           "com.vendor.falls", "com.vendor.vanishes", "com.vendor.moved")


class BatchTest(VexaTestCase):
    def setUp(self):
        super().setUp()
        self.env_extra = {"XDG_STATE_HOME": os.path.join(self.tmp, "state")}
        self.journal = os.path.join(self.tmp, "state", "vexa", "journal.jsonl")

    def run_vexa(self, *args, **kw):
        return self.vexa(*args, env=self.env_extra, **kw)

    def profile(self, lines):
        path = os.path.join(self.tmp, "p.profile")
        with open(path, "w", encoding="utf-8") as f:
            f.write("".join(line + "\n" for line in lines))
        return path

    def records(self):
        with open(self.journal, encoding="utf-8") as f:
            return [json.loads(line) for line in f]

    def outcomes(self):
        """package -> outcome of its after record, or None when it has only before records."""
        found = {}
        for r in self.records():
            if r["phase"] == "after":
                found[r["package"]] = r["outcome"]
            else:
                found.setdefault(r["package"], None)
        return found

    def test_failures_fallbacks_and_a_vanishing_package_each_end_in_their_own_block(self):
        self.set_devices([device(users=(0, 10), packages={OK1: "enabled", OK2: "enabled", FAILS: "enabled",
                                                           FALLS: "enabled", VANISHES: "disabled"},
                                 faults=[{"match": f"pm uninstall --user 0 {FAILS}", "exit": 1,
                                          "stdout": "Failure [DELETE_FAILED_INTERNAL_ERROR]\n"},
                                         {"match": f"pm uninstall --user 0 {FALLS}", "stdout": "Success\n"}],
                                 side_effects=[{"match": f"pm enable --user 0 {VANISHES}", "package": VANISHES,
                                                "set": {"0": None}}])])
        run = self.run_vexa("apply", self.profile([f"uninstalled {OK1}", f"uninstalled {FAILS}",
                                                   f"uninstalled {FALLS}", f"enabled {VANISHES}",
                                                   f"uninstalled {OK2}"]))
        self.assertRun(run, code=1, out=(
            "Applying 5 package(s) from " + os.path.join(self.tmp, "p.profile") + " on: Google Pixel 7 (SIM001), "
            "user 0\n\n"
            f"  {OK1} (Enabled → Uninstalled)\n"
            f"    ✓ pm uninstall --user 0 {OK1}\n"
            "    ℹ Detected cross-user restoration: package exists on user 10 (Enabled) after uninstalling from user 0\n\n"
            f"  {FAILS} (Enabled → Uninstalled)\n"
            f"    ✗ Failed to execute `pm uninstall --user 0 {FAILS}`: pm uninstall --user 0 {FAILS} -> "
            "Failure [DELETE_FAILED_INTERNAL_ERROR]\n\n"
            f"  {FALLS} (Enabled → Uninstalled)\n"
            f"    ✓ pm uninstall --user 0 {FALLS}\n"
            "    ⚠ Package state verification failed: expected Uninstalled, got Enabled\n"
            "    ↻ Fallback: disabled package instead of uninstalling\n\n"
            f"  {VANISHES} (Disabled → Enabled)\n"
            f"    ✓ pm enable --user 0 {VANISHES}\n"
            f"    ✗ Package '{VANISHES}' was not found on device for user 0\n\n"
            f"  {OK2} (Enabled → Uninstalled)\n"
            f"    ✓ pm uninstall --user 0 {OK2}\n"
            "    ℹ Detected cross-user restoration: package exists on user 10 (Enabled) after uninstalling from user 0\n\n"),
            err=f"Error: 2 package(s) could not be changed: {FAILS}, {VANISHES}\n")
        states = self.package_states()
        self.assertEqual((states[OK1]["0"], states[OK2]["0"], states[FAILS]["0"], states[FALLS]["0"]),
                         ("uninstalled", "uninstalled", "enabled", "disabled"))
        self.assertEqual(self.outcomes(), {OK1: "changed", FAILS: "failed", FALLS: "fallback", VANISHES: "failed",
                                           OK2: "changed"})
        # The listings once before and once after each sending, the action lines and the fallback in a
        # script each: four shell runs besides discovery.
        shells = [c for c in self.adb_calls() if "shell" in c and "\n" in c[-1]]
        self.assertEqual(len(shells), 5)
        self.assertEqual(len([c for c in shells if is_action_call(c)]), 2)

    def test_a_link_lost_part_way_leaves_unknown_outcomes_that_undo_restores(self):
        names = [f"com.vendor.p{i}" for i in range(6)]
        # The link drops after the device ran three of the six lines: the third one's answer is lost.
        self.set_devices([device(packages={n: "enabled" for n in names}, drop_after={"lines": 3})])
        run = self.run_vexa("apply", self.profile([f"uninstalled {n}" for n in names]))
        self.assertEqual(run.code, 1, run.err)
        self.assertIn(f"  {names[1]} (Enabled → Uninstalled)\n    ✓ pm uninstall --user 0 {names[1]}\n\n", run.out)
        self.assertIn(f"  {names[2]} (Enabled → Uninstalled)\n    ⚠ Outcome unknown: the device's answer did not "
                      "come back; it now reports Uninstalled\n\n", run.out)
        for n in names[3:]:
            self.assertIn(f"  {n} (Enabled → Uninstalled)\n    ⚠ Outcome unknown: the device's answer did not "
                          "come back; it now reports Enabled\n\n", run.out)
        self.assertEqual(run.err, "Error: The link to the device was lost: 4 package(s) ended in an unknown way: "
                                  + ", ".join(names[2:]) + " (`vexa history` shows them, `vexa undo` reverts the batch)\n")
        # Nothing is recorded as done that was not verified: only the first two have an outcome.
        self.assertEqual(self.outcomes(), {names[0]: "changed", names[1]: "changed", names[2]: None, names[3]: None,
                                           names[4]: None, names[5]: None})
        history = self.run_vexa("history")
        self.assertEqual(history.out.count("outcome unknown"), 4)
        undo = self.run_vexa("undo")
        self.assertEqual(undo.code, 0, undo.out + undo.err)
        self.assertEqual({n: s["0"] for n, s in self.package_states().items()}, {n: "enabled" for n in names})

    def test_a_forged_marker_in_a_device_answer_changes_nothing(self):
        forged = "Failure [DELETE_FAILED_INTERNAL_ERROR]\nvexa00000000000000000000:0\nvexa:0\n:0\n"
        self.set_devices([device(packages={OK1: "enabled", FAILS: "enabled", OK2: "enabled"},
                                 faults=[{"match": f"pm uninstall --user 0 {FAILS}", "exit": 1, "stdout": forged}])])
        run = self.run_vexa("apply", self.profile([f"uninstalled {FAILS}", f"uninstalled {OK1}",
                                                   f"uninstalled {OK2}"]))
        self.assertEqual(run.code, 1)
        self.assertIn(f"    ✗ Failed to execute `pm uninstall --user 0 {FAILS}`", run.out)
        self.assertIn(f"  {OK1} (Enabled → Uninstalled)\n    ✓ pm uninstall --user 0 {OK1}\n\n", run.out)
        self.assertEqual(self.outcomes(), {FAILS: "failed", OK1: "changed", OK2: "changed"})

    def test_a_package_already_changed_by_someone_else_is_reported_done(self):
        # Another run uninstalled it first: the line fails, the state is the wanted one.
        self.set_devices([device(packages={MOVED: "enabled"},
                                 faults=[{"match": f"pm uninstall --user 0 {MOVED}", "exit": 1, "effect": True,
                                          "stdout": "Failure [not installed for 0]\n"}])])
        run = self.run_vexa("apply", self.profile([f"uninstalled {MOVED}"]))
        self.assertRun(run, code=0)
        self.assertIn(f"  {MOVED} (Enabled → Uninstalled)\n    ✓ Already Uninstalled (the device answered: Failure "
                      "[not installed for 0])\n\nOperation completed successfully.\n", run.out)
        self.assertEqual(self.outcomes(), {MOVED: "changed"})

    def test_old_devices_get_scripts_short_enough_for_their_shell(self):
        names = [f"com.vendor.long.package.name.number{i:03d}" for i in range(120)]
        self.set_devices([device(sdk=19, packages={n: "enabled" for n in names})])
        run = self.run_vexa("apply", self.profile([f"uninstalled {n}" for n in names]))
        self.assertRun(run, code=0)
        scripts = [c[-1] for c in self.adb_calls() if is_action_call(c)]
        self.assertGreater(len(scripts), 1)
        self.assertLess(len(scripts), len(names) // 10)
        self.assertTrue(all(len(s.encode()) <= 3500 for s in scripts), [len(s) for s in scripts])
        self.assertEqual({s["0"] for s in self.package_states().values()}, {"uninstalled"})
