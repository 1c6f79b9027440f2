"""End-to-end tests of the command grammar, exit statuses and start-up through the real binary."""
import os
import shutil
import subprocess
import unittest

from harness import VEXA, VexaTestCase, device


class GrammarTest(VexaTestCase):
    def test_no_arguments_prints_full_help_on_stderr(self):
        r = self.vexa()
        self.assertEqual(r.code, 2)
        self.assertEqual(r.out, "")
        for word in ("Vexa - Command Line Interface", "devices", "list, ls", "uninstall, rm", "enable, restore",
                     "repl, shell", "completions"):
            self.assertIn(word, r.err)

    def test_version_at_every_level(self):
        for args in (["-V"], ["--version"], ["list", "-V"], ["rm", "--version"], ["completions", "-V"]):
            with self.subTest(args=args):
                self.assertRun(self.vexa(*args), out="vexa 1.3.1\n", err="", code=0)

    def test_help_goes_to_stdout_with_status_zero(self):
        for args in (["--help"], ["list", "-h"], ["help"], ["help", "list"], ["help", "ls"], ["help", "help"]):
            with self.subTest(args=args):
                r = self.vexa(*args)
                self.assertEqual((r.code, r.err), (0, ""))
                self.assertIn("Usage: vexa", r.out)
        self.assertIn("Filter by package state", self.vexa("help", "list").out)
        self.assertIn("Show only uninstalled packages", self.vexa("list", "--help").out)

    def test_usage_errors_exit_with_status_two(self):
        cases = [
            ["list", "--state", "ENABLED"],
            ["list", "--removal", "Recommended"],
            ["list", "--list", "AOSP"],
            ["list", "--user", "65536"],
            ["list", "--user", "-1"],
            ["list", "--user", "ten"],
            ["list", "--device", "a", "--device", "b"],
            ["list", "-q", "a", "--search", "b"],
            ["info"],
            ["completions"],
            ["completions", "tcsh"],
            ["frobnicate"],
            ["list", "--bogus"],
            ["devices", "extra"],
            ["help", "nope"],
            ["list", "--user", "0x10"],
            ["list", "--user", "-0"],
            ["list", "--user", " 7"],
            ["list", "--user", "1e3"],
            ["uninstall", "com.a.b", "--dry-run=false"],
            ["uninstall", "com.a.b", "--dry-run=1"],
        ]
        for args in cases:
            with self.subTest(args=args):
                r = self.vexa(*args)
                self.assertEqual(r.code, 2, r.err)
                self.assertEqual(r.out, "")
                self.assertNotEqual(r.err, "")
        self.assertEqual(self.adb_calls(), [], "a usage error must not run adb")

    def test_aliases_are_full_synonyms(self):
        for alias, name in (("ls", "list"), ("rm", "uninstall"), ("restore", "enable"), ("shell", "repl")):
            with self.subTest(alias=alias):
                a, b = self.vexa(alias, "--help"), self.vexa(name, "--help")
                self.assertEqual(a.code, 0)
                self.assertEqual(a.out, b.out)

    def test_user_bounds_are_accepted(self):
        # Accepted values reach the handler, which then needs a device (none here): status 1, not 2.
        self.set_devices([])
        for value in ("0", "65535"):
            with self.subTest(value=value):
                r = self.vexa("info", "com.example", "--user", value)
                self.assertNotEqual(r.code, 2, r.err)

    def test_user_ids_are_decimal(self):
        self.set_devices([device(users=(0, 8, 10), packages={"com.a.b": "enabled"})])
        for value, expected in (("010", "10"), ("+8", "8"), ("00", "0")):
            with self.subTest(value=value):
                self.clear_adb_log()
                r = self.vexa("list", "--user", value)
                self.assertEqual(r.code, 0, r.err)
                self.assertIn(["-s", "SIM001", "shell", "pm", "list", "packages", "-s", "--user", expected],
                              self.adb_calls())

    def test_handler_error_is_reported_with_status_one(self):
        r = self.vexa("uninstall")
        self.assertRun(r, out="", err="Error: No packages specified\n", code=1)
        self.assertEqual(self.adb_calls(), [])

    def test_packages_collected_around_options(self):
        self.set_devices([device(packages={"com.a.b": "enabled", "com.c.d": "enabled"})])
        r = self.vexa("uninstall", "com.a.b", "--dry-run", "com.c.d")
        self.assertEqual(r.code, 0, r.err)
        self.assertIn("Uninstalling 2 package(s) on: Google Pixel 7 (SIM001)", r.out)
        self.assertIn("DRY RUN - No changes will be made", r.out)
        self.assertIn("Would run: pm uninstall --user 0 com.a.b", r.out)
        self.assertIn("Would run: pm uninstall --user 0 com.c.d", r.out)

    def test_startup_runs_nothing_for_help_version_and_completions(self):
        for args in (["--help"], ["-V"], ["completions", "bash"], ["list", "--state", "x"]):
            self.vexa(*args)
        self.assertEqual(self.adb_calls(), [])
        self.assertFalse(os.path.exists(os.path.join(self.cache, "vexa")), "no list may be loaded")

    def test_completions_use_the_program_name_whatever_the_binary_is_called(self):
        other = os.path.join(self.tmp, "renamed-tool")
        shutil.copy(VEXA, other)
        p = subprocess.run([other, "completions", "zsh"], capture_output=True, env=self.env())
        self.assertEqual(p.returncode, 0, p.stderr)
        text = p.stdout.decode()
        self.assertIn("vexa", text)
        self.assertNotIn("renamed-tool", text)

    def test_odd_command_lines_never_crash(self):
        cases = [["\xff"], ["list", "-q", "\udcff"], ["--", "list"], ["-"], ["list", "-s"], ["info", ""],
                 ["help", "help"], ["list", "-u", ""], ["list", "-u", "1e3"], ["rm", "--dry-run=yes"]]
        for args in cases:
            with self.subTest(args=args):
                enc = [a.encode("utf-8", "surrogateescape") for a in args]
                p = subprocess.run([VEXA.encode(), *enc], capture_output=True, env=self.env(), timeout=60)
                self.assertIn(p.returncode, (0, 1, 2), p.stderr)


if __name__ == "__main__":
    unittest.main()
