"""End-to-end tests of the interactive session through a pipe and in a real terminal (tmux)."""
import os
import shlex
import shutil
import subprocess
import time
import unittest
import uuid

from harness import VEXA, VexaTestCase, device, entry, write_lists

BANNER = "Vexa - Interactive Mode\nType 'help' for available commands, 'exit' or 'quit' to leave\n\n"
HELP = ("Available commands:\n  list [--state <state>] [--search <term>]\n      List packages with optional filters\n"
        "  info <package_name>\n      Show information about a package\n"
        "  uninstall <package_name> [package_name...]\n      Uninstall one or more packages\n"
        "  enable <package_name> [package_name...]\n      Enable/restore one or more packages\n"
        "  disable <package_name> [package_name...]\n      Disable one or more packages\n"
        "  history [--limit <n>]\n      Show the recorded changes on this device\n"
        "  undo [--batch <id>] [--dry-run]\n      Undo the most recent recorded change on this device\n"
        "  device\n      Show current device information\n  clear\n      Clear the screen\n"
        "  help\n      Show this help message\n  exit, quit\n      Exit the interactive mode\n")


class ReplPipeTest(VexaTestCase):
    def setUp(self):
        super().setUp()
        write_lists(self, {
            "com.vendor.core": entry("Oem", "Unsafe", "Core service of the maker."),
            "com.vendor.game": entry("Misc", "Recommended", "A preinstalled game."),
        })
        self.set_devices([device("S1", sdk=34, users=(0, 10), packages={
            "com.vendor.core": {0: "uninstalled", 10: "enabled"},
            "com.vendor.game": {0: "enabled", 10: "enabled"},
            "com.vendor.other": {0: "enabled"},
            "com.vendor.third": {0: "enabled"},
        })])

    def session(self, text, *args):
        return self.vexa("repl", *args, input=text)

    def history(self):
        with open(os.path.join(self.cache, "vexa", "cli_history.txt"), encoding="utf-8") as f:
            return f.read()

    def test_every_command_and_error_line(self):
        r = self.session(
            "help\u3000me please\n"
            "   \t \n"
            "device\n"
            "list -s Enabled   -q   GAME  \n"
            "ls --state\n"
            "list --search\n"
            "list --state Bogus\n"
            "list --frob\n"
            "list -q nothing-matches\n"
            "info\n"
            "info com.vendor.game com.vendor.core\n"
            "info com.not.there\n"
            "LIST\n"
            "Help\n"
            "uninstall\n"
            "rm com.vendor.other com.not.there com.vendor.third\n"
            "restore com.vendor.core\n"
            "enable com.vendor.core\n"
            "disable com.vendor.game\n"
            "clear\n"
            "exit now please\n"
            "device\n")
        self.assertEqual(r.code, 0, r.err)
        self.assertEqual(r.out, BANNER +
            "Connected to: Google Pixel 7 (S1)\nUser: 0\n\n" + HELP +
            "Device: Google Pixel 7 (S1), Android SDK: 34, User: 0\n"
            "[Recommended] com.vendor.game - A preinstalled game.\n\nTotal: 1 package(s)\n"
            "  No packages found.\n"
            "Package: com.vendor.game\n  List:        misc\n  Removal:     Recommended\n"
            "  Description: A preinstalled game.\n  State:       Enabled\n"
            "Package: com.not.there\n  Not found in VEXA lists (unlisted package)\n"
            "Uninstalling com.vendor.other (current: Enabled)\n"
            "  \u2713 pm uninstall --user 0 com.vendor.other\n"
            "Enabling com.vendor.core (current: Uninstalled)\n"
            "  \u26a0 WARNING: This package is marked as UNSAFE to remove!\n"
            "  \u2713 cmd package install-existing --user 0 com.vendor.core\n"
            "Enabling com.vendor.core (current: Enabled)\n"
            "  \u2192 Already in target state, skipping\n"
            "Disabling com.vendor.game (current: Enabled)\n"
            "  \u2713 pm disable-user --user 0 com.vendor.game\n"
            "  \u2713 am force-stop --user 0 com.vendor.game\n"
            "\x1b[2J\x1b[1;1H"
            "Goodbye!\n")
        self.assertEqual(r.err,
            "Error: --state requires a value\n"
            "Error: --search requires a value\n"
            "Error: Invalid state: Bogus\n"
            "Error: Unknown option: --frob\n"
            "Usage: info <package_name>\n"
            "Error: Package not found on device\n"
            "Unknown command: 'LIST'. Type 'help' for available commands.\n"
            "Unknown command: 'Help'. Type 'help' for available commands.\n"
            "Usage: uninstalling <package_name> [package_name...]\n"
            "Error: Package not found on device\n")
        states = self.package_states("S1")
        self.assertEqual(states["com.vendor.other"], {"0": "uninstalled"})
        self.assertEqual(states["com.vendor.third"], {"0": "enabled"}, "names after a failure are left alone")
        entries = self.history().splitlines()
        self.assertEqual(len(entries), 20, "the blank line is not stored, nothing after exit is read")
        self.assertEqual(entries[:3], ["help\u3000me please", "device", "list -s Enabled   -q   GAME"])
        self.assertEqual(entries[-1], "exit now please")

    def test_user_option_goes_to_list_only_as_given(self):
        self.session("list\ninfo com.vendor.game\n")
        calls = self.adb_calls()
        listing = [c for c in calls if c[3:6] == ["pm", "list", "packages"]]
        self.assertIn(["-s", "S1", "shell", "pm", "list", "packages", "-s"], listing)
        self.assertIn(["-s", "S1", "shell", "pm", "list", "packages", "-s", "-e", "--user", "0"], listing)
        self.clear_adb_log()
        r = self.session("list\n", "--user", "10")
        self.assertIn("User: 10\n", r.out)
        self.assertIn(["-s", "S1", "shell", "pm", "list", "packages", "-s", "--user", "10"], self.adb_calls())

    def test_end_of_input_saves_history_of_at_most_100_entries(self):
        lines = [f"device {i}" for i in range(130)] + ["device 129", "help"]
        r = self.session("\n".join(lines) + "\n")
        self.assertTrue(r.out.endswith("Goodbye!\n"))
        entries = self.history().splitlines()
        self.assertEqual(len(entries), 100)
        self.assertEqual(entries[-1], "help")
        self.assertEqual(entries[-2], "device 129")

    def test_device_selection_failure_does_not_start_the_session(self):
        r = self.session("help\n", "--device", "nope")
        self.assertRun(r, out=BANNER, err="Error: Device not found\n", code=1)
        self.assertFalse(os.path.exists(os.path.join(self.cache, "vexa", "cli_history.txt")))


