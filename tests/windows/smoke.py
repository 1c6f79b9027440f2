"""Smoke test of the Windows build under wine, compared byte for byte with the Linux build.

  smoke.py LINUX_VEXA LINUX_ADB WINDOWS_VEXA_EXE WINDOWS_ADB_EXE TEST_ROOTS_VEXA_EXE CA_DIR WORK_DIR

Both programs run the same commands against the same adb fixture (a stand-in adb built for each
system); their standard output, standard error, exit status and adb calls must be identical.
`update` fetches over HTTPS from the test server with a build that trusts the test CA of CA_DIR
(made by make_test_ca before that build), and the
Linux build gets the same list over plain http on loopback (its compiled-in roots do not hold the
test CA). `browse` runs in an 80x24 tmux terminal: both programs must draw the same screen and quit
on q. Prints each command's output once, then the differences, if any.
"""
import glob
import os
import shlex
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from https_server import ScriptedServer, ok, server_context  # noqa: E402

WINE = os.path.join(ROOT, "cmake", "wine-run")
FIXTURE = os.path.join(HERE, "adb_fixture.txt")
REMOTE_LIST = ('{"com.remote.app": {"list": "Google", "description": "Fetched from the server.", '
               '"dependencies": [], "neededBy": [], "labels": [], "removal": "Advanced"}}\n')

COMMANDS = [
    ["--version"],
    ["--help"],
    ["completions", "powershell"],
    ["info", "com.google.android.youtube"],
    ["info", "com.google.android.youtube", "--device", "SIM001"],
    ["devices"],
    ["list"],
    ["list", "--state", "enabled", "-q", "video"],
    ["uninstall", "com.google.android.youtube"],
    ["disable", "com.android.chrome", "--dry-run"],
    ["info", "com.example.unknown"],
    ["info", "com.exämple.app"],  # a UTF-8 argument must arrive as UTF-8
    ["list", "--state", "nonsense"],
]


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def run(argv, env):
    p = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, env=env, timeout=300)
    return p.stdout, p.stderr, p.returncode


def browse_screen(program, env, work, name):
    """Runs `browse` in a detached 80x24 tmux terminal: the screen once drawn, then its exit status
    after q (None when it never drew or never ended)."""
    folder = os.path.join(work, name)
    os.makedirs(folder)
    socket, status = os.path.join(folder, "tmux.sock"), os.path.join(folder, "status")
    script = os.path.join(folder, "run.sh")
    with open(script, "w", encoding="utf-8") as f:
        f.write("".join(f"export {k}={shlex.quote(v)}\n" for k, v in env.items()))
        f.write(f"export TERM=tmux-256color\n{' '.join(shlex.quote(p) for p in program)} browse\n"
                f"echo $? > {shlex.quote(status)}\nexec sleep 600\n")

    def tmux(*args):
        return subprocess.run(["tmux", "-S", socket, *args], capture_output=True, text=True, timeout=60).stdout

    tmux("-f", "/dev/null", "new-session", "-d", "-s", "b", "-x", "80", "-y", "24", "/bin/sh " + shlex.quote(script))
    try:
        screen, code = None, None
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline and screen is None:
            text = tmux("capture-pane", "-p", "-t", "b")
            if "shown " in text and "q quit" in text:
                time.sleep(1)  # the rest of the frame
                screen = [line.rstrip() for line in tmux("capture-pane", "-p", "-t", "b").split("\n")]
            time.sleep(0.2)
        tmux("send-keys", "-t", "b", "q")
        while time.monotonic() < deadline and code is None:
            if os.path.exists(status):
                with open(status, encoding="utf-8") as f:
                    code = int(f.read().strip() or "-1")
            time.sleep(0.2)
        return screen, code
    finally:
        tmux("kill-server")


