"""End-to-end tests of device discovery, device selection and the devices command."""
import json
import time

from harness import VexaTestCase, device

NO_DEVICES = "Error: No devices found. Make sure ADB is installed and devices are connected.\n"
UNAUTHORIZED_ERROR = ("ERROR: error: device unauthorized.\nThis adb server's $ADB_VENDOR_KEYS is not set\n"
                      "Try 'adb kill-server' if that seems wrong.\nOtherwise check for a confirmation dialog on your device.\n")


class DevicesTest(VexaTestCase):
    def test_two_devices_one_with_a_protected_user_one_unauthorized(self):
        self.set_devices([
            device("AAA111", sdk=34, brand=" samsung ", model="SM-S911B", users=(0, 10), protected=(10,),
                   packages={"com.a.b": "enabled"}),
            device("BBB222", state="unauthorized"),
        ])
        r = self.vexa("devices")
        self.assertRun(r, code=0, out=(
            "Scanning for connected devices...\n"
            "\nFound 2 device(s):\n\n"
            "  Model:       samsung SM-S911B\n"
            "  Serial:      AAA111\n"
            "  Android SDK: 34\n"
            "  Users:       2 user(s)\n"
            "               - User ID: 0\n"
            "               - User ID: 10 (protected)\n"
            "\n"
            "  Model:        error: device unauthorized.\nThis adb server's $ADB_VENDOR_KEYS is not set\n"
            "Try 'adb kill-server' if that seems wrong.\nOtherwise check for a confirmation dialog on your device.\n"
            "  Serial:      BBB222\n"
            "  Android SDK: 0\n"
            "\n"), err=UNAUTHORIZED_ERROR)
        calls = self.adb_calls()
        self.assertEqual(calls[:6], [
            ["devices"],
            ["-s", "AAA111", "shell", "getprop", "ro.product.brand"],
            ["-s", "AAA111", "shell", "getprop", "ro.product.model"],
            ["-s", "AAA111", "shell", "getprop", "ro.build.version.sdk"],
            ["-s", "AAA111", "shell", "pm", "list", "users"],
            ["-s", "AAA111", "shell", "pm", "list", "packages", "-s", "--user", "0"],
        ])
        self.assertIn(["-s", "AAA111", "shell", "pm", "list", "packages", "-s", "--user", "10"], calls)

    def test_no_device_gives_up_after_eleven_listings(self):
        started = time.monotonic()
        r = self.vexa("devices")
        elapsed = time.monotonic() - started
        self.assertRun(r, out="Scanning for connected devices...\n", err=NO_DEVICES, code=1)
        self.assertEqual(self.adb_calls(), [["devices"]] * 11)
        self.assertGreaterEqual(elapsed, 5.0)

    def test_only_offline_devices_count_as_none(self):
        self.set_devices([device("OFF1", state="offline")])
        r = self.vexa("list")
        self.assertRun(r, err=NO_DEVICES, code=1)
        self.assertEqual(len(self.adb_calls()), 11)

    def test_crlf_answers_and_a_failed_user_listing(self):
        self.set_devices([device("OLD1", sdk=19, brand="LGE", model="Nexus 5", crlf=True,
                                 faults=[{"match": "pm list users", "stderr": "Error: unknown command\n", "exit": 1}])])
        r = self.vexa("devices")
        self.assertRun(r, code=0, out=(
            "Scanning for connected devices...\n\nFound 1 device(s):\n\n"
            "  Model:       LGE Nexus 5\n  Serial:      OLD1\n  Android SDK: 19\n\n"))

    def test_missing_adb(self):
        r = self.vexa("devices", env={"PATH": self.tmp, "VEXA_LOG": "error"})
        self.assertEqual(r.code, 1)
        self.assertEqual(r.err.count("ERROR vexa_core::sync: get_devices_list() -> Cannot run ADB, likely not found"), 11)
        self.assertTrue(r.err.endswith(NO_DEVICES))