@unittest.skipUnless(shutil.which("tmux"), "tmux is not installed")
class ReplTerminalTest(VexaTestCase):
    """Drives the session in a real terminal: prompt, Ctrl-C, history recall, clear and Ctrl-D."""

    def setUp(self):
        super().setUp()
        self.set_devices([device("S1", packages={"com.vendor.game": "enabled"})])
        self.sessions = 0

    def tmux(self, *args):
        return subprocess.run(["tmux", "-S", self.socket, *args], capture_output=True, text=True, env=self.env())

    def screen(self):
        return self.tmux("capture-pane", "-p", "-t", "s").stdout

    def wait_for(self, predicate, what, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            text = self.screen()
            if predicate(text):
                return text
            time.sleep(0.05)
        self.fail(f"timed out waiting for {what}; screen:\n{self.screen()}")

    def start(self):
        # A fresh server per session: a server still shutting down could swallow the new one.
        self.sessions += 1
        self.socket = os.path.join(self.tmp, f"tmux{self.sessions}.sock")
        socket = self.socket
        self.addCleanup(lambda: subprocess.run(["tmux", "-S", socket, "kill-server"], capture_output=True))
        assignments = " ".join(shlex.quote(f"{k}={v}") for k, v in self.env({"TERM": "xterm"}).items())
        self.tmux("new-session", "-d", "-s", "s", "-x", "100", "-y", "30",
                  f"env -i {assignments} {shlex.quote(VEXA)} repl; sleep 60")
        self.wait_for(lambda t: "vexa>" in t, "the prompt")  # capture-pane drops trailing spaces

    def test_prompt_interrupt_history_clear_and_end_of_input(self):
        self.start()
        self.tmux("send-keys", "-t", "s", "device", "Tab", "extra", "Enter")  # Tab is white space, not completion
        self.wait_for(lambda t: "Device: Google Pixel 7 (S1)" in t, "device output")
        self.tmux("send-keys", "-t", "s", "C-c")
        self.wait_for(lambda t: "Interrupted (Ctrl-C). Type 'exit' to quit." in t, "the interruption notice")
        self.tmux("send-keys", "-t", "s", "clear", "Enter")
        self.wait_for(lambda t: t.strip() == "vexa>", "a cleared screen")
        self.tmux("send-keys", "-t", "s", "C-d")
        self.wait_for(lambda t: "Goodbye!" in t, "Goodbye")
        self.tmux("kill-server")
        # A new session recalls the last command of the previous one with arrow-up.
        self.start()
        self.tmux("send-keys", "-t", "s", "Up")
        self.wait_for(lambda t: t.rstrip().endswith("vexa> clear"), "the recalled line")
