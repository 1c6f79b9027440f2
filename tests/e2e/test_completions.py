"""End-to-end tests of the completion scripts: written by the real binary, loaded and asked in the real shells."""
import fcntl
import json
import os
import select
import shutil
import signal
import struct
import subprocess
import termios
import time
import unittest

from harness import VEXA, VexaTestCase

DEADLINE = 60  # seconds one shell session may take before the test gives up on it

COMMAND_WORDS = ["devices", "list", "ls", "uninstall", "rm", "enable", "restore", "disable", "info", "update",
                 "completions", "repl", "shell", "history", "undo", "export", "apply", "browse", "help"]
COMMAND_NAMES = ["devices", "list", "uninstall", "enable", "disable", "info", "update", "completions", "repl",
                 "history", "undo", "export", "apply", "browse"]
STATES = ["all", "enabled", "disabled", "uninstalled"]
REMOVALS = ["all", "recommended", "advanced", "expert", "unsafe", "unlisted"]
LISTS = ["all", "aosp", "carrier", "google", "misc", "oem", "pending", "unlisted"]
SHELLS = ["bash", "elvish", "fish", "powershell", "zsh"]
CHANGE_OPTIONS = ["-d", "--device", "-u", "--user", "--dry-run", "--all-devices", "--json", "-h", "--help", "-V",
                  "--version"]
STATE_HELP = {"all": "Show all packages regardless of state", "enabled": "Show only enabled packages",
              "disabled": "Show only disabled packages", "uninstalled": "Show only uninstalled packages"}

# (command line up to the cursor, expected words, whether the shell keeps the grammar's order)
QUERIES = [
    ("vexa ", COMMAND_WORDS, True),
    ("vexa list --state ", STATES, True),
    ("vexa ls -s dis", ["disabled"], True),
    ("vexa list --removal ", REMOVALS, True),
    ("vexa list -q x --list ", LISTS, True),
    ("vexa completions ", SHELLS, True),
    ("vexa help ", COMMAND_NAMES, True),
    ("vexa list --device ", [], True),
    ("vexa rm com.example --user ", [], True),
    ("vexa restore -", CHANGE_OPTIONS, False),
]


def split_query(line):
    """The words before the cursor and the (possibly empty) word under it."""
    words = line.split(" ")
    return words[:-1], words[-1]


class PtySession:
    """An interactive shell on a pseudo-terminal. Its screen output is drained and kept only for error
    messages; the shell reports results as lines on a named pipe, so waiting needs no fixed pauses."""

    def __init__(self, argv, env, cwd, fifo):
        self.fifo = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
        self._keep_open = os.open(fifo, os.O_WRONLY)  # no end-of-file between the shell's writes
        self.master, slave = os.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 50, 200, 0, 0))
        self.proc = subprocess.Popen(argv, stdin=slave, stdout=slave, stderr=slave, env=env, cwd=cwd,
                                     start_new_session=True)
        os.close(slave)
        self.screen = b""
        self.pending = b""
        self.deadline = time.monotonic() + DEADLINE

    def send(self, text):
        os.write(self.master, text.encode())

    def read_until(self, *markers):
        """The first of the marker lines that the shell reported, and the lines before it."""
        lines = []
        while True:
            while b"\n" in self.pending:
                line, self.pending = self.pending.split(b"\n", 1)
                text = line.decode("utf-8", "replace")
                if text in markers:
                    return text, lines
                lines.append(text)
            left = self.deadline - time.monotonic()
            if left <= 0:
                raise AssertionError(f"no {markers} from the shell in time; screen:\n"
                                     + self.screen[-3000:].decode("utf-8", "replace"))
            watched = [self.fifo] + ([self.master] if self.master is not None else [])
            ready, _, _ = select.select(watched, [], [], left)
            if self.fifo in ready:
                self.pending += os.read(self.fifo, 65536)
            if self.master in ready:
                self._drain()

    def _drain(self):
        try:
            data = os.read(self.master, 65536)
        except OSError:  # the shell closed the terminal
            data = b""
        if data:
            self.screen += data
        else:
            os.close(self.master)
            self.master = None

    def close(self):
        try:
            self.proc.wait(timeout=min(10, max(1, self.deadline - time.monotonic())))
        except subprocess.TimeoutExpired:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()
        finally:
            for fd in (self.master, self.fifo, self._keep_open):
                if fd is not None:
                    os.close(fd)


