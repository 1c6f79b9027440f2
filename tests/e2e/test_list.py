"""End-to-end tests of the list command: pieces of a line, filters, totals and device failures."""
import subprocess

from harness import VEXA, VexaTestCase, device, entry, write_lists

DESC_80 = "E" * 80
DESC_81 = "F" * 81


class ListTest(VexaTestCase):
    def setUp(self):
        super().setUp()
        write_lists(self, {
            "com.android.camera2": entry("Aosp", "Advanced", "Camera app of the platform.\nSecond line."),
            "com.vendor.gallery": entry("Oem", "Recommended", "Photo viewer.\nIt shows the CAMERA roll too."),
            "com.vendor.exact": entry("Oem", "Expert", DESC_80),
            "com.vendor.long": entry("Oem", "Unsafe", DESC_81),
            "com.vendor.newline": entry("Misc", "Recommended", "\nstarts with a line feed"),
            "com.vendor.unlistedrating": entry("Pending", "Unlisted", "Rated Unlisted."),
            "com.vendor.nodesc": entry("Carrier", "Advanced", ""),
        })
        self.set_devices([device("S1", sdk=34, packages={
            "com.android.camera2": "enabled",
            "com.vendor.gallery": "disabled",
            "com.vendor.exact": "enabled",
            "com.vendor.long": "enabled",
            "com.vendor.newline": "uninstalled",
            "com.vendor.unlistedrating": "enabled",
            "com.vendor.nodesc": "enabled",
            "com.unknown.thing": "enabled",
        })])

    def body(self, *args):
        r = self.vexa("list", *args)
        self.assertEqual(r.code, 0, r.err)
        self.assertTrue(r.out.startswith("Listing packages on: Google Pixel 7 (S1)\n\n"), r.out)
        return r.out[len("Listing packages on: Google Pixel 7 (S1)\n\n"):]

    def test_no_filters_shows_installed_packages_with_both_pieces(self):
        self.assertEqual(self.body(), (
            "[Advanced - Enabled] com.android.camera2 - Camera app of the platform.\n"
            "[Recommended - Disabled] com.vendor.gallery - Photo viewer.\n"
            "[Expert - Enabled] com.vendor.exact - " + DESC_80 + "\n"
            "[Unsafe - Enabled] com.vendor.long - " + "F" * 77 + "...\n"
            "[Unlisted - Enabled] com.vendor.unlistedrating - Rated Unlisted.\n"
            "[Advanced - Enabled] com.vendor.nodesc\n"
            "[Unlisted - Enabled] com.unknown.thing\n"
            "\nTotal: 7 package(s)\n"))
        calls = self.adb_calls()
        self.assertEqual(calls[-3:], [
            ["-s", "S1", "shell", "pm", "list", "packages", "-s"],
            ["-s", "S1", "shell", "pm", "list", "packages", "-s", "-e"],
            ["-s", "S1", "shell", "pm", "list", "packages", "-s", "-d"],
        ])

    def test_filters(self):
        cases = [
            (["--state", "uninstalled"], "[Recommended] com.vendor.newline - \n\nTotal: 1 package(s)\n"),
            (["--removal", "unlisted"],
             "[Enabled] com.vendor.unlistedrating - Rated Unlisted.\n[Enabled] com.unknown.thing\n\nTotal: 2 package(s)\n"),
            (["--list", "aosp"], "[Advanced - Enabled] com.android.camera2 - Camera app of the platform.\n\nTotal: 1 package(s)\n"),
            (["--list", "unlisted"], "[Unlisted - Enabled] com.unknown.thing\n\nTotal: 1 package(s)\n"),
            (["-q", "CAMERA"],
             "[Advanced - Enabled] com.android.camera2 - Camera app of the platform.\n"
             "[Recommended - Disabled] com.vendor.gallery - Photo viewer.\n\nTotal: 2 package(s)\n"),
            (["-s", "enabled", "-r", "expert"], "[] com.vendor.exact - " + DESC_80 + "\n\nTotal: 1 package(s)\n"),
            (["-s", "all", "-r", "all", "-l", "misc"],
             "[Recommended - Uninstalled] com.vendor.newline - \n\nTotal: 1 package(s)\n"),
            (["-q", "no-such-text"], "  No packages found matching the specified filters.\n"),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                self.assertEqual(self.body(*args), expected)

    def test_state_filter_chooses_the_main_listing(self):
        for args, extra in ((["-s", "all"], ["-u"]), (["-s", "uninstalled"], ["-u"]), (["-s", "enabled"], ["-e"]),
                            (["-s", "disabled"], ["-d"]), (["-u", "0"], ["--user", "0"])):
            with self.subTest(args=args):
                self.clear_adb_log()
                self.body(*args)
                self.assertEqual(self.adb_calls()[-3], ["-s", "S1", "shell", "pm", "list", "packages", "-s"] + extra)

    def test_failed_state_listings_show_every_package_as_uninstalled(self):
        self.set_devices([device("S1", sdk=34, packages={"com.vendor.gallery": "enabled"},
                                 faults=[{"match": "pm list packages -s -e", "exit": 255, "stderr": "boom\n"},
                                         {"match": "pm list packages -s -d", "exit": 255, "stderr": "boom\n"}])])
        self.assertEqual(self.body(), "[Recommended - Uninstalled] com.vendor.gallery - Photo viewer.\n\nTotal: 1 package(s)\n")

    def test_failed_main_listing_ends_the_command_after_the_header(self):
        self.set_devices([device("S1", users=(0, 10), protected=(10,), packages={"com.a.b": "enabled"})])
        r = self.vexa("list", "--user", "10")
        self.assertEqual(r.code, 1)
        self.assertEqual(r.out, "Listing packages on: Google Pixel 7 (S1)\n\n")
        self.assertEqual(r.err, "Error: Exception occurred while executing 'list':\n"
                                "java.lang.SecurityException: Shell does not have permission to access user 10\n")


class LargeListTest(VexaTestCase):
    def test_three_listings_whatever_the_number_of_packages(self):
        names = {f"com.generated.pkg{i:05d}": ("enabled" if i % 3 else "disabled") for i in range(5000)}
        self.set_devices([device("BIG", packages=names)])
        r = self.vexa("list")
        self.assertEqual(r.code, 0, r.err)
        self.assertTrue(r.out.endswith("\nTotal: 5000 package(s)\n"))
        listings = [c for c in self.adb_calls() if "packages" in c]
        user_probe = [c for c in listings if c[-2:] == ["--user", "0"]]
        self.assertEqual(len(listings) - len(user_probe), 3)

    def test_closed_pipe_ends_quietly(self):
        names = {f"com.generated.pkg{i:05d}": "enabled" for i in range(3000)}
        self.set_devices([device("BIG", packages=names)])
        p = subprocess.run(f"'{VEXA}' list | head -3", shell=True, capture_output=True, env=self.env())
        self.assertEqual(p.stdout.decode().splitlines()[0], "Listing packages on: Google Pixel 7 (BIG)")
        self.assertEqual(p.stderr, b"")
