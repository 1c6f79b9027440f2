"""End-to-end tests of info (list entry and device state) and update (download, retries, cache file)."""
import json
import os
import pty
import shutil
import socket
import ssl
import subprocess
import tempfile
import time
import unittest

from harness import SOURCE_DIR, VEXA, VexaTestCase, device, entry, write_lists
from https_server import ScriptedServer, make_test_ca, ok, redirect, server_context, status, truncated

UPDATING = "Updating VEXA package lists from remote repository...\n"
UPDATED = UPDATING + "\u2713 Successfully updated package lists\n"
FAILED = "Error: Failed to update lists from remote, using cached version\n"
MAX_BYTES = 8 * 1024 * 1024
LIST_DISPLAY = {"All": "All lists", "Aosp": "aosp", "Carrier": "carrier", "Google": "google", "Misc": "misc",
                "Oem": "oem", "Pending": "pending", "Unlisted": "unlisted"}
REMOVAL_DISPLAY = {"Recommended": "Recommended", "Advanced": "Advanced", "Expert": "Expert", "Unsafe": "Unsafe",
                   "Unlisted": "Unlisted", "All": "All removals"}

REMOTE = {"com.remote.app": entry("Google", "Advanced", "Fetched from the server.")}
REMOTE_TEXT = json.dumps(REMOTE, indent=1).encode()
OLD_TEXT = json.dumps({"com.old.app": entry("Oem", "Expert", "The previous download.")}).encode()


def info_block(name, list_kind, removal, description):
    return (f"Package: {name}\n\nVEXA Information:\n  List:        {LIST_DISPLAY[list_kind]}\n"
            f"  Removal:     {REMOVAL_DISPLAY[removal]}\n  Description: {description}\n\n")


def unlisted_block(name):
    return f"Package: {name}\n\n  Not found in VEXA lists (unlisted package)\n\n"


def builtin_entry():
    """A (name, record) of the built-in list, or None while it is empty."""
    with open(os.path.join(SOURCE_DIR, "resources", "assets", "vexa_lists.json"), encoding="utf-8") as f:
        lists = json.load(f)  # a later duplicate replaces an earlier one, as in vexa
    for name, record in lists.items():
        return name, record
    return None


class InfoTest(VexaTestCase):
    def setUp(self):
        super().setUp()
        write_lists(self, {
            "com.listed.app": entry("Carrier", "Unsafe", "First line.\nSecond line."),
            "com.empty.desc": entry("Aosp", "Recommended", ""),
        })

    def test_listed_and_unlisted_without_a_device_run_no_adb(self):
        cases = [
            (["info", "com.listed.app"], info_block("com.listed.app", "Carrier", "Unsafe", "First line.\nSecond line.")),
            (["info", "com.empty.desc"], info_block("com.empty.desc", "Aosp", "Recommended", "")),
            (["info", "com.not.there"], unlisted_block("com.not.there")),
            (["info", "COM.LISTED.APP"], unlisted_block("COM.LISTED.APP")),
            (["info", "com.listed.app", "--user", "10"],
             info_block("com.listed.app", "Carrier", "Unsafe", "First line.\nSecond line.")),
            (["info", "not a package name!"], unlisted_block("not a package name!")),
        ]
        self.set_devices([device("S1", packages={"com.listed.app": "enabled"})])
        for args, out in cases:
            with self.subTest(args=args):
                self.assertRun(self.vexa(*args), out=out, err="", code=0)
        self.assertEqual(self.adb_calls(), [])

    def assert_state_lookups_for_user(self, user):
        # Discovery lists every user's packages; the state lookup's narrowed listings name one user.
        narrowed = [c for c in self.adb_calls() if "-e" in c or "-d" in c]
        self.assertTrue(narrowed, self.adb_calls())
        for call in narrowed:
            self.assertEqual(call[call.index("--user") + 1], user, call)

    def test_device_state_for_user_zero_by_default_and_a_given_user(self):
        self.set_devices([device("S1", users=(0, 10), packages={
            "com.listed.app": {0: "disabled", 10: "enabled"},
            "com.not.listed": {0: "uninstalled"},
        })])
        head = info_block("com.listed.app", "Carrier", "Unsafe", "First line.\nSecond line.")
        r = self.vexa("info", "com.listed.app", "--device", "S1")
        self.assertRun(r, out=head + "Device: Google Pixel 7 (S1)\nUser:   0\n  State: Disabled\n", err="")
        self.assert_state_lookups_for_user("0")

        self.clear_adb_log()
        r = self.vexa("info", "com.listed.app", "--device", "S1", "--user", "10")
        self.assertRun(r, out=head + "Device: Google Pixel 7 (S1)\nUser:   10\n  State: Enabled\n", err="")
        self.assert_state_lookups_for_user("10")

        r = self.vexa("info", "com.not.listed", "--device", "S1")
        self.assertRun(r, out=unlisted_block("com.not.listed") + "Device: Google Pixel 7 (S1)\nUser:   0\n"
                       "  State: Uninstalled\n", err="")

    def test_device_failures_come_after_the_list_part(self):
        self.set_devices([device("S1", packages={"com.other": "enabled"})])
        head = info_block("com.listed.app", "Carrier", "Unsafe", "First line.\nSecond line.")
        self.assertRun(self.vexa("info", "com.listed.app", "--device", "S2"), out=head,
                       err="Error: Device not found\n", code=1)
        self.assertRun(self.vexa("info", "com.listed.app", "--device", "S1"),
                       out=head + "Device: Google Pixel 7 (S1)\nUser:   0\n",
                       err="Error: Package not found on device\n", code=1)


