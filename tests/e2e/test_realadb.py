"""End-to-end tests through the real adb client and server with simulated device daemons, and the test double
held against the real tool on the same scenarios."""
import json
import os
import subprocess
import tempfile
import unittest

from harness import VEXA, device, entry, write_lists
from realadb import (ADB, AdbServer, Daemon, RealAdbTestCase, become_subreaper, free_listener, poll,
                     reap_children)

PKG = "com.vendor.bloat"
CORE = "com.vendor.core"
# What adb 29.0.6 prints for an unauthorized device, and so what vexa passes on.
UNAUTHORIZED = ("error: device unauthorized.\nThis adb server's $ADB_VENDOR_KEYS is not set\n"
                "Try 'adb kill-server' if that seems wrong.\nOtherwise check for a confirmation dialog on your device.")
RESTRICTED = "Failure [DELETE_FAILED_USER_RESTRICTED]"


def phone(**kw):
    kw.setdefault("packages", {PKG: "enabled", CORE: "enabled", "com.vendor.off": "disabled",
                               "com.vendor.gone": "uninstalled"})
    kw.setdefault("sdk", 30)
    return device(brand="Google", model="Pixel 5", **kw)


def old_phone(**kw):
    kw.setdefault("packages", {PKG: "enabled", CORE: "enabled"})
    return device(sdk=22, brand="LGE", model="Nexus 5", **kw)


