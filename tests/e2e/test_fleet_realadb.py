"""Fleets and batches through Debian's real adb: an adb server of its own on another port, reached the way
remote servers and device farms are (ADB_SERVER_SOCKET), and simulated phones attached with `adb connect`."""
import json
import os

from harness import device
from realadb import RealAdbTestCase, poll

P = [f"com.vendor.fleet{i:02d}" for i in range(20)]


class FleetRealAdbTest(RealAdbTestCase):
    SLOTS = {**{f"phone{i}": "device" for i in range(6)}, "locked": "unauthorized", "dropper": "device"}

    def env(self, extra=None):
        # The server is named by ADB_SERVER_SOCKET only, as for an adb server on another machine.
        env = super().env(extra)
        env["ADB_SERVER_SOCKET"] = f"tcp:127.0.0.1:{self.server.port}"
        env.pop("ANDROID_ADB_SERVER_PORT")
        env["XDG_STATE_HOME"] = os.path.join(self.tmp, "state")
        return env

    def test_a_profile_on_every_phone_of_another_server(self):
        phones = {f"phone{i}": device(sdk=34 if i % 2 else 28, users=(0, 10), packages={p: "enabled" for p in P})
                  for i in range(6)}
        phones["phone3"]["faults"] = [{"match": f"pm uninstall --user 0 {P[5]}", "exit": 1,
                                       "stdout": "Failure [DELETE_FAILED_INTERNAL_ERROR]\n"}]
        # This one loses its link after running five lines of the batch's script.
        dropper = device(sdk=34, users=(0, 10), packages={p: "enabled" for p in P}, drop_after={"lines": 5})
        serials = self.use_devices(**phones, locked=device(), dropper=dropper)
        profile = os.path.join(self.tmp, "p.profile")
        with open(profile, "w", encoding="utf-8") as f:
            f.write("".join(f"uninstalled {p}\n" for p in P))
        self.clear_device_log()
        run = self.vexa("apply", profile, "--all-devices", "--json")
        self.assertEqual(run.code, 1, run.err)
        doc = json.loads(run.out)
        outcomes = {d["serial"]: (d["outcome"], d["changed"], d["failed"]) for d in doc["devices"]}
        want = {serials[f"phone{i}"]: ("done", 20, 0) for i in range(6)}
        want[serials["phone3"]] = ("failed", 19, 1)
        want[serials["locked"]] = ("skipped", 0, 0)
        # Nothing is counted done that was not verified, and the phone could not be asked again.
        want[serials["dropper"]] = ("failed", 0, 20)
        self.assertEqual(outcomes, want)
        dropped = [d for d in doc["devices"] if d["serial"] == serials["dropper"]][0]
        self.assertIn("The link to the device was lost: 20 package(s) ended in an unknown way", dropped["reason"])
        self.assertIn("⚠ Outcome unknown: the device's answer did not come back; the device could not be asked again",
                      dropped["output"])
        for i in range(6):
            states = {p: s["0"] for p, s in self.state()["devices"][i]["packages"].items()}
            expected = {p: "uninstalled" for p in P}
            if i == 3:
                expected[P[5]] = "enabled"
            self.assertEqual(states, expected)
            # A read, the batch and a read: each phone's twenty changes in three shell runs after discovery.
            shells = [c for kind, c in self.device_commands(serials[f"phone{i}"]) if "\n" in c]
            self.assertEqual(len(shells), 3, shells)
        undo = self.vexa("undo", "--all-devices")
        self.assertEqual(undo.code, 1, undo.err)  # the unauthorized phone is still there
        self.assertIn("skipped: unauthorized", undo.out)
        self.assertEqual({s["0"] for d in self.state()["devices"][:6] for s in d["packages"].values()}, {"enabled"})
        # The dropped phone comes back: undo restores the five packages its script had changed.
        dropped_states = lambda: [s["0"] for s in self.state()["devices"][7]["packages"].values()]  # noqa: E731
        self.assertEqual(dropped_states().count("uninstalled"), 5)
        self.server.adb("connect", serials["dropper"])
        poll(lambda: (serials["dropper"], "device") in self.server.devices(), "the dropped phone to come back")
        back = self.vexa("undo", "--device", serials["dropper"])
        self.assertEqual(back.code, 0, back.out + back.err)
        self.assertEqual(set(dropped_states()), {"enabled"})
