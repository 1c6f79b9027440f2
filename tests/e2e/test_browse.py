"""End-to-end tests of `vexa browse` in a real terminal (tmux) against the simulated adb: drawing,
filtering, marking, the review, applying, undo, resizing, and the terminal given back on every way
out."""
import json
import os
import shlex
import signal
import subprocess
import tempfile
import time
import unittest

from harness import VEXA, JournalCase, VexaTestCase, device, entry, write_lists

YT, FB, CHROME, MAPS = ("com.google.android.youtube", "com.facebook.katana", "com.android.chrome",
                        "com.google.android.apps.maps")
SYSUI, PHONE, UNKNOWN = "com.android.systemui", "com.android.phone", "com.example.unknown"
PACKAGES = {YT: "enabled", FB: "enabled", CHROME: "enabled", MAPS: "uninstalled", SYSUI: "enabled",
            PHONE: "enabled", UNKNOWN: "disabled"}
# The picker's lines, as the built-in list rates these packages (rating, then name).
MAIN_ROWS = [
    ("Enabled", "Recommended", FB),
    ("Enabled", "Recommended", YT),
    ("Enabled", "Advanced", CHROME),
    ("Uninstalled", "Advanced", MAPS),
    ("Enabled", "Unsafe", PHONE),
    ("Enabled", "Unsafe", SYSUI),
    ("Disabled", "Unlisted", UNKNOWN),
]
WAIT = 30  # seconds a screen may take to appear on a loaded machine (a limit, not a measurement)


class Pane:
    """vexa browse in a detached tmux session of its own server; a shell around it records the
    terminal's mode before and after, and vexa's exit status."""

    def __init__(self, case, args=(), cols=80, rows=24, env=None):
        self.case = case
        # A folder and a tmux server of its own: a server being shut down keeps its socket a moment.
        folder = tempfile.mkdtemp(dir=case.tmp, prefix="pane-")
        self.socket = os.path.join(folder, "tmux.sock")
        self.status_path = os.path.join(folder, "status")
        self.before = os.path.join(folder, "stty.before")
        self.after = os.path.join(folder, "stty.after")
        full_env = case.env(env)
        full_env.setdefault("TERM", "tmux-256color")
        exports = "".join(f"export {k}={shlex.quote(v)}\n" for k, v in full_env.items())
        script = os.path.join(folder, "run.sh")
        with open(script, "w", encoding="utf-8") as f:
            f.write(exports)
            f.write(f"stty -a > {shlex.quote(self.before)}\n"
                    "echo 'shell before vexa'\n"
                    f"{shlex.quote(VEXA)} browse {' '.join(shlex.quote(a) for a in args)}\n"
                    "status=$?\n"
                    f"stty -a > {shlex.quote(self.after)}\n"
                    f"echo $status > {shlex.quote(self.status_path)}.tmp\n"
                    f"mv {shlex.quote(self.status_path)}.tmp {shlex.quote(self.status_path)}\n"
                    "echo \"shell after vexa: $status\"\n"
                    "exec sleep 600\n")
        self.tmux("-f", "/dev/null", "new-session", "-d", "-s", "b", "-x", str(cols), "-y", str(rows),
                  "/bin/sh " + shlex.quote(script))
        case.addCleanup(self.close)

    def tmux(self, *args):
        return subprocess.run(["tmux", "-S", self.socket, *args], capture_output=True, text=True, check=True,
                              timeout=60).stdout

    def close(self):
        subprocess.run(["tmux", "-S", self.socket, "kill-server"], capture_output=True, timeout=60)

    def screen(self, escapes=False):
        return self.tmux("capture-pane", "-p", *(["-e"] if escapes else []), "-t", "b").rstrip("\n").split("\n")

    def text(self):
        return "\n".join(self.screen())

    def keys(self, *keys):
        self.tmux("send-keys", "-t", "b", *keys)

    def typed(self, text):
        self.tmux("send-keys", "-t", "b", "-l", text)

    def flag(self, name):
        return self.tmux("display-message", "-p", "-t", "b", "#{" + name + "}").strip()

    def wait_for(self, text, gone=False):
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            if (text in self.text()) != gone:
                return
            time.sleep(0.05)
        self.case.fail(f"{'still' if gone else 'never'} on screen: {text!r}\n" + self.text())

    def vexa_pid(self):
        shell = int(self.flag("pane_pid"))
        with open(f"/proc/{shell}/task/{shell}/children", encoding="utf-8") as f:
            return int(f.read().split()[0])

    def exit_status(self):
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            if os.path.exists(self.status_path):
                with open(self.status_path, encoding="utf-8") as f:
                    return int(f.read())
            time.sleep(0.05)
        self.case.fail("vexa did not end\n" + self.text())

    def assertGivenBack(self, status):
        """vexa ended with that status and left the terminal as it found it."""
        self.case.assertEqual(self.exit_status(), status, self.text())
        self.wait_for(f"shell after vexa: {status}")
        with open(self.before, encoding="utf-8") as b, open(self.after, encoding="utf-8") as a:
            self.case.assertEqual(a.read(), b.read())  # line editing, echo and signals as before
        self.case.assertEqual(self.flag("alternate_on"), "0")  # back on the main screen
        self.case.assertEqual(self.flag("cursor_flag"), "1")  # cursor shown
        self.case.assertIn("shell before vexa", self.text())
        self.case.assertNotIn("vexa browse ·", self.text())


