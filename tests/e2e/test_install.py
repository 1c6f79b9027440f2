"""End-to-end tests of `cmake --install`: the installed files, the manual page and the completions they hold."""
import os
import shutil
import subprocess
import tempfile
import unittest

from harness import VEXA, VexaTestCase

# The build folder of the binary under test: its install rules install that binary.
BUILD_DIR = os.path.dirname(os.path.abspath(VEXA))

INSTALLED = {
    "bin/vexa": 0o755,
    "share/bash-completion/completions/vexa": 0o644,
    "share/zsh/vendor-completions/_vexa": 0o644,
    "share/fish/vendor_completions.d/vexa.fish": 0o644,
    "share/man/man1/vexa.1": 0o644,
    "share/doc/vexa/README.md": 0o644,
    "share/doc/vexa/LICENSE": 0o644,
}

COMPLETION_FILES = {
    "bash": "share/bash-completion/completions/vexa",
    "zsh": "share/zsh/vendor-completions/_vexa",
    "fish": "share/fish/vendor_completions.d/vexa.fish",
}

STATES = ["all", "enabled", "disabled", "uninstalled"]


class InstallTest(VexaTestCase):
    @classmethod
    def setUpClass(cls):
        cls._prefix_dir = tempfile.TemporaryDirectory(prefix="vexa-install-")
        cls.prefix = cls._prefix_dir.name
        p = subprocess.run(["cmake", "--install", BUILD_DIR, "--prefix", cls.prefix], capture_output=True,
                           text=True, timeout=300)
        if p.returncode != 0:
            cls._prefix_dir.cleanup()
            raise AssertionError(f"cmake --install {BUILD_DIR} failed:\n{p.stdout}{p.stderr}")

    @classmethod
    def tearDownClass(cls):
        cls._prefix_dir.cleanup()

    def installed(self, relative):
        return os.path.join(self.prefix, relative)

    def run_tool(self, argv, env=None):
        return subprocess.run(argv, capture_output=True, text=True, env=self.env(env), timeout=120)

    def test_installs_exactly_the_program_completions_manual_and_documents(self):
        found = {}
        for folder, dirs, files in os.walk(self.prefix):
            for name in files + [d for d in dirs if os.path.islink(os.path.join(folder, d))]:
                path = os.path.join(folder, name)
                found[os.path.relpath(path, self.prefix)] = os.lstat(path).st_mode & 0o7777
        self.assertEqual(found, INSTALLED)

    def test_installed_program_runs(self):
        p = self.run_tool([self.installed("bin/vexa"), "--version"])
        self.assertEqual((p.stdout, p.stderr, p.returncode), ("vexa 1.3.1\n", "", 0))

    def test_installed_completions_are_what_the_program_writes(self):
        for shell, relative in COMPLETION_FILES.items():
            with self.subTest(shell=shell):
                printed = self.vexa("completions", shell)
                self.assertRun(printed, err="")
                with open(self.installed(relative), encoding="utf-8") as f:
                    self.assertEqual(f.read(), printed.out)

    def test_manual_page_renders_without_warnings(self):
        page = self.installed("share/man/man1/vexa.1")
        p = self.run_tool(["man", "--warnings", "-l", page], env={"MANROFFSEQ": "", "MANWIDTH": "80"})
        self.assertEqual((p.stderr, p.returncode), ("", 0))
        for heading in ["NAME", "SYNOPSIS", "DESCRIPTION", "COMMANDS", "OPTIONS", "EXIT STATUS", "ENVIRONMENT",
                        "FILES", "EXAMPLES"]:
            self.assertIn(f"\n{heading}\n", p.stdout)
        # apropos and whatis read the NAME line through lexgrog.
        p = self.run_tool(["lexgrog", page])
        self.assertEqual(p.stdout, f'{page}: "vexa - list, uninstall, disable and restore the system packages of '
                                   'Android devices"\n')

    def test_bash_completion_loads_from_the_installed_file(self):
        # bash-completion finds scripts by command name under each $XDG_DATA_DIRS entry on first use.
        script = ('source /usr/share/bash-completion/bash_completion\n'
                  '_completion_loader vexa\n'
                  'line=$(complete -p vexa) || exit 3\n'
                  'function=${line##*-F }; function=${function%% *}\n'
                  'COMP_WORDS=(vexa list --state "") COMP_CWORD=3 COMP_LINE="vexa list --state " COMP_POINT=18\n'
                  'shopt -s extdebug; declare -F "$function" | cut -d" " -f3-\n'
                  '"$function" vexa "" --state\n'
                  'printf "%s\\n" "${COMPREPLY[@]}"\n')
        p = self.run_tool(["bash", "--norc", "--noprofile", "-c", script],
                          env={"XDG_DATA_DIRS": self.installed("share"), "PATH": self.installed("bin") + ":/usr/bin:/bin"})
        loaded_from = self.installed(COMPLETION_FILES["bash"]) + "\n"
        self.assertEqual((p.stdout, p.stderr, p.returncode), (loaded_from + "".join(s + "\n" for s in STATES), "", 0))

    @unittest.skipUnless(shutil.which("fish"), "fish is not installed")
    def test_fish_completion_loads_from_the_installed_file(self):
        # fish looks for vendor completions in fish/vendor_completions.d under each $XDG_DATA_DIRS entry.
        folder = os.path.dirname(self.installed(COMPLETION_FILES["fish"]))
        script = f"contains -- '{folder}' $fish_complete_path; or exit 3\ncomplete -C 'vexa list --state '\n"
        p = self.run_tool(["fish", "-c", script],
                          env={"XDG_DATA_DIRS": self.installed("share"), "XDG_CONFIG_HOME": self.home,
                               "PATH": self.installed("bin") + ":/usr/bin:/bin"})
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual([line.split("\t")[0] for line in p.stdout.splitlines()], STATES)


if __name__ == "__main__":
    unittest.main()
