"""End-to-end tests of export, apply and the --json output against the simulated adb."""
import json
import os
import subprocess
import unittest

from harness import VEXA, VexaTestCase, device, entry, is_action_call, write_lists

P = ["com.vendor.p1", "com.vendor.p2", "com.vendor.p3", "com.vendor.p4", "com.vendor.p5"]


class ProfileTest(VexaTestCase):
    def setUp(self):
        super().setUp()
        self.env_extra = {"XDG_STATE_HOME": os.path.join(self.tmp, "state")}

    def run_vexa(self, *args, **kw):
        return self.vexa(*args, env=self.env_extra, **kw)

    def action_calls(self):
        return [c for c in self.adb_calls() if is_action_call(c)]

    def test_a_profile_moves_to_an_untouched_phone_and_a_second_apply_changes_nothing(self):
        used = device("USED1", sdk=34, users=(0, 10), packages={
            P[0]: {0: "uninstalled", 10: "enabled"},
            P[1]: {0: "disabled", 10: "uninstalled"},
            P[2]: {0: "enabled", 10: "disabled"},
            P[3]: {0: "uninstalled", 10: "uninstalled"},
            P[4]: {0: "enabled", 10: "enabled"},
        })
        fresh = device("FRESH2", sdk=33, users=(0, 10), packages={p: "enabled" for p in P})
        self.set_devices([used, fresh])
        profiles = {}
        for user in (0, 10):
            path = os.path.join(self.tmp, f"user{user}.profile")
            r = self.run_vexa("export", "--device", "USED1", "--user", str(user), "-o", path)
            self.assertEqual((r.code, r.err), (0, ""))
            with open(path, encoding="utf-8") as f:
                profiles[user] = f.read()
            self.assertEqual(r.out, f"Exported {len(profiles[user].splitlines()) - 5} package(s) of Google Pixel 7 "
                                    f"(USED1), user {user}, to {path}\n")
        header = profiles[0].splitlines()[:5]
        self.assertEqual(header[1:4], ["# device: Google Pixel 7 (USED1)", "# android: SDK 34", "# user: 0"])
        self.assertTrue(header[4].startswith("# exported: "))
        self.assertEqual(profiles[0].splitlines()[5:], [f"uninstalled {P[0]}", f"disabled {P[1]}",
                                                        f"uninstalled {P[3]}"])
        self.assertEqual(profiles[10].splitlines()[5:], [f"uninstalled {P[1]}", f"disabled {P[2]}",
                                                         f"uninstalled {P[3]}"])
        # Standard output carries the same profile.
        self.assertEqual(self.run_vexa("export", "--device", "USED1").out.splitlines()[5:],
                         profiles[0].splitlines()[5:])

        for user in (0, 10):
            r = self.run_vexa("apply", os.path.join(self.tmp, f"user{user}.profile"), "--device", "FRESH2",
                              "--user", str(user))
            self.assertEqual((r.code, r.err), (0, ""), r.out)
        self.assertEqual(self.package_states("FRESH2"), self.package_states("USED1"))

        self.clear_adb_log()
        r = self.run_vexa("apply", "-", "--device", "FRESH2", input=profiles[0])
        self.assertRun(r, out="Applying 3 package(s) from standard input on: Google Pixel 7 (FRESH2), user 0\n\n"
                              f"  {P[0]}: already Uninstalled, skipped\n  {P[1]}: already Disabled, skipped\n"
                              f"  {P[3]}: already Uninstalled, skipped\n\nOperation completed successfully.\n",
                       err="", code=0)
        self.assertEqual(self.action_calls(), [])

    def test_apply_reports_missing_packages_enables_and_dry_runs(self):
        self.set_devices([device(sdk=34, packages={P[0]: "disabled", P[1]: "enabled"})])
        profile = os.path.join(self.tmp, "p.txt")
        with open(profile, "w") as f:
            f.write(f"# comment\n\nenabled {P[0]}\r\n  uninstalled   {P[1]}  \nuninstalled com.not.here\n")
        r = self.run_vexa("apply", profile, "--dry-run")
        self.assertRun(r, out=f"Applying 3 package(s) from {profile} on: Google Pixel 7 (SIM001), user 0\n\n"
                              "DRY RUN - No changes will be made\n\n"
                              f"  {P[0]} (Disabled → Enabled)\n    Would run: pm enable --user 0 {P[0]}\n\n"
                              f"  {P[1]} (Enabled → Uninstalled)\n    Would run: pm uninstall --user 0 {P[1]}\n\n"
                              "  com.not.here: not on the device, skipped\n\n"
                              "Dry run completed. No changes were made.\n", err="", code=0)
        self.assertEqual(self.action_calls(), [])
        r = self.run_vexa("apply", profile)
        self.assertEqual((r.code, r.err), (0, ""), r.out)
        self.assertEqual(self.package_states(), {P[0]: {"0": "enabled"}, P[1]: {"0": "uninstalled"}})

    def test_a_bad_line_stops_apply_before_anything_is_sent(self):
        self.set_devices([device(sdk=34, packages={P[0]: "enabled"})])
        cases = [("removed com.vendor.p1", "line 3: unknown state \"removed\" (use uninstalled, disabled or enabled)"),
                 ("disabled com.vendor.1bad", "line 3: not a valid package name: \"com.vendor.1bad\""),
                 ("disabled com.vendor.p1 now", "line 3: expected a state and a package name, found "
                                                "\"disabled com.vendor.p1 now\""),
                 ("enabled com.vendor.p2", "line 3: com.vendor.p2 is already listed on line 2")]
        for bad, message in cases:
            with self.subTest(bad=bad):
                path = os.path.join(self.tmp, "bad.profile")
                with open(path, "w") as f:
                    f.write(f"# exported\nuninstalled com.vendor.p2\n{bad}\nuninstalled {P[0]}\n")
                self.clear_adb_log()
                r = self.run_vexa("apply", path)
                self.assertRun(r, out="", err=f"Error: {path}: {message}\n", code=1)
                self.assertEqual(self.adb_calls(), [])
        self.assertRun(self.run_vexa("apply", os.path.join(self.tmp, "missing")), out="",
                       err=f"Error: Can't read {os.path.join(self.tmp, 'missing')}: No such file or directory\n",
                       code=1)
        self.assertEqual(self.package_states(), {P[0]: {"0": "enabled"}})

    def test_streams_are_read_and_a_byte_order_mark_is_no_part_of_the_first_line(self):
        self.set_devices([device(sdk=34, packages={P[0]: "enabled", P[1]: "enabled"})])
        fifo = os.path.join(self.tmp, "profile.fifo")
        os.mkfifo(fifo)
        folder = os.path.join(self.tmp, "a-folder")
        os.makedirs(folder)
        text = f"\ufeffdisabled {P[0]}\nuninstalled {P[1]}\n".encode("utf-8")
        cases = [("a FIFO", [fifo], None), ("/dev/stdin", ["/dev/stdin"], text), ("-", ["-"], text)]
        for what, args, stdin in cases:
            with self.subTest(what):
                cmd = [VEXA, "apply", *args, "--dry-run"]
                p = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     env=self.env(self.env_extra))
                if stdin is None:
                    with open(fifo, "wb") as writer:  # waits for vexa to open the other end
                        writer.write(text)
                out, err = p.communicate(stdin, timeout=60)
                self.assertEqual((p.returncode, err.decode()), (0, ""))
                self.assertIn(f"  {P[0]} (Enabled → Disabled)\n    Would run: pm disable-user --user 0 {P[0]}\n",
                              out.decode())
        r = self.run_vexa("apply", folder)
        self.assertRun(r, out="", err=f"Error: Can't read {folder}: Is a directory\n", code=1)
        self.assertEqual(self.action_calls(), [])