class LocalListsTest(VexaTestCase):
    """Which local list a command reads, and the cache folder it creates."""

    def cache_file(self):
        return os.path.join(self.cache, "vexa", "vexa_lists.json")

    def assert_builtin_used(self, env=None):
        found = builtin_entry()
        if found is None:
            self.skipTest("the built-in list is empty")
        name, record = found
        r = self.vexa("info", name, env=env)
        self.assertEqual(r.out, info_block(name, record["list"], record["removal"], record["description"]))
        self.assertEqual(r.code, 0)
        return r

    def test_first_load_creates_the_cache_folder_and_reads_the_built_in_copy(self):
        self.assertFalse(os.path.exists(self.cache))
        self.assert_builtin_used()
        self.assertTrue(os.path.isdir(os.path.join(self.cache, "vexa")))
        self.assertEqual(os.listdir(os.path.join(self.cache, "vexa")), [])

    def test_home_cache_folder_when_xdg_is_unset_or_relative(self):
        for value in ("", "relative/cache"):
            with self.subTest(xdg=value):
                r = self.vexa("info", "com.x", env={"XDG_CACHE_HOME": value})
                self.assertEqual(r.code, 0, r.err)
                self.assertTrue(os.path.isdir(os.path.join(self.home, ".cache", "vexa")))
                shutil.rmtree(os.path.join(self.home, ".cache"))

    def test_broken_cache_files_fall_back_to_the_built_in_copy(self):
        os.makedirs(os.path.dirname(self.cache_file()))
        cases = [
            ("invalid UTF-8", b'{"com.a": {"description": "\xff"}}', ""),
            ("broken JSON", b'{"com.a": {"list": "Oem"}', "WARN vexa_core::vexa_lists: Unable to parse: "),
            ("missing field", b'{"com.a": {"list": "Oem"}}', "WARN vexa_core::vexa_lists: Unable to parse: missing "
                                                               "field `description` at line 1 column 25\n"),
            # Larger than any text the program caches (sparse: no disk or time spent): not even read.
            ("over 8 MiB", OLD_TEXT, "", MAX_BYTES + 1),
        ]
        for what, text, record, *size in cases:
            with self.subTest(what):
                with open(self.cache_file(), "wb") as f:
                    f.write(text)
                    if size:
                        f.truncate(size[0])
                r = self.assert_builtin_used(env={"VEXA_LOG": "warn"})
                lines = r.err.splitlines(keepends=True)
                self.assertEqual(lines[0], "WARN vexa_core::vexa_lists: Could not load remote debloat list\n")
                if record:
                    self.assertEqual(len(lines), 2, r.err)
                    self.assertTrue(lines[1].startswith(record), r.err)
                else:
                    self.assertEqual(len(lines), 1, r.err)

    def test_cache_folder_that_cannot_be_created_stops_the_program(self):
        with open(self.cache, "w") as f:
            f.write("a file where the cache folder should be")
        r = self.vexa("info", "com.x", env={"VEXA_LOG": "error"})
        self.assertEqual(r.code, 101)
        self.assertEqual(r.out, "Package: com.x\n\n")
        self.assertEqual(r.err, f"ERROR vexa_core::utils: Can't create directory: {self.cache}/vexa\n"
                                "vexa: fatal error: Not a directory\n")