def main():
    linux_vexa, linux_adb, win_vexa, win_adb, win_roots_vexa, ca_dir, work = sys.argv[1:8]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    fixture = os.path.join(work, "adb_fixture.txt")
    shutil.copy(FIXTURE, fixture)
    wineprefix = os.environ.get("WINEPREFIX", os.path.join(ROOT, "build", "wine"))
    # The wine user's cache folder from earlier runs would change what the commands read.
    for old in glob.glob(os.path.join(wineprefix, "drive_c", "users", "*", "AppData", "Local", "vexa")):
        shutil.rmtree(old)

    base = {k: v for k, v in os.environ.items() if k in ("PATH", "WINEPREFIX", "WINEDEBUG", "DISPLAY")}
    linux_home = os.path.join(work, "home")
    os.makedirs(linux_home)
    linux_env = dict(base, HOME=linux_home, XDG_CACHE_HOME=os.path.join(work, "cache"), LANG="C.UTF-8",
                     PATH=os.path.dirname(os.path.abspath(linux_adb)) + os.pathsep + base.get("PATH", ""),
                     VEXA_FAKE_ADB=fixture, ASAN_OPTIONS="detect_leaks=0")
    # wine reads the command line in the locale's character set: UTF-8, as on Linux.
    wine_env = dict(base, LANG="C.UTF-8", WINEPATH=windows_path(os.path.dirname(win_adb)),
                    VEXA_FAKE_ADB=windows_path(fixture))

    results = []
    for args in COMMANDS:
        pair = []
        for env, program in ((linux_env, [linux_vexa]), (wine_env, [WINE, win_vexa])):
            if os.path.exists(fixture + ".calls"):
                os.remove(fixture + ".calls")
            out, err, code = run(program + args, env)
            calls = open(fixture + ".calls", "rb").read() if os.path.exists(fixture + ".calls") else b""
            pair.append((out, err, code, calls))
        results.append((args, pair))

    # browse, before update replaces the built-in list.
    if os.path.exists(fixture + ".calls"):
        os.remove(fixture + ".calls")
    linux_screen, linux_code = browse_screen([linux_vexa], linux_env, work, "browse-linux")
    if os.path.exists(fixture + ".calls"):
        os.remove(fixture + ".calls")
    wine_screen, wine_code = browse_screen([WINE, win_vexa], wine_env, work, "browse-wine")

    # update: the Windows build over HTTPS (the test CA), the Linux build over http on loopback.
    cert, key = os.path.join(ca_dir, "server.pem"), os.path.join(ca_dir, "server.key")
    steps = [ok(REMOTE_LIST, gzipped=True)]
    with ScriptedServer(steps, tls=server_context(cert, key)) as tls_server, ScriptedServer(steps) as plain:
        linux = run([linux_vexa, "update"], dict(linux_env, VEXA_LISTS_URL=plain.url))
        windows = run([WINE, win_roots_vexa, "update"],
                      dict(wine_env, VEXA_LISTS_URL=f"https://localhost:{tls_server.port}/"))
        info_linux = run([linux_vexa, "info", "com.remote.app"], linux_env)
        info_windows = run([WINE, win_roots_vexa, "info", "com.remote.app"], wine_env)
        served = tls_server.paths()
    results.append((["update"], [linux + (b"",), windows + (b"",)]))
    results.append((["info", "com.remote.app", "(after update)"], [info_linux + (b"",), info_windows + (b"",)]))

    failures = 0
    print("=== vexa browse (in an 80x24 terminal, then q)")
    print("\n".join(wine_screen or ["(nothing drawn)"]))
    if wine_screen != linux_screen:
        failures += 1
        print("!!! browse draws differently under wine; Linux:\n" + "\n".join(linux_screen or ["(nothing drawn)"]))
    if (linux_code, wine_code) != (0, 0):
        failures += 1
        print(f"!!! browse ended with {wine_code} under wine and {linux_code} on Linux, not 0 after q")
    for args, ((lo, le, lc, la), (wo, we, wc, wa)) in results:
        print(f"=== vexa {' '.join(args)}  (exit {lc})")
        sys.stdout.write(lo.decode("utf-8", "replace"))
        if le:
            print("--- standard error")
            sys.stdout.write(le.decode("utf-8", "replace"))
        for what, a, b in (("standard output", lo, wo), ("standard error", le, we), ("adb calls", la, wa)):
            if a != b:
                failures += 1
                print(f"!!! {what} differs under wine:\n{b.decode('utf-8', 'replace')!r}\n    Linux:\n{a!r}")
        if lc != wc:
            failures += 1
            print(f"!!! exit status under wine {wc}, on Linux {lc}")
    if served != ["/vexa_lists.json"]:
        failures += 1
        print(f"!!! the HTTPS test server saw {served}")
    print(f"=== {len(results) + 1} commands, {failures} differences")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
