"""The simulated device stops as its users expect: on SIGTERM, at once on a second Ctrl-C, and it
survives a reader of its serial log that goes away (tuvobox-sim | head -1)."""

import fcntl
import glob
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from device import Device

PROGRAM = None
STARTUP = r"\[Corvan\] \x1b\[0mStartup complete"


def writing_to_a_full_pipe(pid):
    """True while a thread of the process waits in the kernel to write into a full pipe."""
    for task in glob.glob(f"/proc/{pid}/task/*/wchan"):
        try:
            with open(task) as wchan:
                if "pipe_write" in wchan.read():
                    return True
        except OSError:
            pass  # the thread has just ended
    return False


class ShutdownTest(unittest.TestCase):
    def test_sigterm_stops_the_device_cleanly(self):
        with Device(PROGRAM) as device:
            device.start()
            device.wait_for(STARTUP)
            device.process.send_signal(signal.SIGTERM)
            self.assertEqual(device.process.wait(30), 0)
            device.wait_for(r"tuvobox-sim: stopped")

    def test_a_second_ctrl_c_ends_a_stop_that_cannot_finish(self):
        # A log reader that stops reading (a paused pager) holds the serial port and with it the
        # simulated CPU, so the orderly stop cannot run: the second Ctrl-C ends the program.
        log, log_end = os.pipe()
        capacity = fcntl.fcntl(log, fcntl.F_SETPIPE_SZ, 4096)
        os.write(log_end, b"." * (capacity - 1))  # the first log line finds no room
        with tempfile.TemporaryDirectory(prefix="tuvobox-e2e-") as state:
            process = subprocess.Popen([PROGRAM, "--state", state, "--no-board-view"],
                                       stdout=log_end,
                                       stderr=subprocess.PIPE)
            os.close(log_end)
            try:
                deadline = time.monotonic() + 30
                while not writing_to_a_full_pipe(process.pid):
                    self.assertLess(time.monotonic(), deadline, "the device never wrote its log")
                    self.assertIsNone(process.poll())
                    time.sleep(0.05)
                process.send_signal(signal.SIGINT)
                with self.assertRaises(subprocess.TimeoutExpired):
                    process.wait(1.0)
                process.send_signal(signal.SIGINT)
                self.assertEqual(process.wait(30), 128 + signal.SIGINT)
                self.assertIn(b"tuvobox-sim: stopped at once", process.stderr.read())
            finally:
                if process.poll() is None:
                    process.kill()
                    process.wait()
                os.close(log)

    def test_every_ctrl_c_is_seen_while_the_stop_runs(self):
        with Device(PROGRAM) as device:
            device.start()
            device.wait_for(STARTUP)
            for _ in range(3):
                device.process.send_signal(signal.SIGINT)
                time.sleep(0.05)
            self.assertIn(device.process.wait(30), (0, 128 + signal.SIGINT))
            self.assertNotRegex(device.output, r"Traceback|Sanitizer|kernel fatal")

    def test_a_log_reader_that_goes_away_does_not_kill_the_device(self):
        with tempfile.TemporaryDirectory(prefix="tuvobox-e2e-") as state:
            process = subprocess.Popen([PROGRAM, "--state", state, "--no-board-view"],
                                       stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE)
            try:
                first = process.stdout.readline()  # what `head -1` reads before it leaves
                self.assertTrue(first)
                process.stdout.close()
                time.sleep(1.0)  # the boot goes on logging into the closed pipe
                self.assertIsNone(process.poll())
                process.send_signal(signal.SIGINT)
                self.assertEqual(process.wait(30), 0)
                self.assertIn(b"tuvobox-sim: stopped", process.stderr.read())
            finally:
                if process.poll() is None:
                    process.kill()
                    process.wait()

    def test_an_option_without_its_value_says_what_is_missing(self):
        result = subprocess.run([PROGRAM, "--state"], capture_output=True, text=True, timeout=30)
        self.assertEqual(result.returncode, 2)
        self.assertIn("option '--state' needs a folder", result.stderr)


if __name__ == "__main__":
    PROGRAM = sys.argv.pop(1)
    unittest.main()
