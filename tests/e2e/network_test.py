"""The device's network interfaces on the host, reached with curl (the web API and the command
line) and iperf: the USB network at once, Wi-Fi only once the device has connected to a network
of the co-processor's list. Each interface is its own host address, on the device's ports plus
this test's own port offset, and the device sees each client inside that interface's network.

The Wi-Fi connection is the device's own start-up connect from its settings file, written as an
older firmware left it (passphrase in the clear) for the network "TuvoLab" of the co-processor
model's list; the device seals the passphrase when it reads the file."""

import json
import os
import subprocess
import sys
import unittest

from device import Device

PROGRAM = None
PORT_OFFSET = 30000 + os.getpid() % 15000  # ports of its own: tests run side by side
SHELL_PORT = 2323 + PORT_OFFSET
WEB_PORT = 8080 + PORT_OFFSET
IPERF_PORT = 5001 + 8000 + PORT_OFFSET
USB_HOST = "127.0.0.2"
WIFI_HOST = "127.0.0.1"


def http(host, path="/api/version"):
    """GETs `path` from the device's web server with curl: curl's exit code, status and body."""
    result = subprocess.run(
        ["curl", "-sS", "--max-time", "10", "-w", "\n%{http_code}", f"http://{host}:{WEB_PORT}{path}"],
        capture_output=True, timeout=30)
    body, _, status = result.stdout.decode("utf-8", "replace").rpartition("\n")
    return result.returncode, status, body.strip()


def shell(host, command="uptime"):
    """Runs one command on the device's command line with curl; its exit code and output. The
    shell's "exit" ends the connection, and with it curl, however slowly the device answers."""
    result = subprocess.run(
        ["curl", "-sS", "--max-time", "20", f"telnet://{host}:{SHELL_PORT}"],
        input=f"{command}\r\nexit\r\n".encode(), capture_output=True, timeout=30)
    return result.returncode, result.stdout.decode("utf-8", "replace")


class NetworkTest(unittest.TestCase):
    def test_usb_network_at_once_and_wifi_after_connecting(self):
        with Device(PROGRAM) as device:
            device.start("--port-offset", str(PORT_OFFSET))
            device.wait_for(rf"USB network \(EX\) up: web http://{USB_HOST}:{WEB_PORT}/  "
                            rf"command line {USB_HOST}:{SHELL_PORT}")
            device.wait_for(r"\[WebSrv\] \x1b\[0mListening on port 80")
            # The computer on the cable may use the API whatever its access mode.
            self.assertEqual(http(USB_HOST), (0, "200", '{"api_semver":"0.3.0"}'))
            device.wait_for(r"\[CliSocketServer\] \x1b\[0mStarted")
            _, output = shell(USB_HOST)
            self.assertIn("Uptime:", output)
            # The computer on the cable is the DHCP pool's first address.
            device.wait_for(r"\[CliSocketServer\] \x1b\[0mAccepted 10\.0\.4\.21:\d+\r\n")
            # Debian's iperf 2 client measures its stream to the device's iperf server.
            result = subprocess.run(["iperf", "-c", USB_HOST, "-p", str(IPERF_PORT), "-n", "200000",
                                     "-y", "C"], capture_output=True, timeout=60)
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
            self.assertIn(b",200000,", result.stdout)
            device.wait_for(r"\[UsbNet\] \x1b\[0miperf: 200000 bytes from 10\.0\.4\.21 in ")

            device.wait_for(r"\[WifiSrv\] \x1b\[0mNo SSID specified")
            self.assertEqual(http(WIFI_HOST)[0], 7)  # refused: Wi-Fi is not connected
            self.assertEqual(shell(WIFI_HOST)[0], 7)
            self.assertNotIn("Wi-Fi (WL) up", device.output)
            self.assertEqual(device.stop(), 0)

            with open(os.path.join(device.state_dir, "coproc_networks.json")) as f:
                lab = next(n for n in json.load(f)["networks"] if n["ssid"] == "TuvoLab")
            settings = os.path.join(device.state_dir, "card/ext/apps_data/wifi/settings.json")
            with open(settings, "w") as f:
                json.dump({"version": 0,
                           "credentials": {"ssid": lab["ssid"], "psk": lab["password"],
                                           "security": "wpa2"},
                           "ip": {"type": "ipv4", "mgmt": "dhcp"}}, f)

            second_run = len(device.output)
            device.start("--port-offset", str(PORT_OFFSET))
            device.wait_for(r"\[WifiSrv\] \x1b\[0mConnected to \"TuvoLab\"", since=second_run)
            device.wait_for(rf"Wi-Fi \(WL\) up: web http://{WIFI_HOST}:{WEB_PORT}/  "
                            rf"command line {WIFI_HOST}:{SHELL_PORT}", since=second_run)
            device.wait_for(r"\[WebSrv\] \x1b\[0mListening on port 80", since=second_run)
            # A Wi-Fi client is no computer on the cable and not the device itself: with the API
            # access disabled (a new device) it is turned away, by the device.
            self.assertEqual(http(WIFI_HOST), (0, "403", '{"error":"Forbidden"}'))
            self.assertEqual(http(USB_HOST)[1], "200")
            device.wait_for(r"\[CliSocketServer\] \x1b\[0mStarted", since=second_run)
            _, output = shell(WIFI_HOST)
            self.assertIn("Uptime:", output)
            device.wait_for(r"\[CliSocketServer\] \x1b\[0mAccepted 192\.168\.50\.2:\d+\r\n",
                            since=second_run)
            _, output = shell(USB_HOST)
            self.assertIn("Uptime:", output)

            with open(settings) as f:
                stored = f.read()
            self.assertNotIn(lab["password"], stored)
            self.assertNotIn(lab["password"], device.output)
            self.assertEqual(device.stop(), 0)


if __name__ == "__main__":
    PROGRAM = sys.argv.pop(1)
    unittest.main()