class SelectionTest(VexaTestCase):
    def setUp(self):
        super().setUp()
        pk = {"com.a.b": "enabled"}
        self.set_devices([device("FIRST", packages=pk), device("Second", model="Two", packages=pk),
                          device("third", model="Three", packages=pk)])

    def info_device_line(self, *args):
        r = self.vexa("info", "com.a.b", *args)
        lines = [l for l in r.out.splitlines() if l.startswith("Device: ")]
        return r, lines

    def test_first_device_with_warning_when_several(self):
        r, lines = self.info_device_line("--device", "Second")
        self.assertEqual(lines, ["Device: Google Two (Second)"])
        self.assertNotIn("Warning", r.err)
        r = self.vexa("list")
        self.assertEqual(r.code, 0, r.err)
        self.assertEqual(r.err, "Warning: Multiple devices found, using first one: FIRST\n")
        self.assertTrue(r.out.startswith("Listing packages on: Google Pixel 7 (FIRST)\n\n"))

    def test_serial_is_compared_exactly(self):
        for serial in ("second", "SECOND", "Second ", "Sec"):
            with self.subTest(serial=serial):
                r = self.vexa("list", "--device", serial)
                self.assertRun(r, out="", err="Error: Device not found\n", code=1)

    def test_a_serial_that_is_not_utf8_is_kept_as_bytes_and_shown_escaped(self):
        raw = "SIM\udcff01"  # the byte 0xFF, as Python passes it through arguments and the simulated adb
        self.set_devices([device(raw, sdk=34, packages={"com.a.b": "enabled"})])
        r = self.vexa("devices")
        self.assertRun(r, err="", code=0)
        self.assertIn("  Model:       Google Pixel 7\n  Serial:      SIM\\xFF01\n", r.out)
        r = self.vexa("devices", "--json")
        self.assertEqual(r.code, 0, r.err)
        self.assertEqual(json.loads(r.out)["devices"][0]["serial"], "SIM\\xFF01")
        self.assertEqual(json.loads(r.out)["devices"][0]["model"], "Google Pixel 7")
        # Later calls name the device with the same bytes; the user may give either form.
        for given in (raw, "SIM\\xFF01"):
            with self.subTest(given=given):
                self.clear_adb_log()
                r = self.vexa("info", "com.a.b", "--device", given)
                self.assertEqual(r.code, 0, r.err)
                self.assertIn("Device: Google Pixel 7 (SIM\\xFF01)\n", r.out)
                self.assertTrue(all(c[1] == raw for c in self.adb_calls() if c[0] == "-s"))
        self.assertEqual(self.vexa("info", "com.a.b", "--device", "SIM\ufffd01").err, "Error: Device not found\n")
        # The journal records the shown form, so history names the device and undo finds its batch.
        self.assertEqual(self.vexa("uninstall", "--device", raw, "com.a.b").code, 0)
        self.assertIn("Google Pixel 7 (SIM\\xFF01)  user 0  uninstall  com.a.b", self.vexa("history").out)
        r = self.vexa("undo", "--device", raw)
        self.assertEqual(r.code, 0, r.err)
        self.assertEqual(self.package_states(raw), {"com.a.b": {"0": "enabled"}})

    def test_single_device_has_no_warning(self):
        self.set_devices([device("ONLY", packages={"com.a.b": "enabled"})])
        r = self.vexa("list")
        self.assertEqual((r.code, r.err), (0, ""))


class PackageStateCostTest(VexaTestCase):
    """The state of one package costs one listing when enabled, three when uninstalled or unknown."""

    def test_listings_per_state(self):
        self.set_devices([device("S1", sdk=30, packages={"com.on.x": "enabled", "com.gone.x": "uninstalled"})])
        for name, listings, last_line in (("com.on.x", 1, "  State: Enabled"),
                                          ("com.gone.x", 3, "  State: Uninstalled"),
                                          ("com.none.x", 3, None)):
            with self.subTest(name=name):
                self.clear_adb_log()
                r = self.vexa("info", name, "--device", "S1")
                state_calls = [c for c in self.adb_calls() if c[3:6] == ["pm", "list", "packages"] and
                               c[-2:] == ["--user", "0"] and len(c) == 10]
                self.assertEqual(len(state_calls), listings, state_calls)
                self.assertEqual([c[6:8] for c in state_calls], [["-s", "-e"], ["-s", "-d"], ["-s", "-u"]][:listings])
                if last_line:
                    self.assertEqual(r.out.splitlines()[-1], last_line)
                else:
                    self.assertEqual(r.err, "Error: Package not found on device\n")
