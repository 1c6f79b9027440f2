#!/usr/bin/python3 -I
"""A very large profile: `vexa apply` of a one-million-line profile against the simulated adb.

The profile names a million distinct packages (16 MB, within the profile size limit); the simulated
two-user phone has 300 of them, which the profile disables. Prints the wall time, the adb runs and
the lines printed, for a dry run and for the real apply. Usage:

    bench/large_profile.py [--vexa PATH] [--lines 1000000] [--on-device 300]
"""
import argparse
import itertools
import json
import os
import string
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from harness import SIM_DIR, device  # noqa: E402


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--vexa", default=os.path.join(ROOT, "build", "release", "vexa"))
    ap.add_argument("--lines", type=int, default=1_000_000)
    ap.add_argument("--on-device", type=int, default=300)
    args = ap.parse_args()
    alnum = string.ascii_lowercase + string.digits
    names = ["a.b" + "".join(t) for t in itertools.islice(itertools.product(alnum, repeat=4), args.lines)]
    on_device = set(names[:: max(1, len(names) // args.on_device)][: args.on_device])
    with tempfile.TemporaryDirectory(prefix="vexa-large-profile-") as tmp:
        state = os.path.join(tmp, "state.json")
        with open(state, "w") as f:
            json.dump({"devices": [device(users=(0, 10), packages={p: "enabled" for p in on_device})]}, f)
        profile = os.path.join(tmp, "p.profile")
        with open(profile, "w") as f:
            f.write("".join(f"disabled {n}\n" if n in on_device else f"enabled {n}\n" for n in names))
        log = os.path.join(tmp, "adb.log")
        env = dict(os.environ, PATH=SIM_DIR + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin"), HOME=tmp,
                   XDG_CACHE_HOME=os.path.join(tmp, "cache"), XDG_STATE_HOME=os.path.join(tmp, "state"),
                   VEXA_SIM_STATE=state, VEXA_SIM_LOG=log)
        print(f"profile: {len(names):,} lines, {os.path.getsize(profile):,} bytes; {len(on_device)} on the phone")
        for extra in (["--dry-run"], []):
            if os.path.exists(log):
                os.remove(log)
            start = time.monotonic()
            p = subprocess.run([args.vexa, "apply", profile, *extra], env=env, capture_output=True)
            elapsed = time.monotonic() - start
            with open(log) as f:
                runs = sum(1 for _ in f)
            printed = p.stdout.count(b"\n")
            print(f"  apply {' '.join(extra) or '(real)':10} exit {p.returncode}  {elapsed:6.1f} s  {runs} adb runs  "
                  f"{printed:,} lines printed")


if __name__ == "__main__":
    main()
