"""The simulated device's supply: an empty battery stops it as a powered-off board stops and it
waits for power, and the battery and the charger in the USB-C port carry over a restart of the
program (the state folder's hand-over file), where the firmware negotiates with that charger."""

import json
import os
import sys
import unittest
import urllib.request

from device import Device

PROGRAM = None
POWERED_OFF = r"tuvobox-sim: powered off; the power button or USB power starts it"
STARTED = r"\[I\]\[Corvan\] \x1b\[0mStartup complete"
BOARD_VIEW = r"board view at (http://127\.0\.0\.1:\d+/)"


def control(url, name, body):
    """Sets a control on the board view's API, as its page does."""
    request = urllib.request.Request(f"{url}api/controls/{name}", data=json.dumps(body).encode(),
                                     headers={"Content-Type": "application/json"}, method="POST")
    with urllib.request.urlopen(request, timeout=10) as reply:
        return reply.status


def hand_over(device, text):
    with open(os.path.join(device.state_dir, "power_handover.txt"), "w") as f:
        f.write(text)


class PowerTest(unittest.TestCase):
    def test_an_empty_battery_stops_the_device_until_power_comes(self):
        with Device(PROGRAM) as device:
            hand_over(device, "battery 0.0\nusb -\n")
            device.start()
            device.wait_for(POWERED_OFF)
            self.assertFalse(
                os.path.exists(os.path.join(device.state_dir, "power_handover.txt")))
            # Ctrl-C still ends the waiting program.
            self.assertEqual(device.stop(), 0)
            device.wait_for(r"tuvobox-sim: stopped")

    def test_a_drained_device_starts_again_on_usb_power(self):
        with Device(PROGRAM) as device:
            device.start()
            device.wait_for(STARTED)
            url = device.wait_for(BOARD_VIEW).group(1)
            self.assertEqual(control(url, "battery", {"percent": 0}), 200)
            off_at = device.wait_for(POWERED_OFF).end()
            # The program restarts from reset, on its board view's new port, with the charger in.
            self.assertEqual(control(url, "usb_power", {"charger": "5v"}), 200)
            device.wait_for(STARTED, since=off_at)
            # An empty cell pre-charges first: USB PD waits for fast charging.
            self.assertEqual(device.stop(), 0)
            self.assertNotIn("powered off", device.output[off_at:])

    def test_a_handed_over_charger_is_negotiated_with(self):
        with Device(PROGRAM) as device:
            hand_over(device, "battery 50.0\nusb 9v\n")
            device.start()
            device.wait_for(r"\[Power\] \x1b\[0mUSB PD Mode: 9.000V 2.000A")
            self.assertEqual(device.stop(), 0)
            self.assertNotRegex(device.output, r"Sanitizer|kernel fatal|powered off")


if __name__ == "__main__":
    PROGRAM = sys.argv.pop(1)
    unittest.main()