class UpdateTest(VexaTestCase):
    @classmethod
    def setUpClass(cls):
        cls._ca_dir = tempfile.TemporaryDirectory(prefix="vexa-ca-")
        cls.ca, cert, key = make_test_ca(cls._ca_dir.name)
        cls.tls = server_context(cert, key)

    @classmethod
    def tearDownClass(cls):
        cls._ca_dir.cleanup()

    def cache_file(self):
        return os.path.join(self.cache, "vexa", "vexa_lists.json")

    def cached(self):
        with open(self.cache_file(), "rb") as f:
            return f.read()

    def write_cache(self, text=OLD_TEXT):
        os.makedirs(os.path.dirname(self.cache_file()), exist_ok=True)
        with open(self.cache_file(), "wb") as f:
            f.write(text)

    def update(self, server_or_url, log=None, **kw):
        url = server_or_url if isinstance(server_or_url, str) else server_or_url.url
        env = {"VEXA_LISTS_URL": url}
        if log:
            env["VEXA_LOG"] = log
        return self.vexa("update", env=env, **kw)

    def records(self, run):
        return [line for line in run.err.splitlines() if line.startswith("WARN ")]

    def assert_failed_and_untouched(self, run, attempts_logged=None):
        self.assertEqual(run.out, UPDATING)
        self.assertTrue(run.err.endswith(FAILED), run.err)
        self.assertEqual(run.code, 1)
        self.assertEqual(self.cached(), OLD_TEXT)

    def test_success_writes_the_cache_and_later_commands_read_it(self):
        with ScriptedServer([ok(REMOTE_TEXT)]) as server:
            r = self.vexa("update", env={"VEXA_LISTS_URL": server.url + "resources/assets/"})
            self.assertRun(r, out=UPDATED, err="", code=0)
            self.assertEqual(server.paths(), ["/resources/assets/vexa_lists.json"])
        self.assertEqual(self.cached(), REMOTE_TEXT)
        # Beside the text, its index; no temporary file is left.
        self.assertEqual(sorted(os.listdir(os.path.dirname(self.cache_file()))), ["vexa_lists.index", "vexa_lists.json"])
        self.assertRun(self.vexa("info", "com.remote.app"),
                       out=info_block("com.remote.app", "Google", "Advanced", "Fetched from the server."))

    def test_failed_attempt_then_success(self):
        cases = [
            ("status 404", [status(404), ok(REMOTE_TEXT)], "HTTP status 404 for "),
            ("status 503 without a body", [status(503, b""), ok(REMOTE_TEXT)], "HTTP status 503 for "),
            ("status 500 with a page over 8 MiB", [status(500, b"x" * (MAX_BYTES + 1)), ok(REMOTE_TEXT)],
             "HTTP status 500 for "),
            ("connection closed mid-body", [truncated(REMOTE_TEXT, 20), ok(REMOTE_TEXT)], "transfer closed with "),
            # Redirects lead to https only, so a plain http test server cannot redirect at all (the
            # redirect limit is tested over TLS in the unit tests).
            ("redirect to plain http", [lambda s: redirect(s.url + "plain"), ok(REMOTE_TEXT)],
             'Protocol "http" not supported or disabled in libcurl'),
        ]
        for what, steps, error in cases:
            with self.subTest(what):
                self.write_cache()
                with ScriptedServer(steps) as server:
                    r = self.update(server, log="warn")
                    paths = server.paths()
                self.assertEqual(r.out, UPDATED)
                self.assertEqual(r.code, 0)
                records = self.records(r)
                self.assertEqual(len(records), 1, r.err)
                self.assertTrue(records[0].startswith("WARN vexa_core::vexa_lists: Could not load remote debloat "
                                                      "list: " + error), records[0])
                self.assertEqual(self.cached(), REMOTE_TEXT)
                self.assertNotIn("/plain", paths)
                self.assertEqual(paths[-1], "/vexa_lists.json")

    def test_gzip_body_is_decoded(self):
        with ScriptedServer([ok(REMOTE_TEXT, gzipped=True)]) as server:
            self.assertRun(self.update(server), out=UPDATED, err="", code=0)
            self.assertEqual(server.requests[0][1], "gzip")  # the one encoding that is decoded
        self.assertEqual(self.cached(), REMOTE_TEXT)

    def test_body_at_the_limit_is_accepted(self):
        body = REMOTE_TEXT + b" " * (MAX_BYTES - len(REMOTE_TEXT))
        with ScriptedServer([ok(body, announce_length=False)]) as server:
            self.assertRun(self.update(server), out=UPDATED, err="", code=0)
        self.assertEqual(self.cached(), body)

    def test_texts_that_cannot_change_end_the_fetch_at_once(self):
        big = REMOTE_TEXT + b" " * (MAX_BYTES + 1 - len(REMOTE_TEXT))
        cases = [
            ("over 8 MiB, length announced", ok(big), "Could not load remote debloat list: remote list is bigger "
                                                      "than 8MiB"),
            ("over 8 MiB, length not announced", ok(big, announce_length=False),
             "Could not load remote debloat list: remote list is bigger than 8MiB"),
            ("gzip that decodes to over 8 MiB", ok(big, gzipped=True),
             "Could not load remote debloat list: remote list is bigger than 8MiB"),
            ("not UTF-8", ok(b'{"com.a": ["Oem", "\xff", [], [], [], "Expert"]}'),
             "Could not load remote debloat list: remote list is not valid UTF-8 text"),
            ("does not parse", ok(b'{"com.a": {"list": "Oem"}}'),
             "Unable to parse: missing field `description` at line 1 column 25"),
            ("top-level array", ok(b"[]"), "Unable to parse: invalid type: array, expected an object"),
        ]
        for what, step, record in cases:
            with self.subTest(what):
                self.write_cache()
                with ScriptedServer([step, ok(REMOTE_TEXT)]) as server:
                    r = self.update(server, log="warn")
                    self.assertEqual(len(server.requests), 1)
                self.assert_failed_and_untouched(r)
                self.assertEqual(len(self.records(r)), 1, r.err)
                self.assertTrue(self.records(r)[0].startswith("WARN vexa_core::vexa_lists: " + record), r.err)

    def test_refused_override_makes_no_request(self):
        with ScriptedServer([ok(REMOTE_TEXT)]) as server:
            for url in (f"ftp://127.0.0.1:{server.port}/", f"http://[::ffff:127.0.0.1]:{server.port}/",
                        f"http://127.0.0.1:{server.port}/no-slash"):
                with self.subTest(url):
                    self.write_cache()
                    r = self.update(url)
                    self.assert_failed_and_untouched(r)
                    self.assertTrue(r.err.startswith('Warning: VEXA_LISTS_URL "' + url + '" refused: '), r.err)
                    self.assertEqual(r.err.count("\n"), 2, r.err)
            self.assertEqual(server.requests, [])

    def test_cache_file_that_cannot_be_written(self):
        os.makedirs(self.cache_file())  # a folder where the file should go
        with ScriptedServer([ok(REMOTE_TEXT)]) as server:
            r = self.update(server, log="warn")
        self.assertEqual(r.out, UPDATING)
        self.assertEqual(r.code, 1)
        records = self.records(r)
        self.assertEqual(len(records), 1, r.err)
        self.assertTrue(records[0].startswith("WARN vexa_core::vexa_lists: Unable to write file: "), r.err)
        self.assertTrue(r.err.endswith(FAILED))
        self.assertEqual(os.listdir(os.path.dirname(self.cache_file())), ["vexa_lists.json"])

    def test_certificate_outside_the_compiled_in_roots_is_rejected(self):
        # The test certificate is valid for a client that trusts the test CA...
        with ScriptedServer([ok(REMOTE_TEXT)], tls=self.tls) as tls_server:
            client = ssl.create_default_context(cafile=self.ca)
            with socket.create_connection(("127.0.0.1", tls_server.port)) as raw:
                with client.wrap_socket(raw, server_hostname="127.0.0.1"):
                    pass
            # ...but vexa trusts only its compiled-in roots: a redirect there is a failed attempt.
            self.write_cache()
            steps = [lambda s: redirect(tls_server.url + "vexa_lists.json"), ok(REMOTE_TEXT)]
            with ScriptedServer(steps) as server:
                r = self.update(server, log="warn")
            self.assertEqual(r.out, UPDATED)
            records = self.records(r)
            self.assertEqual(len(records), 1, r.err)
            self.assertIn("SSL certificate problem", records[0])
            self.assertEqual(tls_server.tls_failures, 1)
            self.assertEqual(tls_server.requests, [])

    def test_every_attempt_failing_takes_sixty_one_attempts_then_keeps_the_cache(self):
        # The one slow test: 60 pauses of one second. A server whose certificate is not trusted
        # fails every attempt.
        self.write_cache()
        with ScriptedServer([ok(REMOTE_TEXT)], tls=self.tls) as tls_server:
            start = time.monotonic()
            r = self.update(tls_server, log="warn", timeout=300)
            elapsed = time.monotonic() - start
            failures = tls_server.tls_failures
        self.assert_failed_and_untouched(r)
        records = self.records(r)
        self.assertEqual(len(records), 61, r.err)
        self.assertTrue(all("SSL certificate problem" in line for line in records), records[0])
        self.assertEqual(failures, 61)
        self.assertGreaterEqual(elapsed, 60)
        # The cached list is what the following commands read.
        self.assertRun(self.vexa("info", "com.old.app"),
                       out=info_block("com.old.app", "Oem", "Expert", "The previous download."))

    def test_progress_line_on_a_terminal(self):
        with ScriptedServer([status(404), ok(REMOTE_TEXT)]) as server:
            master, slave = pty.openpty()
            try:
                p = subprocess.run([VEXA, "update"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=slave,
                                   env=self.env({"VEXA_LISTS_URL": server.url}), timeout=60)
                os.close(slave)
                err = b""
                while True:
                    try:
                        chunk = os.read(master, 4096)
                    except OSError:
                        break
                    if not chunk:
                        break
                    err += chunk
            finally:
                os.close(master)
        self.assertEqual(p.returncode, 0)
        self.assertEqual(p.stdout.decode(), UPDATED)
        text = err.decode()
        self.assertTrue(text.startswith("\rAttempt 1/61 failed: HTTP status 404 for "), repr(text))
        self.assertTrue(text.endswith("; retrying...\x1b[K\r\x1b[K"), repr(text))
        line = text[1:text.index("\x1b[K")]
        self.assertLessEqual(len(line), 79, repr(line))


if __name__ == "__main__":
    unittest.main()