class RealAdbTest(RealAdbTestCase):
    SLOTS = {"phone": "device", "old": "device", "locked": "unauthorized", "gone": "offline"}

    def setUp(self):
        super().setUp()
        write_lists(self, {
            PKG: entry("Oem", "Recommended", "A preinstalled bloat app.\nSecond line."),
            CORE: entry("Oem", "Unsafe", "Core service of the maker."),
        })
        self.clear_device_log()

    def both(self, *args, input=None):
        """Runs vexa through the real adb and through the double from the same device state; the two must
        print the same and leave the device model in the same state. Returns the real run."""
        (real, real_state), (double, double_state) = self.on_both(
            lambda use_real: (self.vexa if use_real else self.vexa_double)(*args, input=input))
        self.assertEqual((double.out, double.err, double.code), (real.out, real.err, real.code),
                         "the double differs from the real adb")
        self.assertEqual(double_state, real_state, "the double leaves another device state than the real adb")
        return real

    def skip_if_stub(self, run, command):
        if "command is not available yet" in run.err:
            self.skipTest(f"vexa {command} is not implemented yet")

    # adb itself.
    def test_adb_answers_of_the_double_match_the_real_adb(self):
        missing = "127.0.0.1:1"
        groups = [
            (dict(phone=phone(), locked=device()), lambda s: [
                ["devices"],
                ["-s", s["phone"], "shell", "getprop", "ro.product.model"],
                ["-s", s["phone"], "shell", "pm", "list", "packages", "-s", "--user", "5"],
                ["-s", s["phone"], "shell", "pm", "list", "users"],
                ["-s", s["phone"], "shell", "frobnicate"],
                ["-s", s["phone"], "shell", "pm uninstall --user 0 com.none.here"],
                ["-s", s["locked"], "shell", "getprop", "ro.product.model"],
                ["-s", missing, "shell", "getprop", "ro.product.model"],
                ["shell", "getprop", "ro.product.model"],
            ]),
            (dict(old=old_phone()), lambda s: [
                ["devices"],
                ["shell", "getprop", "ro.build.version.sdk"],
                ["-s", s["old"], "shell", "pm", "list", "packages", "-s", "--user", "5"],
                ["-s", s["old"], "shell", "pm list packages -s"],
                ["-s", s["old"], "shell", "frobnicate"],
            ]),
            (dict(gone=device()), lambda s: [
                ["devices"],
                ["shell", "getprop", "ro.product.model"],
                ["-s", s["gone"], "shell", "getprop", "ro.product.model"],
            ]),
            (dict(gone=device(), locked=device()), lambda s: [
                ["devices"],
                ["shell", "getprop", "ro.product.model"],
            ]),
            (dict(locked=device()), lambda s: [
                ["shell", "getprop", "ro.product.model"],
            ]),
            (dict(), lambda s: [
                ["devices"],
                ["shell", "getprop", "ro.product.model"],
                ["-s", missing, "shell", "getprop", "ro.product.model"],
            ]),
        ]
        for slots, cases in groups:
            serials = self.use_devices(**slots)
            for args in cases(serials):
                with self.subTest(devices=sorted(slots), args=args):
                    real, double = self.server.adb(*args), self.adb_double(*args)
                    self.assertEqual((double.out, double.err, double.code), (real.out, real.err, real.code))

    def test_long_answers_cross_many_transport_packets(self):
        # SDK 26 takes 256 KiB a packet, so the shell protocol's own packets straddle transport packets; SDK 22
        # takes 4 KiB and answers through the plain service.
        filler = [f"package:com.filler.app{i:05d}" for i in range(9000)]
        s = self.use_devices(phone=phone(sdk=26, listing_extra=filler), old=old_phone(listing_extra=filler[:400]))
        for slot, lines in (("phone", 9000), ("old", 400)):
            with self.subTest(slot=slot):
                args = ["-s", s[slot], "shell", "pm", "list", "packages", "-s"]
                real, double = self.server.adb(*args), self.adb_double(*args)
                self.assertEqual((double.out, double.err, double.code), (real.out, real.err, real.code))
                self.assertEqual(real.out.count("package:com.filler.app"), lines)

    def test_words_after_shell_reach_the_device_joined_by_spaces(self):
        s = self.use_devices(phone=phone(), old=old_phone())
        cases = [
            ("phone", ["getprop", "ro.product.model"], "shell,v2", "getprop ro.product.model", "Pixel 5\n"),
            ("phone", ["getprop ro.product.model"], "shell,v2", "getprop ro.product.model", "Pixel 5\n"),
            # No quoting is added: a word with a space becomes two words on the device, and quotes reach its
            # shell as typed.
            ("phone", ["getprop", "ro.product.brand ro.product.model"], "shell,v2",
             "getprop ro.product.brand ro.product.model", "Google\n"),
            ("phone", ["getprop", "'ro.product.model'"], "shell,v2", "getprop 'ro.product.model'", "Pixel 5\n"),
            ("old", ["getprop", "ro.product.model"], "shell", "getprop ro.product.model", "Nexus 5\r\n"),
        ]
        for slot, words, service, line, out in cases:
            with self.subTest(slot=slot, words=words):
                self.clear_device_log()
                r = self.server.adb("-s", s[slot], "shell", *words)
                self.assertEqual((r.out, r.err, r.code), (out, "", 0))
                (kind, received), = self.device_commands(s[slot])
                self.assertEqual(received, line)
                self.assertEqual(kind.split(",raw")[0].split(",TERM")[0], service)

    # devices.
    def test_devices_with_an_unauthorized_one(self):
        s = self.use_devices(phone=phone(users=(0, 10), protected=(10,)), locked=device())
        blocks = {
            s["phone"]: ("  Model:       Google Pixel 5\n"
                         f"  Serial:      {s['phone']}\n"
                         "  Android SDK: 30\n"
                         "  Users:       2 user(s)\n"
                         "               - User ID: 0\n"
                         "               - User ID: 10 (protected)\n\n"),
            s["locked"]: f"  Model:        {UNAUTHORIZED}\n  Serial:      {s['locked']}\n  Android SDK: 0\n\n",
        }
        r = self.both("devices")
        self.assertRun(r, code=0, err=f"ERROR: {UNAUTHORIZED}\n", out=(
            "Scanning for connected devices...\n\nFound 2 device(s):\n\n"
            + "".join(blocks[serial] for serial in sorted(blocks))))

    def test_devices_with_an_offline_one(self):
        s = self.use_devices(phone=phone(), gone=device())
        r = self.both("devices")
        self.assertEqual(r.code, 0)
        self.assertEqual(r.err, "ERROR: error: device offline\n")
        self.assertIn(f"  Model:        error: device offline\n  Serial:      {s['gone']}\n  Android SDK: 0\n\n", r.out)
        self.assertIn("Found 2 device(s):", r.out)

    # list.
    def test_list_with_filters(self):
        s = self.use_devices(phone=phone(users=(0, 10)), old=old_phone())
        header = f"Listing packages on: Google Pixel 5 ({s['phone']})\n\n"
        r = self.both("list", "--device", s["phone"])
        self.skip_if_stub(r, "list")
        self.assertRun(r, err="", code=0, out=header + (
            f"[Recommended - Enabled] {PKG} - A preinstalled bloat app.\n"
            f"[Unsafe - Enabled] {CORE} - Core service of the maker.\n"
            "[Unlisted - Disabled] com.vendor.off\n"
            "\nTotal: 3 package(s)\n"))
        r = self.both("list", "--device", s["phone"], "--state", "uninstalled", "--user", "10")
        self.assertRun(r, err="", code=0, out=header + "[Unlisted] com.vendor.gone\n\nTotal: 1 package(s)\n")
        r = self.both("list", "--device", s["phone"], "--removal", "unsafe", "--search", "MAKER")
        self.assertRun(r, err="", code=0, out=header + f"[Enabled] {CORE} - Core service of the maker.\n"
                                                        "\nTotal: 1 package(s)\n")
        r = self.both("list", "--device", s["phone"], "--list", "aosp")
        self.assertRun(r, err="", code=0, out=header + "  No packages found matching the specified filters.\n")
        # The old device answers through the plain shell service, every line ending in CR LF.
        r = self.both("ls", "--device", s["old"], "--state", "enabled")
        self.assertRun(r, err="", code=0, out=(
            f"Listing packages on: LGE Nexus 5 ({s['old']})\n\n"
            f"[Recommended] {PKG} - A preinstalled bloat app.\n[Unsafe] {CORE} - Core service of the maker.\n"
            "\nTotal: 2 package(s)\n"))

    def test_list_for_a_user_the_device_refuses(self):
        s = self.use_devices(phone=phone(users=(0, 10), protected=(10,)))
        r = self.both("list", "--device", s["phone"], "--user", "10")
        self.skip_if_stub(r, "list")
        self.assertEqual(r.code, 1)
        self.assertEqual(r.out, f"Listing packages on: Google Pixel 5 ({s['phone']})\n\n")
        self.assertEqual(r.err, "Error: Exception occurred while executing 'list':\njava.lang.SecurityException: "
                                "Shell does not have permission to access user 10\n")

    # info.
    def test_info_with_a_device(self):
        s = self.use_devices(phone=phone(), locked=device())
        r = self.both("info", "com.vendor.off", "--device", s["phone"])
        self.skip_if_stub(r, "info")
        self.assertRun(r, err=f"ERROR: {UNAUTHORIZED}\n", code=0, out=(
            "Package: com.vendor.off\n\n  Not found in VEXA lists (unlisted package)\n\n"
            f"Device: Google Pixel 5 ({s['phone']})\nUser:   0\n  State: Disabled\n"))
        r = self.both("info", PKG, "--device", s["locked"])
        self.assertEqual(r.code, 1)
        self.assertTrue(r.out.startswith(f"Package: {PKG}\n\nVEXA Information:\n  List:        oem\n"), r.out)
        self.assertTrue(r.err.endswith("Error: Package not found on device\n"), r.err)

    # Changes.
    def test_uninstall_on_sdk_30_is_verified(self):
        s = self.use_devices(phone=phone())
        r = self.both("uninstall", PKG, "--device", s["phone"])
        self.skip_if_stub(r, "uninstall")
        self.assertRun(r, err="", code=0, out=(
            f"Uninstalling 1 package(s) on: Google Pixel 5 ({s['phone']})\n\n"
            f"  {PKG} (Enabled)\n    ✓ pm uninstall --user 0 {PKG}\n\nOperation completed successfully.\n"))
        self.assertEqual(self.package_states(s["phone"])[PKG], {"0": "uninstalled"})
        # The change line travels as one argument and reaches the device whole, through shell protocol v2.
        changes = [c for c in self.device_commands(s["phone"]) if not c[1].startswith(("getprop", "pm list"))]
        self.assertEqual([c[1] for c in changes], [f"pm uninstall --user 0 {PKG}"])
        self.assertTrue(changes[0][0].startswith("shell,v2,"), changes)

    def test_disable_on_sdk_22_falls_back_to_hiding(self):
        s = self.use_devices(old=old_phone())
        r = self.both("disable", PKG, "--device", s["old"])
        self.skip_if_stub(r, "disable")
        self.assertRun(r, err="", code=0, out=(
            f"Disabling 1 package(s) on: LGE Nexus 5 ({s['old']})\n\n  {PKG} (Enabled)\n"
            "    ⚠ Package state verification failed: expected Disabled, got Enabled\n"
            "    ↻ Fallback: uninstalled package instead of disabling\n\nOperation completed successfully.\n"))
        self.assertEqual(self.package_states(s["old"])[PKG], {"0": "uninstalled"})
        changes = [c for c in self.device_commands(s["old"]) if not c[1].startswith(("getprop", "pm list"))]
        self.assertEqual(changes, [("shell", f"pm hide --user 0 {PKG}")])

    def test_restricted_uninstall_is_explained(self):
        # A new device reports the failure with exit status 1; an old one with status 0 and only the text.
        cases = [("phone", phone, "pm uninstall", f"pm uninstall --user 0 {PKG}"),
                 ("old", old_phone, "pm hide", f"pm hide --user 0 {PKG}")]
        for slot, make, match, line in cases:
            with self.subTest(slot=slot):
                s = self.use_devices(**{slot: make(faults=[{"match": match, "stdout": RESTRICTED + "\n", "exit": 1}])})
                r = self.both("rm", PKG, "--device", s[slot])
                self.skip_if_stub(r, "uninstall")
                self.assertEqual(r.code, 1)
                self.assertTrue(r.out.endswith(f"  {PKG} (Enabled)\n"), r.out)
                self.assertEqual(r.err, (
                    f"Error:     ✗ Failed to execute `{line}`: Cannot uninstall: This package is restricted by the "
                    f"device manufacturer (Samsung Knox or similar).\nError: {RESTRICTED}\nTip: Try disabling the "
                    "package instead, or check device settings for Knox/security restrictions.\n"))
                self.assertEqual(self.package_states(s[slot])[PKG], {"0": "enabled"})

    def test_cross_user_notice(self):
        s = self.use_devices(phone=phone(users=(0, 10)))
        r = self.both("uninstall", PKG, "--device", s["phone"])
        self.skip_if_stub(r, "uninstall")
        self.assertRun(r, err="", code=0, out=(
            f"Uninstalling 1 package(s) on: Google Pixel 5 ({s['phone']})\n\n  {PKG} (Enabled)\n"
            f"    ✓ pm uninstall --user 0 {PKG}\n"
            "    ℹ Detected cross-user restoration: package exists on user 10 (Enabled) after uninstalling"
            " from user 0\n"
            "\nOperation completed successfully.\n"))
        self.assertEqual(self.package_states(s["phone"])[PKG], {"0": "uninstalled", "10": "enabled"})

    # repl.
    def test_repl_through_a_pipe(self):
        s = self.use_devices(phone=phone(), old=old_phone())
        probe = self.vexa("repl", "--device", s["phone"], input="exit\n")
        self.skip_if_stub(probe, "repl")
        r = self.both("repl", "--device", s["phone"],
                      input=f"device\nlist -s Disabled\ninfo {PKG}\ndisable {PKG}\nrm nope.nope\nquit\n")
        self.assertEqual(r.code, 0, r.err)
        self.assertTrue(r.out.startswith(
            "Vexa - Interactive Mode\nType 'help' for available commands, 'exit' or 'quit' to leave\n\n"
            f"Connected to: Google Pixel 5 ({s['phone']})\nUser: 0\n\n"), r.out)
        self.assertIn(f"Device: Google Pixel 5 ({s['phone']}), Android SDK: 30, User: 0\n", r.out)
        self.assertIn("[Unlisted] com.vendor.off\n", r.out)
        self.assertIn(f"Disabling {PKG} (current: Enabled)\n  ✓ pm disable-user --user 0 {PKG}\n", r.out)
        self.assertTrue(r.out.endswith("Goodbye!\n"), r.out)
        self.assertIn("Error: Package not found on device\n", r.err)
        self.assertEqual(self.package_states(s["phone"])[PKG], {"0": "disabled"})