def row_text(state, rating, name):
    return f"{state:<12}{rating:<12}{name}"


class BrowseTest(JournalCase):
    def setUp(self):
        super().setUp()
        self.set_devices([device(packages=PACKAGES)])

    def change_calls(self):
        return [c for c in self.adb_calls() if len(c) == 4 and c[2] == "shell" and " list " not in c[3]]

    def start(self, *args, **kw):
        pane = Pane(self, args, **kw)
        pane.wait_for("shown ")
        return pane

    def list_rows(self, pane):
        """The package lines on screen: (state, rating, name), cursor and mark signs left out."""
        rows = []
        for line in pane.screen()[3:]:
            words = line[3:].split()
            if len(words) >= 3 and words[0] in ("Enabled", "Disabled", "Uninstalled"):
                rows.append((words[0], words[1], words[2]))
        return rows

    def test_main_view_shows_every_package_sorted_with_the_selected_entry(self):
        pane = self.start()
        screen = pane.screen()
        self.assertEqual(len(screen), 24)
        self.assertTrue(screen[0].startswith(" vexa browse · Google Pixel 7 (SIM001) · user 0"), screen[0])
        self.assertTrue(screen[0].rstrip().endswith("shown 7 of 7 · marked 0"), screen[0])
        self.assertEqual(screen[1].split(), ["state", "all", "rating", "all", "list", "all"])
        self.assertEqual(self.list_rows(pane), MAIN_ROWS)
        self.assertTrue(screen[3].startswith(">  " + row_text("Enabled", "Recommended", FB)), screen[3])
        # The detail pane: the selected package's whole entry.
        detail = "\n".join(screen[16:22])
        self.assertIn(FB, detail)
        self.assertIn("Enabled · Recommended · list misc", detail)
        self.assertIn("Facebook social network app", detail)
        self.assertEqual(screen[23].rstrip(), " / search  s r l filter  x d e mark  R recommended  a review  ? help  q quit")
        for line in screen:
            self.assertLessEqual(len(line), 80)
        # Colour by risk, unless NO_COLOR says otherwise.
        coloured = "\n".join(pane.screen(escapes=True))
        self.assertIn("\x1b[32m", coloured)  # Recommended in green
        pane.keys("j")
        pane.wait_for(">  " + row_text("Enabled", "Recommended", YT))
        self.assertIn("YouTube", pane.text())
        pane.keys("q")
        pane.assertGivenBack(0)
        self.assertEqual(self.change_calls(), [])

    def test_no_color_draws_without_colours(self):
        pane = self.start(env={"NO_COLOR": "1"})
        screen = "\n".join(pane.screen(escapes=True))
        for colour in ("\x1b[31m", "\x1b[32m", "\x1b[33m", "\x1b[36m", "\x1b[44m"):
            self.assertNotIn(colour, screen)
        self.assertEqual(self.list_rows(pane), MAIN_ROWS)
        pane.keys("q")
        pane.assertGivenBack(0)

    def test_filters_and_incremental_search(self):
        pane = self.start()
        pane.keys("s")  # enabled only
        pane.wait_for("shown 5 of 7")
        self.assertEqual(self.list_rows(pane), [r for r in MAIN_ROWS if r[0] == "Enabled"])
        self.assertEqual(pane.screen()[1].split()[:2], ["state", "enabled"])
        pane.keys("r")  # and Recommended
        pane.wait_for("shown 2 of 7")
        self.assertEqual(self.list_rows(pane), MAIN_ROWS[:2])
        pane.keys("f")
        pane.wait_for("shown 7 of 7")
        pane.keys("l", "l", "l")  # aosp, carrier, google
        pane.wait_for("list google")
        self.assertEqual([r[2] for r in self.list_rows(pane)], [YT, CHROME, MAPS])
        pane.keys("f")
        pane.wait_for("shown 7 of 7")

        pane.keys("/")
        pane.typed("VIDEO")  # in the description only, in any case
        pane.wait_for("shown 1 of 7")
        self.assertEqual(self.list_rows(pane), [MAIN_ROWS[1]])
        self.assertEqual(pane.screen()[22].strip(), "/VIDEO▏")
        pane.keys("Enter")
        pane.wait_for('search "VIDEO"')
        pane.keys("/")
        pane.keys("C-u")
        pane.typed("android.ph")
        pane.wait_for("shown 1 of 7")
        self.assertEqual([r[2] for r in self.list_rows(pane)], [PHONE])
        pane.keys("Escape")  # back to the search kept before
        pane.wait_for('search "VIDEO"')
        self.assertEqual([r[2] for r in self.list_rows(pane)], [YT])
        pane.keys("Escape")  # and Escape in the list drops it
        pane.wait_for("shown 7 of 7")
        pane.keys("/")
        pane.typed("nothing matches this")
        pane.keys("Enter")
        pane.wait_for("No package matches the filters")
        pane.keys("q")
        pane.assertGivenBack(0)

    def test_mark_review_apply_and_undo_through_the_journal(self):
        pane = self.start()
        pane.keys("R")  # every enabled Recommended package
        pane.wait_for("Marked 2 enabled Recommended package(s) to uninstall")
        pane.keys("G", "e")  # restore the disabled unlisted one
        pane.keys("k", "k", "d")  # disable the phone service (Unsafe)
        pane.wait_for("marked 4")
        pane.keys("k", "c")  # cleared again (marking moved the cursor on to systemui)
        pane.wait_for("marked 3")
        self.assertEqual(self.change_calls(), [])

        pane.keys("a")
        pane.wait_for("Review: 3 change(s), not sent yet")
        review = pane.text()
        self.assertIn(f"Uninstall {FB}  Enabled → Uninstalled  Recommended", review)
        self.assertIn(f"$ pm uninstall --user 0 {FB}", review)
        self.assertIn(f"Restore   {UNKNOWN}  Disabled → Enabled  Unlisted", review)
        self.assertIn(f"$ pm enable --user 0 {UNKNOWN}", review)
        # Disabling keeps the app's data: the review shows no erase.
        pane.keys("Escape")
        pane.wait_for("marked 3")
        pane.keys("k", "d", "a")  # the phone service, disabled after all
        pane.wait_for("Review: 4 change(s)")
        review = pane.text()
        self.assertIn("⚠ 1 Unsafe change(s) can break the phone:", review)
        self.assertIn(f"⚠ UNSAFE  disable    {PHONE}", review)
        self.assertIn(f"$ pm disable-user --user 0 {PHONE}", review)
        self.assertNotIn("pm clear", review)
        pane.keys("Escape")
        pane.wait_for("marked 4")
        pane.keys("k", "c")
        pane.wait_for("marked 3")
        pane.keys("a")
        pane.wait_for("Review: 3 change(s)")
        self.assertEqual(self.change_calls(), [])
        pane.keys("Escape")  # back to the list keeps the marks
        pane.wait_for("marked 3")
        pane.keys("a")
        pane.wait_for("Review: 3 change(s)")
        pane.keys("y")
        pane.wait_for("Result of the batch, per package")
        pane.wait_for("3 changed, 0 failed")
        result = pane.text()
        self.assertIn(f"+ Uninstall {FB}  done: Enabled → Uninstalled", result)
        self.assertIn(f"+ Restore   {UNKNOWN}  done: Disabled → Enabled", result)
        states = self.package_states()
        self.assertEqual((states[FB]["0"], states[YT]["0"], states[UNKNOWN]["0"], states[PHONE]["0"]),
                         ("uninstalled", "uninstalled", "enabled", "enabled"))
        records = self.records()
        self.assertEqual({r["command"] for r in records}, {"browse"})
        self.assertEqual(len({r["batch"] for r in records}), 1)
        self.assertEqual(sorted(r["package"] for r in records if r["phase"] == "after"), sorted([FB, YT, UNKNOWN]))

        pane.keys("Escape")  # the list shows the new states, marks gone
        pane.wait_for("state all")
        self.assertEqual(self.list_rows(pane)[:2], [("Uninstalled", "Recommended", FB),
                                                    ("Uninstalled", "Recommended", YT)])
        pane.keys("u")
        pane.wait_for("(browse, 3 package(s))? y undoes it")
        pane.keys("y")
        pane.wait_for("3 changed, 0 failed")
        self.assertEqual(self.package_states(), {k: {"0": v} for k, v in PACKAGES.items()})
        undo = [r for r in self.records() if r["command"] == "undo"]
        self.assertEqual({r["undoes"] for r in undo}, {records[0]["batch"]})
        # History reads the picker's batches back.
        history = self.vexa("history")
        self.assertEqual(history.code, 0, history.err)
        self.assertIn(": browse\n", history.out)
        pane.keys("q")  # on the result screen, any key but u goes back to the list
        pane.wait_for("state all")
        pane.keys("q")
        pane.assertGivenBack(0)

    def test_nothing_to_undo_and_an_unwritable_journal_are_shown_not_fatal(self):
        pane = self.start()
        pane.keys("u")
        pane.wait_for("Nothing to undo")
        os.makedirs(os.path.join(self.state_home, "vexa", "journal.jsonl"))  # a folder: cannot be appended to
        pane.keys("u")
        pane.wait_for("Can't read the change journal")
        pane.keys("x", "a")
        pane.wait_for("Review: 1 change(s)")
        pane.keys("y")
        pane.wait_for("Can't write the change journal")
        self.assertEqual(self.change_calls(), [])
        self.assertEqual(self.package_states()[FB], {"0": "enabled"})
        pane.keys("q")
        pane.wait_for("Quit and drop 1 mark(s)?")
        pane.keys("y")
        pane.assertGivenBack(0)

    def test_quit_asks_first_when_marks_are_pending(self):
        pane = self.start()
        pane.keys("x")
        pane.wait_for("marked 1")
        pane.keys("q")
        pane.wait_for("Quit and drop 1 mark(s)? y quits, any other key stays")
        pane.keys("n")
        pane.wait_for("Quit and drop", gone=True)
        self.assertIn("marked 1", pane.text())
        pane.keys("q", "y")
        pane.assertGivenBack(0)
        self.assertEqual(self.change_calls(), [])

    def test_resize_redraws_for_the_new_size(self):
        pane = self.start()
        pane.tmux("resize-window", "-t", "b", "-x", "150", "-y", "40")
        pane.wait_for("│")  # the detail pane moves to the right
        screen = pane.screen()
        self.assertEqual(len(screen), 40)
        self.assertTrue(screen[0].rstrip().endswith("shown 7 of 7 · marked 0"))
        self.assertIn("Facebook social network app", "\n".join(line.split("│", 1)[-1] for line in screen))
        self.assertIn("List", screen[2])  # a wide list has the list column
        for line in screen:
            self.assertLessEqual(len(line), 150)
        pane.tmux("resize-window", "-t", "b", "-x", "30", "-y", "8")
        pane.wait_for("Enlarge the terminal to 40x10")
        pane.tmux("resize-window", "-t", "b", "-x", "80", "-y", "24")
        pane.wait_for("shown 7 of 7")
        self.assertEqual(self.list_rows(pane), MAIN_ROWS)
        pane.keys("q")
        pane.assertGivenBack(0)

    def test_descriptions_are_cut_by_display_width_on_character_boundaries(self):
        write_lists(self, {
            "com.vendor.wide": entry("Oem", "Recommended", "漢字のアプリ: 端末のお知らせを表示します。" * 3),
            "com.vendor.accent": entry("Oem", "Advanced", "Cafe\u0301 app — caf\u00e9s nearby, " * 4),
        })
        self.set_devices([device(packages={"com.vendor.wide": "enabled", "com.vendor.accent": "enabled"})])
        pane = self.start()
        for line in pane.screen():
            self.assertLessEqual(sum(2 if "\u3000" <= ch <= "\u9fff" else 1 for ch in line if ch != "\u0301"), 80,
                                 line)
        wide_line = next(line for line in pane.screen() if "com.vendor.wide" in line and "漢" in line)
        self.assertTrue(wide_line.rstrip().endswith("…"), wide_line)
        self.assertIn("漢字のアプリ", pane.text())
        pane.keys("q")
        pane.assertGivenBack(0)

    def test_every_way_out_gives_the_terminal_back(self):
        def quit_(pane):
            pane.keys("q")

        def ctrl_c(pane):
            pane.keys("x")  # marks pending do not hold Ctrl-C
            pane.wait_for("marked 1")
            pane.keys("C-c")

        def sigterm(pane):
            os.kill(pane.vexa_pid(), signal.SIGTERM)

        def sighup(pane):
            os.kill(pane.vexa_pid(), signal.SIGHUP)

        def error(pane):
            # The phone goes away while the review is open: the changes fail, and the packages can no
            # longer be read, so the picker ends with the error.
            pane.keys("x", "a")
            pane.wait_for("Review: 1 change(s)")
            self.set_devices([])
            pane.keys("y")

        def crash(pane):
            os.kill(pane.vexa_pid(), signal.SIGSEGV)

        cases = [("quit", quit_, 0, None), ("Ctrl-C", ctrl_c, 130, None), ("SIGTERM", sigterm, 128 + 15, None),
                 ("SIGHUP", sighup, 128 + 1, None), ("crash", crash, 128 + 11, None),
                 ("error", error, 1, "Error: Can't read the packages again after the changes")]
        for name, leave, status, message in cases:
            with self.subTest(name):
                self.set_devices([device(packages=PACKAGES)])
                # A crash takes its default course, not the sanitizer's report.
                pane = self.start(env={"ASAN_OPTIONS": "handle_segv=0:detect_leaks=0"} if name == "crash" else None)
                leave(pane)
                pane.assertGivenBack(status)
                if message:
                    self.assertIn(message, pane.text())
                pane.close()

    def test_an_adb_crash_during_a_batch_is_reported_and_the_terminal_given_back(self):
        self.set_devices([device(packages=PACKAGES, faults=[{"match": f"pm uninstall --user 0 {FB}",
                                                            "crash": int(signal.SIGSEGV)}])])
        pane = self.start()
        pane.keys("R", "a")
        pane.wait_for("Review: 2 change(s)")
        pane.keys("y")
        pane.wait_for("Result of the batch, per package")
        # The batch went as one script, cut where adb died: neither answer came back, and the
        # states read afterwards are shown, not assumed.
        pane.wait_for("0 changed, 2 failed, 0 skipped")
        result = pane.text()
        self.assertIn(f"! Uninstall {FB}  failed: outcome unknown", result)
        self.assertIn(f"! Uninstall {YT}  failed: outcome unknown", result)
        self.assertEqual(self.package_states()[YT], {"0": "enabled"})
        pane.keys("Escape")
        pane.wait_for("marked 2")  # the marks that were not reached stay
        pane.keys("q", "y")
        pane.assertGivenBack(0)

    def test_ctrl_c_during_a_batch_never_interrupts_what_was_sent(self):
        # The batch's script takes a while; Ctrl-C is a key, so the adb running it is not interrupted
        # and the result says that the batch ran to its end.
        self.set_devices([device(packages=PACKAGES, faults=[{"match": f"pm uninstall --user 0 {FB}", "sleep": 3,
                                                            "effect": True}])])
        pane = self.start()
        pane.keys("R", "a")
        pane.wait_for("Review: 2 change(s)")
        pane.keys("y")
        pane.wait_for("Sending 2 change(s)")
        pane.keys("C-c")
        pane.wait_for("Ctrl-C came after the batch was sent")
        result = pane.text()
        self.assertIn(f"+ Uninstall {FB}  done: Enabled → Uninstalled", result)
        self.assertIn(f"+ Uninstall {YT}  done: Enabled → Uninstalled", result)
        self.assertEqual((self.package_states()[FB], self.package_states()[YT]),
                         ({"0": "uninstalled"}, {"0": "uninstalled"}))
        pane.keys("Escape")
        pane.wait_for("marked 0")
        pane.keys("q")
        pane.assertGivenBack(0)

    def test_refuses_without_a_full_screen_terminal_before_contacting_the_device(self):
        r = self.vexa("browse")  # standard input and output are pipes here
        self.assertRun(r, out="", err="Error: browse needs an interactive terminal; use `vexa list` to print the "
                                      "packages\n", code=1)
        pane = Pane(self, env={"TERM": "dumb"})
        self.assertEqual(pane.exit_status(), 1)
        pane.wait_for("Error: browse needs a terminal that can show a full screen (TERM is dumb)")
        self.assertEqual(self.adb_calls(), [])


if __name__ == "__main__":
    unittest.main()
