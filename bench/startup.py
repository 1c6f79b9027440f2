#!/usr/bin/python3 -I
"""Start-up benchmark: CPU time of whole vexa processes against reference programs, interleaved, with ratios.

Each round runs every command once, in turn, and takes the CPU time (user + system) and the peak
resident memory of that process from wait4; the report shows the median of the rounds. Usage:

    bench/startup.py [--vexa PATH] [--rounds N] [--parser-bench PATH]

--vexa defaults to build/release/vexa, --parser-bench to build/bench/bench/parse_lists_bench (run
when present). Needs a C++ compiler and jq (bench/install-tools installs jq and the other tools).
"""
import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PACKAGE = "com.google.android.youtube"

# A device that answers the few calls a session makes, from a shell script: its own memory stays
# far below vexa's, so the peak of the process tree is vexa's.
FAKE_ADB = r"""#!/bin/sh
case "$*" in
  devices) printf 'List of devices attached\nBENCH01\tdevice\n' ;;
  *ro.product.brand*) echo Google ;;
  *ro.product.model*) echo Pixel ;;
  *ro.build.version.sdk*) echo 34 ;;
  *"list users"*) printf 'Users:\n\tUserInfo{0:Owner:c13} running\n' ;;
  *"list packages"*) printf 'package:com.google.android.youtube\npackage:com.android.chrome\npackage:com.example.%s\n' a b c d e f ;;
  *) echo "adb: unexpected call: $*" >&2; exit 1 ;;
esac
"""

SESSION = "list\ninfo com.android.chrome\nlist --search you\ndevice\ninfo com.example.a\n"


def generated_list(path, records=5402):
    """A list file of about 1.6 MB shaped like the real one (CRLF, mostly Oem, short and long descriptions)."""
    rnd = random.Random(0x5EED)
    words = ["system", "service", "app", "provider", "the", "of", "for", "and", "google", "vendor", "android",
             "framework", "update", "sync", "backup", "camera", "photo", "keyboard"]
    lists = ["Oem"] * 15 + ["Misc", "Misc", "Aosp", "Carrier", "Google"]
    removals = ["Recommended"] * 5 + ["Advanced"] * 2 + ["Expert"] * 2 + ["Unsafe"]
    out = ["{\r\n"]
    for i in range(records):
        name = PACKAGE if i == records // 2 else f"com.{words[i % 18]}.{words[(i // 18) % 18]}.pkg{i}"
        n = 0 if rnd.random() < 0.02 else rnd.randrange(120 if rnd.random() < 0.1 else 36)
        desc = " ".join(rnd.choice(words) for _ in range(n))
        out.append(f'  "{name}": {{\r\n    "list": "{rnd.choice(lists)}",\r\n    "description": "{desc}",\r\n'
                   f'    "dependencies": [],\r\n    "neededBy": [],\r\n    "labels": [],\r\n'
                   f'    "removal": "{rnd.choice(removals)}"\r\n  }}{"," if i + 1 < records else ""}\r\n')
    out.append("}\r\n")
    with open(path, "w", encoding="utf-8", newline="") as f:
        f.write("".join(out))


# Starts the measured command from a small process: a child forked from Python would carry
# Python's resident memory into its peak until exec.
PROBE = r"""#include <stdio.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
int main(int argc, char** argv) {
  (void)argc;
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execvp(argv[1], argv + 1);
    _exit(127);
  }
  int status;
  struct rusage ru;
  if (pid < 0 || wait4(pid, &status, 0, &ru) < 0) return 126;
  printf("%ld %ld %ld\n", (long)(ru.ru_utime.tv_sec * 1000000 + ru.ru_utime.tv_usec + ru.ru_stime.tv_sec * 1000000 +
                               ru.ru_stime.tv_usec), ru.ru_maxrss, (long)(WIFEXITED(status) ? WEXITSTATUS(status) : 255));
  return 0;
}
"""