@unittest.skipUnless(ADB, "the real adb is not installed (scripts/bootstrap installs the Debian package adb)")
class ServerStartTest(unittest.TestCase):
    """No adb server is running: vexa's first adb run starts one, whose start-up messages on standard error stay
    out of vexa's output, and the later runs use it."""

    @classmethod
    def setUpClass(cls):
        become_subreaper()
        cls._tmp = tempfile.TemporaryDirectory(prefix="vexa-realadb-start-")
        cls.server = AdbServer(cls._tmp.name)
        with free_listener() as probe:
            cls.server.port = probe.getsockname()[1]
        cls.state_path = os.path.join(cls._tmp.name, "state.json")
        cls.daemon = Daemon(cls.state_path, os.path.join(cls._tmp.name, "services.log"))
        with open(cls.state_path, "w", encoding="utf-8") as f:
            json.dump({"devices": [phone(serial=cls.daemon.serial)]}, f)

    @classmethod
    def tearDownClass(cls):
        try:
            if cls.server.listening():
                cls.server.adb("kill-server", timeout=10)
        finally:
            cls.daemon.stop()
            # The server was forked by vexa's adb client and reparented to this process: reap it by its id.
            reap_children()
            cls._tmp.cleanup()

    def test_server_started_on_first_use(self):
        self.assertFalse(self.server.listening())
        env = self.server.env({"XDG_CACHE_HOME": os.path.join(self._tmp.name, "cache"),
                               "ASAN_OPTIONS": "detect_leaks=1"})
        vexa = subprocess.Popen([VEXA, "devices"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                                stdin=subprocess.DEVNULL)
        try:
            # vexa retries its device listing for about five seconds: the device is connected meanwhile.
            poll(self.server.listening, "vexa's adb run to start a server", timeout=10)
            self.server.adb("connect", self.daemon.serial)
            out, err = vexa.communicate(timeout=120)
        finally:
            if vexa.poll() is None:
                vexa.kill()
                vexa.wait()
        self.assertEqual((out.decode(), err.decode(), vexa.returncode), (
            "Scanning for connected devices...\n\nFound 1 device(s):\n\n"
            f"  Model:       Google Pixel 5\n  Serial:      {self.daemon.serial}\n  Android SDK: 30\n"
            "  Users:       1 user(s)\n               - User ID: 0\n\n", "", 0))


if __name__ == "__main__":
    unittest.main()
