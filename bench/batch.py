#!/usr/bin/python3 -I
"""Batched apply against one change at a time, through Debian's real adb and the simulated device daemon.

A private adb server (no USB, no emulator scan) and one simulated two-user phone whose every shell
command takes --latency seconds to answer, as a phone's round trip and package manager start do. For
each size, one round runs `vexa uninstall P1 ... Pn` (the change commands send one line at a time)
and `vexa apply` of a profile uninstalling the same packages, in turn, the phone reset in between;
it prints the adb runs of each and the wall-time ratio. Usage:

    bench/batch.py [--vexa PATH] [--sizes 10,50,200] [--latency 0.1] [--rounds 1]
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import realadb  # noqa: E402
from harness import device  # noqa: E402


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--vexa", default=os.path.join(ROOT, "build", "release", "vexa"))
    ap.add_argument("--sizes", default="10,50,200")
    ap.add_argument("--latency", type=float, default=0.1)
    ap.add_argument("--rounds", type=int, default=1)
    args = ap.parse_args()
    if not realadb.ADB:
        sys.exit("the real adb is not installed (scripts/bootstrap installs it)")
    realadb.become_subreaper()
    with tempfile.TemporaryDirectory(prefix="vexa-bench-") as root:
        state = os.path.join(root, "state.json")
        with open(state, "w") as f:
            json.dump({"devices": []}, f)
        server = realadb.AdbServer(root)
        server.start()
        daemon = realadb.Daemon(state, os.path.join(root, "services.log"))
        try:
            run_bench(args, root, state, server, daemon)
        finally:
            server.stop()
            daemon.stop()
            realadb.reap_children()


def run_bench(args, root, state, server, daemon):
    # Every adb run vexa makes goes through this counter to the real adb.
    counter = os.path.join(root, "bin")
    os.makedirs(counter)
    count_log = os.path.join(root, "adb-runs")
    with open(os.path.join(counter, "adb"), "w") as f:
        f.write(f"#!/bin/sh\necho >> {count_log}\nexec {realadb.ADB} \"$@\"\n")
    os.chmod(os.path.join(counter, "adb"), 0o755)
    env = server.env({"PATH": counter + os.pathsep + "/usr/bin:/bin", "XDG_STATE_HOME": os.path.join(root, "xs"),
                      "XDG_CACHE_HOME": os.path.join(root, "xc")})

    def reset(names):
        d = device(serial=daemon.serial, users=(0, 10), packages={n: "enabled" for n in names},
                   latency=args.latency)
        with open(state, "w") as f:
            json.dump({"devices": [d]}, f)

    reset([])
    server.adb("connect", daemon.serial)
    realadb.poll(lambda: (daemon.serial, "device") in server.devices(), "the simulated phone to connect")

    def timed(cmd):
        if os.path.exists(count_log):
            os.remove(count_log)
        start = time.monotonic()
        p = subprocess.run(cmd, env=env, capture_output=True, stdin=subprocess.DEVNULL)
        elapsed = time.monotonic() - start
        if p.returncode != 0:
            sys.exit(f"{cmd[1]} failed ({p.returncode}): {p.stderr.decode()[-500:]}")
        with open(count_log) as f:
            return elapsed, sum(1 for _ in f)

    print(f"latency {args.latency:.3f} s per shell command, two users, {args.rounds} round(s)")
    print(f"{'packages':>8}  {'one at a time':>22}  {'batched':>22}  {'runs':>11}  {'time ratio':>10}")
    for n in [int(s) for s in args.sizes.split(",")]:
        names = [f"com.bench.package{i:04d}" for i in range(n)]
        profile = os.path.join(root, f"p{n}.profile")
        with open(profile, "w") as f:
            f.write("".join(f"uninstalled {p}\n" for p in names))
        single, batched = [], []
        for _ in range(args.rounds):
            reset(names)
            single.append(timed([args.vexa, "uninstall", "--device", daemon.serial, *names]))
            reset(names)
            batched.append(timed([args.vexa, "apply", profile, "--device", daemon.serial]))
        s_time = statistics.median(t for t, _ in single)
        b_time = statistics.median(t for t, _ in batched)
        print(f"{n:>8}  {s_time:>9.2f} s {single[0][1]:>6} runs  {b_time:>9.2f} s {batched[0][1]:>6} runs"
              f"  {single[0][1] / batched[0][1]:>10.1f}x {s_time / b_time:>9.1f}x", flush=True)


if __name__ == "__main__":
    main()
