#!/usr/bin/python3 -I
"""A fleet against one phone: `vexa apply --all-devices` on N simulated phones against `vexa apply` on one.

A private adb server (Debian's real adb; no USB, no emulator scan) and N simulated two-user phones, each
its own daemon attached with `adb connect`, each shell command answered after --latency seconds. Each
round applies a profile uninstalling --packages packages on one phone alone, then on all of them at
once (the phones reset in between); it prints the median wall times and their ratio. Usage:

    bench/fleet.py [--vexa PATH] [--devices 16] [--packages 50] [--latency 0.1] [--rounds 3]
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
    ap.add_argument("--devices", type=int, default=16)
    ap.add_argument("--packages", type=int, default=50)
    ap.add_argument("--latency", type=float, default=0.1)
    ap.add_argument("--rounds", type=int, default=3)
    args = ap.parse_args()
    if not realadb.ADB:
        sys.exit("the real adb is not installed (scripts/bootstrap installs it)")
    realadb.become_subreaper()
    with tempfile.TemporaryDirectory(prefix="vexa-fleet-bench-") as root:
        # A state file a phone, as separate phones share nothing.
        states = [os.path.join(root, f"state{i}.json") for i in range(args.devices)]
        for state in states:
            with open(state, "w") as f:
                json.dump({"devices": []}, f)
        # One server sees the whole fleet, the other only its first phone.
        server = realadb.AdbServer(os.path.join(root, "fleet"))
        server.start()
        alone = realadb.AdbServer(os.path.join(root, "alone"))
        alone.start()
        daemons = [realadb.Daemon(state, os.path.join(root, "services.log")) for state in states]
        try:
            run_bench(args, root, states, server, alone, daemons)
        finally:
            server.stop()
            alone.stop()
            for d in daemons:
                d.stop()
            realadb.reap_children()


def run_bench(args, root, states, server, alone, daemons):
    names = [f"com.bench.package{i:04d}" for i in range(args.packages)]
    profile = os.path.join(root, "p.profile")
    with open(profile, "w") as f:
        f.write("".join(f"uninstalled {p}\n" for p in names))

    def reset():
        for d, state in zip(daemons, states):
            phone = device(serial=d.serial, users=(0, 10), packages={n: "enabled" for n in names},
                           latency=args.latency)
            with open(state, "w") as f:
                json.dump({"devices": [phone]}, f)

    reset()
    for d in daemons:
        server.adb("connect", d.serial)
    alone.adb("connect", daemons[0].serial)
    realadb.poll(lambda: len([s for s, st in server.devices() if st == "device"]) == len(daemons),
                 "every simulated phone to connect", timeout=60)
    realadb.poll(lambda: (daemons[0].serial, "device") in alone.devices(), "the lone phone to connect")
    extra = {"XDG_STATE_HOME": os.path.join(root, "xs"), "XDG_CACHE_HOME": os.path.join(root, "xc")}

    def timed(cmd, srv):
        reset()
        start = time.monotonic()
        p = subprocess.run(cmd, env=srv.env(extra), capture_output=True, stdin=subprocess.DEVNULL)
        elapsed = time.monotonic() - start
        if p.returncode != 0:
            sys.exit(f"failed ({p.returncode}): {p.stderr.decode()[-800:]}")
        return elapsed

    one, all_ = [], []
    for _ in range(args.rounds):
        one.append(timed([args.vexa, "apply", profile], alone))
        all_.append(timed([args.vexa, "apply", profile, "--all-devices"], server))
    a, b = statistics.median(one), statistics.median(all_)
    print(f"apply of {args.packages} packages, {args.latency:.3f} s per shell command, two users, "
          f"{args.rounds} round(s), medians")
    print(f"  one phone alone:        {a:6.2f} s")
    print(f"  {args.devices} phones at once:     {b:6.2f} s")
    print(f"  ratio (fleet / one):    {b / a:6.2f}")


if __name__ == "__main__":
    main()