class CompletionsTest(VexaTestCase):
    def script(self, shell):
        r = self.vexa("completions", shell)
        self.assertRun(r, err="", code=0)
        path = os.path.join(self.tmp, "vexa." + shell)
        with open(path, "w", encoding="utf-8") as f:
            f.write(r.out)
        return path

    def shell_env(self, extra=None):
        env = self.env(extra)
        env.update({"XDG_CONFIG_HOME": os.path.join(self.tmp, "config"), "XDG_DATA_HOME": os.path.join(self.tmp, "data"),
                    "XDG_STATE_HOME": os.path.join(self.tmp, "state"),
                    "XDG_RUNTIME_DIR": os.path.join(self.tmp, "run"), "TERM": "xterm"})
        for key in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"):
            os.makedirs(env[key], mode=0o700, exist_ok=True)
        return env

    def check_answers(self, shell, answers, descriptions=True):
        """answers maps each query line to the (word, description) pairs the shell offered."""
        for line, expected, ordered in QUERIES:
            with self.subTest(shell=shell, line=line):
                words = [w for w, _ in answers[line]]
                if ordered:
                    self.assertEqual(words, expected)
                else:
                    self.assertCountEqual(words, expected)
        if descriptions:
            with self.subTest(shell=shell, what="help texts of the states"):
                shown = dict(answers["vexa list --state "])
                for state, text in STATE_HELP.items():
                    self.assertIn(text, shown[state])
            with self.subTest(shell=shell, what="about texts of the subcommands"):
                shown = dict(answers["vexa "])
                self.assertIn("Restore (reinstall) packages", shown["restore"])
                self.assertIn("Print this message or the help of the given subcommand(s)", shown["help"])

    # -- the scripts as the program writes them -------------------------------------------------

    def test_script_is_for_vexa_whatever_the_binary_is_called(self):
        other = os.path.join(self.tmp, "renamed-tool")
        os.symlink(VEXA, other)
        for shell in ("bash", "zsh"):
            with self.subTest(shell=shell):
                r = self.vexa("completions", shell)
                self.assertRun(r, err="", code=0)
                p = subprocess.run([other, "completions", shell], capture_output=True, env=self.env(), timeout=120)
                self.assertEqual(p.returncode, 0)
                self.assertEqual(p.stdout.decode(), r.out)
                self.assertNotIn("renamed-tool", r.out)

    def test_powershell_script_is_well_formed(self):
        with open(self.script("powershell"), encoding="utf-8") as f:
            text = f.read()
        self.assertIn("Register-ArgumentCompleter -Native -CommandName 'vexa' -ScriptBlock {", text)
        stack = []
        i = 0
        pairs = {")": "(", "}": "{", "]": "["}
        while i < len(text):
            ch = text[i]
            if ch == "#":
                i = text.find("\n", i)
                i = len(text) if i < 0 else i
            elif ch == "'":
                end = i + 1
                while True:
                    end = text.find("'", end)
                    self.assertGreater(end, 0, f"unterminated string at offset {i}")
                    if text[end + 1:end + 2] != "'":
                        break
                    end += 2
                self.assertNotIn("\n", text[i:end], f"string spans lines at offset {i}")
                i = end
            elif ch == '"':
                end = text.find('"', i + 1)
                self.assertGreater(end, 0, f"unterminated string at offset {i}")
                i = end
            elif ch in "({[":
                stack.append((ch, i))
            elif ch in ")}]":
                self.assertTrue(stack, f"unbalanced {ch!r} at offset {i}")
                opener, at = stack.pop()
                self.assertEqual(opener, pairs[ch], f"{opener!r} at {at} closed by {ch!r} at {i}")
            i += 1
        self.assertEqual(stack, [], "unclosed brackets")
        for word in COMMAND_WORDS + STATES + REMOVALS + LISTS + SHELLS + CHANGE_OPTIONS:
            self.assertIn(f"'{word}'", text)

    # -- bash ---------------------------------------------------------------------------------

    def test_bash_completes(self):
        script = self.script("bash")
        driver = [
            "source /usr/share/bash-completion/bash_completion",
            'source "$1" || exit 3',
            "registered=$(complete -p vexa) || exit 4",
            'fn=${registered##*-F }; fn=${fn%% *}',
            "while IFS= read -r line; do",
            '    COMP_LINE=$line; COMP_POINT=${#line}',
            '    read -ra COMP_WORDS <<< "$line"',
            '    [[ $line == *" " ]] && COMP_WORDS+=("")',
            '    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))',
            '    COMPREPLY=()',
            '    "$fn" vexa "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"',
            '    printf "%s\\n" "${COMPREPLY[@]}" "@@done"',
            "done",
        ]
        queries = "".join(line + "\n" for line, _, _ in QUERIES)
        p = subprocess.run(["bash", "--norc", "--noprofile", "-c", "\n".join(driver), "driver", script],
                           input=queries.encode(), capture_output=True, env=self.shell_env(), timeout=DEADLINE)
        self.assertEqual((p.returncode, p.stderr.decode()), (0, ""))
        blocks = p.stdout.decode().split("@@done\n")
        answers = {line: [(w, "") for w in block.splitlines() if w]
                   for (line, _, _), block in zip(QUERIES, blocks)}
        self.check_answers("bash", answers, descriptions=False)

    # -- fish ---------------------------------------------------------------------------------

    def test_fish_completes(self):
        script = self.script("fish")
        env = self.shell_env()
        p = subprocess.run(["fish", "--no-config", "--no-execute", script], capture_output=True, env=env,
                           timeout=DEADLINE)
        self.assertEqual((p.returncode, p.stderr.decode()), (0, ""))
        driver = 'source $argv[1]; or exit 3\nwhile read -l line\n    complete -C "$line"\n    echo @@done\nend\n'
        queries = "".join(line + "\n" for line, _, _ in QUERIES)
        p = subprocess.run(["fish", "--no-config", "-c", driver, script], input=queries.encode(),
                           capture_output=True, env=env, timeout=DEADLINE)
        self.assertEqual((p.returncode, p.stderr.decode()), (0, ""))
        blocks = p.stdout.decode().split("@@done\n")
        answers = {}
        for (line, _, _), block in zip(QUERIES, blocks):
            _, current = split_query(line)
            pairs = [tuple((w + "\t").split("\t")[:2]) for w in block.splitlines() if w]
            answers[line] = pairs
            self.assertTrue(all(w.startswith(current) for w, _ in pairs), pairs)
        self.check_answers("fish", answers)

    # -- elvish -------------------------------------------------------------------------------

    def test_elvish_completes(self):
        script = self.script("elvish")
        fifo = os.path.join(self.tmp, "answers")
        os.mkfifo(fifo)

        def quoted(text):
            return "'" + text.replace("'", "''") + "'"

        # The editor (and with it the completer table) exists only in an interactive elvish: the rc
        # file loads the script, asks the registered completer, reports and leaves.
        calls = []
        for line, _, _ in QUERIES:
            words, current = split_query(line)
            calls.append("[" + " ".join(quoted(w) for w in words + [current]) + "]")
        rc = os.path.join(self.tmp, "rc.elv")
        with open(rc, "w", encoding="utf-8") as f:
            f.write(f"""
try {{
    eval (slurp < {quoted(script)})
    var completer = $edit:completion:arg-completer[vexa]
    for call [{' '.join(calls)}] {{
        for c [($completer $@call)] {{
            if (eq (kind-of $c) string) {{
                put [$c '']
            }} else {{
                put [$c[stem] (to-string $c[display])]
            }}
        }} | to-json >> {quoted(fifo)}
        echo @@done >> {quoted(fifo)}
    }}
}} catch e {{
    echo (to-string $e[reason]) >> {quoted(fifo)}
    echo @@failed >> {quoted(fifo)}
}} finally {{
    exit
}}
""")
        session = PtySession(["elvish", "-rc", rc], self.shell_env(), self.tmp, fifo)
        try:
            answers = {}
            for line, _, _ in QUERIES:
                marker, reported = session.read_until("@@done", "@@failed")
                self.assertEqual(marker, "@@done", reported)
                _, current = split_query(line)
                # Elvish itself keeps only the candidates that start with the word being completed.
                pairs = [tuple(json.loads(r)) for r in reported]
                answers[line] = [(w, d) for w, d in pairs if w.startswith(current)]
        finally:
            session.close()
        self.check_answers("elvish", answers)

    # -- zsh ----------------------------------------------------------------------------------

    def test_zsh_script_loads_both_ways(self):
        script = self.script("zsh")
        env = self.shell_env()
        p = subprocess.run(["zsh", "-n", script], capture_output=True, env=env, timeout=DEADLINE)
        self.assertEqual((p.returncode, p.stderr.decode()), (0, ""))
        # Sourced after compinit it registers itself; sourced before, it says what is missing.
        load = ('fpath=(${(M)fpath:#*/Completion/Base} ${(M)fpath:#*/Completion}); autoload -Uz compinit && '
                'compinit -u -D && source "$1" && print -r -- "$_comps[vexa]"')
        p = subprocess.run(["zsh", "-f", "-c", load, "zsh", script], capture_output=True, env=env, timeout=DEADLINE)
        self.assertEqual((p.returncode, p.stdout.decode(), p.stderr.decode()), (0, "_vexa\n", ""))
        p = subprocess.run(["zsh", "-f", "-c", 'source "$1"', "zsh", script], capture_output=True, env=env,
                           timeout=DEADLINE)
        self.assertIn("compinit", p.stderr.decode())

    def test_zsh_completes(self):
        script = self.script("zsh")
        functions = os.path.join(self.tmp, "functions")
        os.makedirs(functions)
        shutil.copy(script, os.path.join(functions, "_vexa"))  # installed the usual way: a file on fpath
        fifo = os.path.join(self.tmp, "answers")
        os.mkfifo(fifo)
        zdotdir = os.path.join(self.tmp, "zdot")
        os.makedirs(zdotdir)
        # Tab runs the normal completion and then reports; compadd is wrapped to report every word
        # (with its display text) that the completion functions add for the line.
        with open(os.path.join(zdotdir, ".zshrc"), "w", encoding="utf-8") as f:
            f.write(r"""
PROMPT='' RPROMPT='' PS2=''
bindkey -e
unsetopt beep
# Only the completion system itself: scanning every completion function would take seconds.
fpath=($VEXA_TEST_FUNCTIONS ${(M)fpath:#*/Completion/Base} ${(M)fpath:#*/Completion})
autoload -Uz compinit && compinit -u -D
compadd() {
    local -a quiet hits shown
    local arg ended=0 skip=0
    for arg in "$@"; do
        if (( skip )); then
            skip=0
            continue
        fi
        if (( ! ended )); then
            case $arg in
                (-|--) ended=1 ;;
                (-[OAD]*) builtin compadd "$@"; return ;;  # the completion functions' own filtering
                (-E) skip=1; continue ;;  # empty rows of the list layout: the capture must not add them
                (-E<->) continue ;;
            esac
        fi
        quiet+=("$arg")
    done
    builtin compadd -O hits "${quiet[@]}"
    local at=${quiet[(ie)-d]}
    if (( at < $#quiet )); then
        shown=("${(@P)quiet[at+1]}")
        builtin compadd -D shown "${quiet[@]}"
    fi
    local i
    for (( i = 1; i <= $#hits; i++ )); do
        print -r -- "$hits[i]"$'\t'"$shown[i]" >> $VEXA_TEST_FIFO
    done
    builtin compadd "$@"
}
_vexa_test_complete() {
    _main_complete
    print -r -- @@done >> $VEXA_TEST_FIFO
}
zle -C vexa-test-complete complete-word _vexa_test_complete
bindkey '^I' vexa-test-complete
zle-line-init() { print -r -- @@ready >> $VEXA_TEST_FIFO }
zle -N zle-line-init
""")
        env = self.shell_env({"ZDOTDIR": zdotdir, "VEXA_TEST_FIFO": fifo, "VEXA_TEST_FUNCTIONS": functions})
        session = PtySession(["zsh", "-d", "-i"], env, self.tmp, fifo)
        try:
            session.read_until("@@ready")
            answers = {}
            for line, _, _ in QUERIES:
                session.send(line + "\t")
                seen = {}
                for reported in session.read_until("@@done")[1]:
                    word, _, shown = reported.partition("\t")
                    seen.setdefault(word, shown)
                answers[line] = list(seen.items())
                session.send("\x15")  # kill the whole line
            session.send("\x04")  # end of input on the empty line: the shell leaves
        finally:
            session.close()
        # zsh sorts within a group unless told otherwise; the script asks for the grammar's order,
        # which the capture does not show, so compare the sets.
        for line, expected, _ in QUERIES:
            with self.subTest(shell="zsh", line=line):
                self.assertCountEqual([w for w, _ in answers[line]], expected)
        with self.subTest(shell="zsh", what="help texts"):
            shown = dict(answers["vexa list --state "])
            for state, text in STATE_HELP.items():
                self.assertIn(text, shown[state])
            # Names that share a help text (a subcommand and its alias) are laid out as one row whose
            # text the capture does not see: the help subcommand's list has no aliases.
            shown = dict(answers["vexa help "])
            self.assertIn("Restore (reinstall) packages", shown["enable"])
            self.assertIn("Disable packages (keeps data but prevents execution)", shown["disable"])

if __name__ == "__main__":
    unittest.main()