FLOOR = r"""#include <cstdio>
#include <iostream>
#include <simdjson.h>
int main(int argc, char**) {
  if (argc > 99) {  // never taken: the library is loaded, not used
    simdjson::dom::parser parser;
    return parser.allocate(1) == simdjson::SUCCESS ? 0 : 1;
  }
  std::puts("vexa 1.3.1");
}
"""


def run(probe, argv, env, stdin_text=None):
    """CPU seconds (user + system) and peak resident kilobytes of one process (and its children)."""
    p = subprocess.run([probe] + argv, env=env, input=(stdin_text or "").encode(), capture_output=True, check=True)
    micros, peak, status = (int(x) for x in p.stdout.split())
    if status != 0:
        sys.exit(f"{' '.join(argv)} failed with status {status}")
    return micros / 1e6, peak


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--vexa", default=os.path.join(ROOT, "build", "release", "vexa"))
    ap.add_argument("--rounds", type=int, default=30)
    ap.add_argument("--parser-bench", default=os.path.join(ROOT, "build", "bench", "bench", "parse_lists_bench"))
    args = ap.parse_args()
    vexa = os.path.abspath(args.vexa)
    if not os.access(vexa, os.X_OK):
        sys.exit(f"no vexa program at {vexa}: build it first (cmake --preset release && cmake --build build/release)")
    jq = shutil.which("jq")
    if jq is None:
        sys.exit("jq is missing: run bench/install-tools")

    with tempfile.TemporaryDirectory(prefix="vexa-bench-") as tmp:
        minimal = os.path.join(tmp, "minimal")
        with open(minimal + ".cpp", "w") as f:
            f.write("#include <cstdio>\nint main() { std::puts(\"vexa 1.3.1\"); }\n")
        subprocess.run(["c++", "-O2", "-o", minimal, minimal + ".cpp"], check=True)
        # What any C++ program with vexa's shared libraries pays before main: loading libstdc++ and
        # libsimdjson, and (with GCC 12, as soon as one file includes <iostream>, as CLI11 does) the
        # standard streams and their locale. The gap between it and vexa is vexa's own start-up.
        floor = os.path.join(tmp, "floor")
        with open(floor + ".cpp", "w") as f:
            f.write(FLOOR)
        subprocess.run(["c++", "-O2", "-std=c++20", "-o", floor, floor + ".cpp", "-lsimdjson"], check=True)
        probe = os.path.join(tmp, "probe")
        with open(probe + ".c", "w") as f:
            f.write(PROBE)
        subprocess.run(["cc", "-O2", "-o", probe, probe + ".c"], check=True)
        builtin_file = os.path.join(ROOT, "resources", "assets", "vexa_lists.json")
        empty_home = os.path.join(tmp, "empty")
        cached_home = os.path.join(tmp, "cached")
        os.makedirs(os.path.join(empty_home, "vexa"))
        os.makedirs(os.path.join(cached_home, "vexa"))
        cache_file = os.path.join(cached_home, "vexa", "vexa_lists.json")
        generated_list(cache_file)
        adb_dir = os.path.join(tmp, "adb")
        os.makedirs(adb_dir)
        with open(os.path.join(adb_dir, "adb"), "w") as f:
            f.write(FAKE_ADB)
        os.chmod(os.path.join(adb_dir, "adb"), 0o755)

        base = {"PATH": "/usr/bin:/bin", "HOME": tmp, "LC_ALL": "C.UTF-8"}
        empty = dict(base, XDG_CACHE_HOME=empty_home)
        cached = dict(base, XDG_CACHE_HOME=cached_home)
        session_env = dict(base, XDG_CACHE_HOME=empty_home, PATH=adb_dir + ":/usr/bin:/bin")
        jq_filter = f'."{PACKAGE}"'
        commands = [
            ("minimal C++ program (puts)", [minimal], base, None),
            ("floor: same, with vexa's libraries", [floor], base, None),
            ("vexa --version", [vexa, "--version"], empty, None),
            ("vexa completions bash", [vexa, "completions", "bash"], empty, None),
            ("wc -l built-in list file", ["wc", "-l", builtin_file], base, None),
            ("vexa info (built-in list)", [vexa, "info", PACKAGE], empty, None),
            ("jq on the built-in list file", [jq, jq_filter, builtin_file], base, None),
            ("wc -l 1.6 MB cache file", ["wc", "-l", cache_file], base, None),
            ("vexa info (1.6 MB cache file)", [vexa, "info", PACKAGE], cached, None),
            ("jq on the 1.6 MB cache file", [jq, jq_filter, cache_file], base, None),
            ("piped session, 5 commands", [vexa, "repl"], session_env, SESSION),
        ]
        cpu = {name: [] for name, *_ in commands}
        rss = {name: 0 for name, *_ in commands}
        for name, argv, env, stdin in commands:  # warm the page cache once
            run(probe, argv, env, stdin)
        for _ in range(args.rounds):
            for name, argv, env, stdin in commands:
                seconds, peak = run(probe, argv, env, stdin)
                cpu[name].append(seconds)
                rss[name] = max(rss[name], peak)
        median = {name: statistics.median(values) for name, values in cpu.items()}

    print(f"CPU time per process, median of {args.rounds} interleaved rounds ({vexa}):")
    for name, *_ in commands:
        print(f"  {name:34} {median[name] * 1000:8.2f} ms   peak RSS {rss[name] / 1024:6.1f} MB")

    def ratio(label, a, b, target):
        # Taken within each round, then the median and quartiles over the rounds: the commands of a
        # round run back to back, so a change of load between rounds cancels out.
        per_round = sorted(x / y for x, y in zip(cpu[a], cpu[b]) if y > 0)
        if not per_round:
            print(f"  {label:58}    n/a")
            return
        q1, mid, q3 = statistics.quantiles(per_round, n=4, method="inclusive") if len(per_round) > 1 else per_round * 3
        print(f"  {label:58} {mid:6.2f}   ({q1:.2f} to {q3:.2f})   "
              f"({'target ' + target if target else 'for reference'})")

    print("Ratios (median of the rounds' ratios, and its middle half):")
    ratio("vexa --version / minimal C++ program", "vexa --version", "minimal C++ program (puts)", "<= 2")
    ratio("vexa completions bash / minimal C++ program", "vexa completions bash", "minimal C++ program (puts)",
          "<= 2")
    floor_name = "floor: same, with vexa's libraries"
    ratio("floor / minimal C++ program", floor_name, "minimal C++ program (puts)", None)
    ratio("vexa --version / floor", "vexa --version", floor_name, None)
    ratio("vexa info, built-in list / wc -l on that file", "vexa info (built-in list)", "wc -l built-in list file",
          "<= 2")
    ratio("vexa info, 1.6 MB cache / wc -l on that file", "vexa info (1.6 MB cache file)",
          "wc -l 1.6 MB cache file", "<= 2")
    ratio("jq / vexa info, built-in list", "jq on the built-in list file", "vexa info (built-in list)", ">= 10")
    ratio("jq / vexa info, 1.6 MB cache", "jq on the 1.6 MB cache file", "vexa info (1.6 MB cache file)", ">= 10")
    session_mb = rss["piped session, 5 commands"] / 1024
    print(f"  {'peak RSS of the piped session (MB)':58} {session_mb:6.1f}   {'':16}(target < 12)")

    if os.access(args.parser_bench, os.X_OK):
        print("Parser benchmark:")
        sys.stdout.flush()
        subprocess.run([args.parser_bench, "--benchmark_repetitions=5", "--benchmark_report_aggregates_only=true",
                        ], check=True)
    else:
        print(f"(no parser benchmark at {args.parser_bench}: cmake --preset bench && "
              "cmake --build build/bench --target parse_lists_bench)")


if __name__ == "__main__":
    main()
