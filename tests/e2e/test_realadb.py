"""End-to-end tests through the real adb client and server, with simulated device daemons, and the test double
held against them."""
import unittest

from harness import device
from realadb import RealAdbTestCase

PKG = "com.example.bloat"


class RealAdbTest(RealAdbTestCase):
    SLOTS = {"phone": "device", "old": "device", "second": "device", "locked": "unauthorized", "gone": "offline"}

    def phone(self, **kw):
        kw.setdefault("packages", {PKG: "enabled", "com.android.settings": "enabled"})
        return device(sdk=30, brand="Google", model="Pixel 5", **kw)

    def old(self, **kw):
        kw.setdefault("packages", {PKG: "enabled", "com.android.settings": "enabled"})
        return device(sdk=22, brand="LGE", model="Nexus 5", **kw)

    def test_adb_answers_of_the_double_match_the_real_adb(self):
        missing = "127.0.0.1:1"
        groups = [
            (dict(phone=self.phone(), locked=device()), lambda s: [
                ["devices"],
                ["-s", s["phone"], "shell", "getprop", "ro.product.model"],
                ["-s", s["phone"], "shell", "pm", "list", "packages", "-s", "--user", "5"],
                ["-s", s["phone"], "shell", "pm", "list", "users"],
                ["-s", s["phone"], "shell", "frobnicate"],
                ["-s", s["phone"], "shell", "pm uninstall --user 0 com.none.here"],
                ["-s", s["locked"], "shell", "getprop", "ro.product.model"],
                ["-s", missing, "shell", "getprop", "ro.product.model"],
                ["shell", "getprop", "ro.product.model"],
            ]),
            (dict(old=self.old()), lambda s: [
                ["devices"],
                ["shell", "getprop", "ro.build.version.sdk"],
                ["-s", s["old"], "shell", "pm", "list", "packages", "-s", "--user", "5"],
                ["-s", s["old"], "shell", "pm list packages -s"],
                ["-s", s["old"], "shell", "frobnicate"],
            ]),
            (dict(), lambda s: [
                ["devices"],
                ["shell", "getprop", "ro.product.model"],
                ["-s", missing, "shell", "getprop", "ro.product.model"],
            ]),
        ]
        for slots, cases in groups:
            serials = self.use_devices(**slots)
            for args in cases(serials):
                with self.subTest(devices=sorted(slots), args=args):
                    real, double = self.server.adb(*args), self.adb_double(*args)
                    self.assertEqual((double.out, double.err, double.code), (real.out, real.err, real.code))


if __name__ == "__main__":
    unittest.main()