class JsonTest(VexaTestCase):
    def raw(self, *args):
        """Standard output as bytes decoded strictly: invalid UTF-8 fails the test."""
        p = subprocess.run([VEXA, *args], capture_output=True, env=self.env())
        return p.returncode, p.stdout.decode("utf-8"), p.stderr.decode("utf-8", "replace")

    def test_hostile_device_texts_give_strict_json(self):
        hostile_model = "Mo\"del\\ \x01\x1f\x7f \udcff\udcfe end"  # lone surrogates = invalid bytes on the wire
        d = device("S\"1\\x", sdk=34, brand="Br\tand", model=hostile_model, users=(0, 10), protected=(10,),
                   packages={"com.vendor.p1": "enabled", "com.vendor.p2": "disabled", "com.vendor.p3": "uninstalled"})
        self.set_devices([d])
        write_lists(self, {"com.vendor.p1": entry("Oem", "Unsafe", "Quote \" back \\ bell \x07 tab\t line\nnext")})
        code, out, err = self.raw("devices", "--json")
        self.assertEqual((code, err), (0, ""))
        doc = json.loads(out)
        self.assertEqual(doc, {"devices": [{"serial": "S\"1\\x", "model": "Br\tand Mo\"del\\ \x01\x1f\x7f \ufffd\ufffd end",
                                            "sdk": 34, "users": [{"id": 0, "protected": False},
                                                                 {"id": 10, "protected": True}]}]})
        code, out, err = self.raw("list", "--json", "--state", "all")
        self.assertEqual((code, err), (0, ""))
        doc = json.loads(out)
        self.assertEqual(doc["device"]["serial"], "S\"1\\x")
        self.assertIsNone(doc["user"])
        self.assertEqual(doc["packages"], [
            {"name": "com.vendor.p1", "state": "enabled", "listed": True, "list": "oem", "rating": "unsafe",
             "description": "Quote \" back \\ bell \x07 tab\t line\nnext"},
            {"name": "com.vendor.p2", "state": "disabled", "listed": False, "list": "unlisted", "rating": "unlisted",
             "description": ""},
            {"name": "com.vendor.p3", "state": "uninstalled", "listed": False, "list": "unlisted",
             "rating": "unlisted", "description": ""}])
        code, out, err = self.raw("info", "com.vendor.p1", "--device", "S\"1\\x", "--json")
        self.assertEqual((code, err), (0, ""))
        doc = json.loads(out)
        self.assertEqual((doc["package"], doc["rating"], doc["user"], doc["state"], doc["device"]["sdk"]),
                         ("com.vendor.p1", "unsafe", 0, "enabled", 34))
        # A name typed by the user with any bytes.
        p = subprocess.run([VEXA, "info", b"com.x\"\\\x02\xff", "--json"], capture_output=True, env=self.env())
        self.assertEqual(json.loads(p.stdout.decode("utf-8")),
                         {"package": "com.x\"\\\x02\ufffd", "listed": False, "list": "unlisted", "rating": "unlisted",
                          "description": "", "device": None, "user": None, "state": None})

    def test_errors_stay_on_standard_error_with_the_same_status(self):
        self.set_devices([device(packages={"com.vendor.p1": "enabled"})])
        for args, message in ((["info", "com.not.there", "--device", "SIM001", "--json"], "Package not found on device"),
                              (["list", "--device", "NOPE", "--json"], "Device not found")):
            with self.subTest(args=args):
                self.assertRun(self.vexa(*args), out="", err=f"Error: {message}\n", code=1)


if __name__ == "__main__":
    unittest.main()
