"""The simulated device boots as the device does, and stops cleanly on Ctrl-C."""

import re
import sys
import unittest

from device import Device

PROGRAM = None
# One log line: tick, colour, level letter, tag, reset, message, CR LF.
LINE = r"\d+ \x1b\[0;3\dm\[{level}\]\[{tag}\] \x1b\[0m{message}\r\n"


def line(level, tag, message):
    return LINE.format(level=level, tag=tag, message=message)


class BootTest(unittest.TestCase):
    def test_boot_prints_version_services_and_completion(self):
        with Device(PROGRAM, virtual_time=True) as device:
            device.start()
            device.wait_for(line("I", "Corvan", "Startup complete"))
            log = device.output
            self.assertRegex(
                log,
                line("I", "Corvan",
                     r"\r\n\tFirmware version:\t\S+\r\n\tBuild date:\t\t\d{4}-\d\d-\d\d\r\n"
                     r"\tGit Commit:\t\t\S+ \(0\)( \(dirty\))?\r\n\tGit Branch:\t\t\S+"))
            self.assertRegex(log, line("I", "Corvan", "Boot mode 0"))
            self.assertRegex(log, line("I", "SvcStartup", r"Starting \d+ services"))
            self.assertNotRegex(log, r"\[D\]")
            self.assertEqual(device.stop(), 0)

    def test_boots_on_the_real_clock_and_keeps_running_until_ctrl_c(self):
        with Device(PROGRAM) as device:
            device.start()
            device.wait_for(line("I", "Corvan", "Startup complete"))
            self.assertIsNone(device.process.poll())
            self.assertEqual(device.stop(), 0)

    def test_debug_flag_raises_the_log_level(self):
        with Device(PROGRAM, virtual_time=True) as device:
            device.write_nvm(flags=1)
            device.start()
            device.wait_for(line("I", "Corvan", "Startup complete"))
            self.assertRegex(device.output, line("D", "SvcStartup", "Starting service StorageSrv"))
            self.assertEqual(device.stop(), 0)
            self.assertEqual(device.read_nvm()[2], 1)

    def test_update_boot_mode_is_cleared_and_the_device_restarts(self):
        with Device(PROGRAM, virtual_time=True) as device:
            device.write_nvm(boot_mode=1)
            device.start()
            device.wait_for(line("I", "Corvan", "Startup complete"))
            self.assertEqual(len(re.findall(r"Boot mode \d", device.output)), 1)
            self.assertRegex(device.output, line("I", "Corvan", "Boot mode 0"))
            self.assertEqual(device.read_nvm()[3], 0)
            self.assertEqual(device.stop(), 0)

    def test_a_wrong_nvm_record_is_reset(self):
        with Device(PROGRAM, virtual_time=True) as device:
            with open(device.state_dir + "/nvm.bin", "wb") as f:
                f.write(b"\xff" * 24)
            device.start()
            device.wait_for(line("I", "Corvan", "Startup complete"))
            self.assertEqual(device.stop(), 0)
            self.assertEqual(device.read_nvm(), (0xB00B0005, 1, 0, 0, 0, 0))


if __name__ == "__main__":
    PROGRAM = sys.argv.pop(1)
    unittest.main()
