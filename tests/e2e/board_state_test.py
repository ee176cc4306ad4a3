"""The board state the simulated device keeps in its state folder (non-volatile flags, clock,
unique id, volumes), its options that change it before the start, and what a reboot keeps."""

import calendar
import os
import struct
import subprocess
import sys
import time
import unittest

from device import Device

PROGRAM = None
RESET_RECORD = (0xB00B0005, 1, 0, 0, 0, 0)
STARTED = r"\[I\]\[Corvan\] \x1b\[0mStartup complete"
DEBUG_LINE = r"\[D\]\[SvcStartup\] \x1b\[0mStarting service StorageSrv"


def read_bytes(device, name):
    with open(os.path.join(device.state_dir, name), "rb") as f:
        return f.read()


def clock_now(device):
    """The calendar the clock shows now, in seconds, from its stored offset to the host clock."""
    marker, offset_ms = struct.unpack("<Iq", read_bytes(device, "rtc.bin"))
    return marker, (time.time() * 1000 + offset_ms) / 1000


def boot_once(device, *options):
    device.start(*options)
    device.wait_for(STARTED)
    assert device.stop() == 0, device.output


class BoardOptionsTest(unittest.TestCase):
    def test_debug_option_sets_the_flag_for_good(self):
        with Device(PROGRAM, virtual_time=True) as device:
            # The update boot mode makes the device reset once on its way up.
            device.write_nvm(boot_mode=1)
            boot_once(device, "--debug")
            self.assertEqual(device.output.count("tuvobox-sim: debug flag set"), 1)
            self.assertRegex(device.output, DEBUG_LINE)
            self.assertEqual(device.read_nvm()[2:4], (1, 0))
            # Without the option on the next start, the flag still holds.
            device.output = ""
            boot_once(device)
            self.assertRegex(device.output, DEBUG_LINE)

    def test_set_time_sets_the_clock_once(self):
        target = calendar.timegm((2031, 2, 3, 4, 5, 6))
        with Device(PROGRAM, virtual_time=True) as device:
            device.write_nvm(boot_mode=1)
            boot_once(device, "--set-time", "2031-02-03 04:05:06")
            self.assertEqual(device.output.count("tuvobox-sim: clock set"), 1)
            marker, now = clock_now(device)
            self.assertEqual(marker, 0x10F1)
            self.assertGreaterEqual(now, target)
            self.assertLess(now, target + 60)

    def test_a_fresh_clock_starts_at_its_default(self):
        with Device(PROGRAM, virtual_time=True) as device:
            boot_once(device)
            marker, now = clock_now(device)
            self.assertEqual(marker, 0x10F1)
            self.assertGreaterEqual(now, calendar.timegm((2025, 1, 1, 0, 0, 0)))
            self.assertLess(now, calendar.timegm((2025, 1, 1, 0, 1, 0)))

    def test_bad_option_values_change_nothing(self):
        for args in (["--set-time", "2031-02-30 00:00:00"], ["--set-time", "2100-01-01 00:00:00"],
                     ["--set-time", "2031-2-3 4:5:6"], ["--set-time", "2031-02-03 04:05:06 "],
                     ["--set-time"], ["--factory-reset", "--set-time", "1999-12-31 23:59:59"]):
            with self.subTest(args=args), Device(PROGRAM) as device:
                device.write_nvm(flags=1)
                result = subprocess.run([PROGRAM, "--state", device.state_dir, *args],
                                        capture_output=True, text=True, timeout=60)
                self.assertEqual(result.returncode, 2)
                self.assertIn("--set-time", result.stderr)
                self.assertEqual(sorted(os.listdir(device.state_dir)), ["nvm.bin"])
                self.assertEqual(device.read_nvm()[2], 1)

    def test_factory_reset_clears_flags_and_volumes_and_keeps_the_device(self):
        with Device(PROGRAM, virtual_time=True) as device:
            boot_once(device, "--set-time", "2030-01-01 00:00:00")
            uid, clock = read_bytes(device, "uid.bin"), read_bytes(device, "rtc.bin")
            for volume in ("bkp", "ext"):
                os.makedirs(os.path.join(device.state_dir, "card", volume, "apps_data"), exist_ok=True)
                for name in ("note.txt", os.path.join("apps_data", "note.txt")):
                    with open(os.path.join(device.state_dir, "card", volume, name), "w") as f:
                        f.write("kept?")
            device.write_nvm(flags=1, boot_mode=0)

            device.output = ""
            boot_once(device, "--factory-reset")
            self.assertIn("tuvobox-sim: factory reset", device.output)
            self.assertNotRegex(device.output, r"\[D\]")
            self.assertEqual(device.read_nvm(), RESET_RECORD)
            for volume in ("bkp", "ext"):
                entries = os.listdir(os.path.join(device.state_dir, "card", volume))
                self.assertNotIn("note.txt", entries)
                # Services may write their default settings again at the boot after the reset.
                self.assertFalse(os.path.exists(
                    os.path.join(device.state_dir, "card", volume, "apps_data", "note.txt")))
            self.assertEqual(read_bytes(device, "uid.bin"), uid)
            self.assertEqual(read_bytes(device, "rtc.bin"), clock)


class RebootTest(unittest.TestCase):
    def test_a_reboot_keeps_the_board_state_and_a_new_folder_is_a_new_device(self):
        with Device(PROGRAM, virtual_time=True) as device, \
                Device(PROGRAM, virtual_time=True) as other:
            boot_once(device, "--set-time", "2030-06-15 12:00:00")
            uid, clock = read_bytes(device, "uid.bin"), read_bytes(device, "rtc.bin")
            with open(os.path.join(device.state_dir, "card", "ext", "kept.txt"), "w") as f:
                f.write("still here")
            device.write_nvm(flags=2, boot_mode=1)  # a reset on the way up

            device.output = ""
            boot_once(device)
            self.assertRegex(device.output, r"Boot mode 0")
            self.assertEqual(device.read_nvm()[2:4], (2, 0))
            self.assertEqual(read_bytes(device, "uid.bin"), uid)
            self.assertEqual(read_bytes(device, "rtc.bin"), clock)
            with open(os.path.join(device.state_dir, "card", "ext", "kept.txt")) as f:
                self.assertEqual(f.read(), "still here")

            boot_once(other)
            self.assertEqual(len(read_bytes(other, "uid.bin")), 12)
            self.assertNotEqual(read_bytes(other, "uid.bin"), uid)


if __name__ == "__main__":
    PROGRAM = sys.argv.pop(1)
    unittest.main()
