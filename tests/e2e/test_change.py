"""End-to-end tests of the uninstall, enable and disable commands against the simulated adb."""
import json
import os
import unittest

from harness import VexaTestCase, device, is_action_call

PKG = "com.vendor.bloat"
HEADER = "Uninstalling 1 package(s) on: Google Pixel 7 (SIM001)\n\n"


def discovery_calls(serial="SIM001", users=(0,)):
    calls = [["devices"]] + [["-s", serial, "shell", "getprop", p]
                             for p in ("ro.product.brand", "ro.product.model", "ro.build.version.sdk")]
    calls.append(["-s", serial, "shell", "pm", "list", "users"])
    calls += [["-s", serial, "shell", "pm", "list", "packages", "-s", "--user", str(u)] for u in users]
    return calls


def state_calls(flags, user=0, serial="SIM001"):
    """The listings of one state lookup, in order ("e", "d", "u" up to the one that finds it)."""
    return [["-s", serial, "shell", "pm", "list", "packages", "-s", "-" + f, "--user", str(user)] for f in flags]


def shell(line, serial="SIM001"):
    return ["-s", serial, "shell", line]


class ChangeTest(VexaTestCase):
    def action_calls(self):
        """The calls that carry a state-change line (one argument after "shell")."""
        return [c for c in self.adb_calls() if is_action_call(c)]

    def write_lists(self, entries):
        folder = os.path.join(self.cache, "vexa")
        os.makedirs(folder, exist_ok=True)
        records = {name: {"list": "Oem", "description": f"About {name}", "dependencies": [], "neededBy": [],
                          "labels": [], "removal": removal} for name, removal in entries.items()}
        with open(os.path.join(folder, "vexa_lists.json"), "w", encoding="utf-8") as f:
            json.dump(records, f)

    def test_uninstall_on_sdk_30_runs_one_line_and_verifies(self):
        self.set_devices([device(sdk=30, packages={PKG: "enabled", "com.other.app": "enabled"})])
        r = self.vexa("uninstall", PKG)
        self.assertRun(r, out=HEADER + f"  {PKG} (Enabled)\n    ✓ pm uninstall --user 0 {PKG}\n\n"
                                       "Operation completed successfully.\n", err="", code=0)
        self.assertEqual(self.package_states(), {PKG: {"0": "uninstalled"}, "com.other.app": {"0": "enabled"}})
        self.assertEqual(self.adb_calls(), discovery_calls() + state_calls("e")
                         + [shell(f"pm uninstall --user 0 {PKG}")] + state_calls("edu"))

    def test_old_device_chosen_by_serial_gets_lines_without_user_argument(self):
        self.set_devices([device(sdk=34, packages={PKG: "enabled"}),
                          device(serial="OLD20", sdk=20, brand="HTC", model="One", packages={PKG: "enabled"})])
        r = self.vexa("uninstall", "--device", "OLD20", PKG)
        self.assertRun(r, out=f"Uninstalling 1 package(s) on: HTC One (OLD20)\n\n  {PKG} (Enabled)\n"
                              f"    ✓ pm block {PKG}\n    ✓ pm clear {PKG}\n\nOperation completed successfully.\n",
                       err="", code=0)
        self.assertEqual(self.action_calls(), [shell(f"pm block {PKG}", "OLD20"), shell(f"pm clear {PKG}", "OLD20")])
        self.assertEqual(self.package_states("SIM001"), {PKG: {"0": "enabled"}})
        self.assertEqual(self.package_states("OLD20"), {PKG: {"0": "uninstalled"}})

    def test_disable_on_sdk_22_has_no_command_and_falls_back_to_uninstall(self):
        self.set_devices([device(sdk=22, packages={PKG: "enabled"})])
        r = self.vexa("disable", PKG)
        self.assertRun(r, out=f"Disabling 1 package(s) on: Google Pixel 7 (SIM001)\n\n  {PKG} (Enabled)\n"
                              "    ⚠ Package state verification failed: expected Disabled, got Enabled\n"
                              "    ↻ Fallback: uninstalled package instead of disabling\n\n"
                              "Operation completed successfully.\n", err="", code=0)
        self.assertEqual(self.action_calls(), [shell(f"pm hide --user 0 {PKG}")])
        self.assertEqual(self.package_states(), {PKG: {"0": "uninstalled"}})

    def test_restricted_uninstall_stops_with_the_explained_error(self):
        self.set_devices([device(sdk=30, packages={PKG: "enabled", "com.second.app": "enabled"},
                                 faults=[{"match": f"pm uninstall --user 0 {PKG}", "exit": 1,
                                          "stdout": "Failure [DELETE_FAILED_USER_RESTRICTED]\n"}])])
        r = self.vexa("uninstall", PKG, "com.second.app")
        self.assertRun(r, out=f"Uninstalling 2 package(s) on: Google Pixel 7 (SIM001)\n\n  {PKG} (Enabled)\n",
                       err=f"Error:     ✗ Failed to execute `pm uninstall --user 0 {PKG}`: Cannot uninstall: This "
                           "package is restricted by the device manufacturer (Samsung Knox or similar).\n"
                           "Error: Failure [DELETE_FAILED_USER_RESTRICTED]\n"
                           "Tip: Try disabling the package instead, or check device settings for Knox/security "
                           "restrictions.\n", code=1)
        self.assertEqual(self.action_calls(), [shell(f"pm uninstall --user 0 {PKG}")])
        self.assertEqual(self.package_states(), {PKG: {"0": "enabled"}, "com.second.app": {"0": "enabled"}})

    def test_dry_runs_show_the_lines_and_change_nothing(self):
        cases = [
            ("uninstall", 30, "enabled", [f"pm uninstall --user 0 {PKG}"]),
            ("uninstall", 20, "disabled", [f"pm block {PKG}", f"pm clear {PKG}"]),
            ("disable", 34, "enabled", [f"pm disable-user --user 0 {PKG}", f"am force-stop --user 0 {PKG}"]),
            ("disable", 22, "enabled", []),
            ("enable", 30, "disabled", [f"pm enable --user 0 {PKG}"]),
            ("enable", 21, "uninstalled", [f"pm unhide --user 0 {PKG}"]),
            ("enable", 18, "uninstalled", []),
        ]
        verbs = {"uninstall": "Uninstalling", "disable": "Disabling", "enable": "Enabling"}
        for command, sdk, state, lines in cases:
            with self.subTest(command=command, sdk=sdk):
                self.set_devices([device(sdk=sdk, packages={PKG: state})])
                self.clear_adb_log()
                r = self.vexa(command, "--dry-run", PKG)
                would = "".join(f"    Would run: {line}\n" for line in lines)
                self.assertRun(r, out=f"{verbs[command]} 1 package(s) on: Google Pixel 7 (SIM001)\n\n"
                                      f"DRY RUN - No changes will be made\n\n  {PKG} ({state.capitalize()})\n"
                                      f"{would}\nDry run completed. No changes were made.\n", err="", code=0)
                self.assertEqual(self.action_calls(), [])
                self.assertEqual(self.package_states(), {PKG: {"0": state}})

    def test_unsafe_warning_for_every_target_state_but_not_when_already_there(self):
        self.write_lists({PKG: "Unsafe", "com.vendor.fine": "Recommended"})
        warning = "    ⚠ WARNING: This package is marked as UNSAFE to remove!\n"
        cases = [("uninstall", "enabled", True), ("disable", "enabled", True), ("enable", "disabled", True),
                 ("enable", "uninstalled", True), ("uninstall", "uninstalled", False), ("enable", "enabled", False),
                 ("disable", "disabled", False)]
        for command, state, warned in cases:
            for dry in (True, False):
                with self.subTest(command=command, state=state, dry=dry):
                    self.set_devices([device(sdk=34, packages={PKG: state, "com.vendor.fine": "enabled"})])
                    r = self.vexa(command, *(["--dry-run"] if dry else []), PKG, "com.vendor.fine")
                    self.assertEqual(r.code, 0, r.err)
                    block = r.out.split(f"  {PKG} ({state.capitalize()})\n")[1]
                    if warned:
                        self.assertTrue(block.startswith(warning), r.out)
                    else:
                        self.assertTrue(block.startswith("    → Already in target state, skipping\n\n"), r.out)
                    self.assertEqual(r.out.count("WARNING"), 1 if warned else 0, r.out)

    def test_no_packages_specified_contacts_no_device(self):
        self.set_devices([device(packages={PKG: "enabled"})])
        for args in (["uninstall"], ["disable", "--dry-run"], ["enable", "--device", "SIM001", "--user", "10"]):
            with self.subTest(args=args):
                self.assertRun(self.vexa(*args), out="", err="Error: No packages specified\n", code=1)
        self.assertEqual(self.adb_calls(), [])

    def test_second_name_not_on_device_ends_the_command_after_the_first_block(self):
        self.set_devices([device(sdk=30, packages={PKG: "enabled"})])
        r = self.vexa("uninstall", PKG, "com.not.there")
        self.assertRun(r, out=f"Uninstalling 2 package(s) on: Google Pixel 7 (SIM001)\n\n  {PKG} (Enabled)\n"
                              f"    ✓ pm uninstall --user 0 {PKG}\n\n",
                       err="Error: Package not found on device\n", code=1)
        self.assertEqual(self.package_states(), {PKG: {"0": "uninstalled"}})

    def test_package_gone_after_enable_is_an_error(self):
        self.set_devices([device(sdk=30, packages={PKG: "disabled"},
                                 side_effects=[{"match": "pm enable", "package": PKG, "set": {"0": None}}])])
        r = self.vexa("enable", PKG, "com.not.reached")
        self.assertRun(r, out=f"Enabling 2 package(s) on: Google Pixel 7 (SIM001)\n\n  {PKG} (Disabled)\n"
                              f"    ✓ pm enable --user 0 {PKG}\n",
                       err=f"Error: Package '{PKG}' was not found on device for user 0\n", code=1)

    def test_user_the_device_does_not_list(self):
        d = device(sdk=30, users=(0, 10), packages={PKG: "enabled"})
        d["users"].append({"id": 99, "name": "Hidden", "listed": False})
        d["packages"][PKG]["99"] = "enabled"
        self.set_devices([d])
        r = self.vexa("uninstall", "--user", "99", PKG)
        self.assertRun(r, out=HEADER + f"  {PKG} (Enabled)\n    ✓ pm uninstall --user 99 {PKG}\n"
                                       "    ℹ Detected cross-user restoration: package exists on user 0 (Enabled), "
                                       f"user 10 (Enabled) after uninstalling from user 99\n\n"
                                       "Operation completed successfully.\n", err="", code=0)
        self.assertEqual(self.package_states(), {PKG: {"0": "enabled", "10": "enabled", "99": "uninstalled"}})
        calls = self.adb_calls()
        start = len(discovery_calls(users=(0, 10)))
        self.assertEqual(calls[:start], discovery_calls(users=(0, 10)))
        # State, snapshot of users 0 and 10, the line, verification, then the other users again.
        self.assertEqual(calls[start:], state_calls("e", 99) + state_calls("e", 0) + state_calls("e", 10)
                         + [shell(f"pm uninstall --user 99 {PKG}")] + state_calls("edu", 99)
                         + state_calls("e", 0) + state_calls("e", 10))

    def test_cross_user_notices(self):
        cases = [
            ("uninstall", dict(users=(0, 10), packages={PKG: "enabled"}),
             "Detected cross-user restoration: package exists on user 10 (Enabled) after uninstalling from user 0"),
            ("uninstall", dict(users=(0, 10), packages={PKG: {0: "enabled", 10: "disabled"}},
                               side_effects=[{"match": "pm uninstall", "package": PKG, "set": {"10": "uninstalled"}}]),
             "Detected cross-user uninstall: package was also uninstalled from user 10 after uninstalling from user 0"),
            # Gone from every listing of the user counts as uninstalled; the check still follows.
            ("uninstall", dict(users=(0, 10), packages={PKG: {0: "enabled", 10: "enabled"}},
                               side_effects=[{"match": "pm uninstall", "package": PKG,
                                              "set": {"0": None, "10": None}}]),
             "Detected cross-user uninstall: package was also uninstalled from user 10 after uninstalling from user 0"),
            ("enable", dict(users=(0, 10, 11, 12), protected=(12,), packages={PKG: "uninstalled"},
                            side_effects=[{"match": "install-existing", "package": PKG,
                                           "set": {"10": "enabled", "11": "enabled", "12": "enabled"}}]),
             "Detected cross-user restoration: package exists on user 10 (Enabled), user 11 (Enabled) "
             "after enabling from user 0"),
            ("disable", dict(users=(0, 10), packages={PKG: {0: "enabled", 10: "uninstalled"}},
                             side_effects=[{"match": "disable-user", "package": PKG, "set": {"10": "disabled"}}]),
             "Detected cross-user restoration: package exists on user 10 (Disabled) after disabling from user 0"),
            ("uninstall", dict(users=(0, 10), packages={PKG: {0: "enabled"}}), None),
            ("enable", dict(users=(0, 10), packages={PKG: {0: "disabled", 10: "enabled"}}), None),
        ]
        for command, setup, notice in cases:
            with self.subTest(command=command, device=setup, notice=notice):
                self.set_devices([device(sdk=34, **setup)])
                self.clear_adb_log()
                r = self.vexa(command, PKG)
                self.assertEqual(r.code, 0, r.err)
                lines = r.out.splitlines()
                self.assertTrue(lines[3].startswith("    ✓ "), r.out)
                expected = [f"    ℹ {notice}"] if notice else []
                self.assertEqual([line for line in lines if "ℹ" in line], expected, r.out)
                self.assertEqual(lines[-2:], ["", "Operation completed successfully."])
                # A protected user is never asked for the package's state.
                self.assertFalse([c for c in self.adb_calls() if c[-2:] == ["--user", "12"] and len(c) == 10])

    def test_a_package_left_unchanged_fails_the_command_after_all_are_processed(self):
        a, b, c, d = "com.x.alpha", "com.x.beta", "com.x.gamma", "com.x.delta"
        ignored = lambda name: {"match": f"pm uninstall --user 0 {name}", "stdout": "Success\n"}  # noqa: E731
        self.set_devices([device(sdk=30, packages={a: "disabled", b: "enabled", c: "enabled", d: "disabled"},
                                 faults=[ignored(a), ignored(c), ignored(d)])])
        r = self.vexa("uninstall", a, b, c, d)
        failed = ("    ⚠ Package state verification failed: expected Uninstalled, got Disabled\n"
                  "    ✗ No fallback available\n\n")
        self.assertRun(r, out="Uninstalling 4 package(s) on: Google Pixel 7 (SIM001)\n\n"
                              f"  {a} (Disabled)\n    ✓ pm uninstall --user 0 {a}\n{failed}"
                              f"  {b} (Enabled)\n    ✓ pm uninstall --user 0 {b}\n\n"
                              f"  {c} (Enabled)\n    ✓ pm uninstall --user 0 {c}\n"
                              "    ⚠ Package state verification failed: expected Uninstalled, got Enabled\n"
                              "    ↻ Fallback: disabled package instead of uninstalling\n\n"
                              f"  {d} (Disabled)\n    ✓ pm uninstall --user 0 {d}\n{failed}",
                       err=f"Error: 2 package(s) could not be changed: {a}, {d}\n", code=1)
        self.assertEqual(self.package_states(), {a: {"0": "disabled"}, b: {"0": "uninstalled"},
                                                 c: {"0": "disabled"}, d: {"0": "disabled"}})
        # A dry run judges nothing.
        r = self.vexa("uninstall", "--dry-run", a, d)
        self.assertEqual(r.code, 0, r.err)
        self.assertTrue(r.out.endswith("Dry run completed. No changes were made.\n"), r.out)

    def test_a_successful_fallback_keeps_the_summary(self):
        self.set_devices([device(sdk=30, packages={PKG: "enabled"},
                                 faults=[{"match": "pm uninstall", "stdout": "Success\n"}])])
        r = self.vexa("uninstall", PKG)
        self.assertRun(r, out=HEADER + f"  {PKG} (Enabled)\n    ✓ pm uninstall --user 0 {PKG}\n"
                                       "    ⚠ Package state verification failed: expected Uninstalled, got Enabled\n"
                                       "    ↻ Fallback: disabled package instead of uninstalling\n\n"
                                       "Operation completed successfully.\n", err="", code=0)
        self.assertEqual(self.action_calls(), [shell(f"pm uninstall --user 0 {PKG}"),
                                               shell(f"pm disable-user --user 0 {PKG}")])


if __name__ == "__main__":
    unittest.main()
