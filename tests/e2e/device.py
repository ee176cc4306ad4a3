"""Runs tuvobox-sim for end-to-end tests: start, read the serial log, stop with Ctrl-C."""

import json
import os
import re
import signal
import struct
import subprocess
import tempfile
import threading
import time


class Device:
    def __init__(self, program, state_dir=None, virtual_time=False):
        self.program = program
        self._tmp = None
        if state_dir is None:
            self._tmp = tempfile.TemporaryDirectory(prefix="tuvobox-e2e-")
            state_dir = self._tmp.name
        self.state_dir = state_dir
        self.virtual_time = virtual_time
        self.output = ""
        self._lock = threading.Lock()
        self.process = None
        self._pump_thread = None

    def write_nvm(self, flags=0, boot_mode=0):
        """Writes the non-volatile record the board keeps in backup RAM."""
        record = struct.pack("<6I", 0xB00B0005, 1, flags, boot_mode, 0, 0)
        with open(os.path.join(self.state_dir, "nvm.bin"), "wb") as f:
            f.write(record)

    def read_nvm(self):
        with open(os.path.join(self.state_dir, "nvm.bin"), "rb") as f:
            return struct.unpack("<6I", f.read(24))

    def join_wifi_at_start(self, ssid="DeskNet", password="desk-e2e-pass"):
        """Before the first start: the co-processor model offers the network `ssid` only, and the
        device's Wi-Fi settings name it (as an older firmware left them, passphrase in the clear),
        so that the device connects while it starts."""
        with open(os.path.join(self.state_dir, "coproc_networks.json"), "w") as f:
            json.dump({"networks": [{"ssid": ssid, "security": 2, "rssi": -40,
                                     "password": password}]}, f)
        folder = os.path.join(self.state_dir, "card", "ext", "apps_data", "wifi")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "settings.json"), "w") as f:
            json.dump({"version": 0,
                       "credentials": {"ssid": ssid, "psk": password, "security": "wpa2"},
                       "ip": {"type": "ipv4", "mgmt": "dhcp"}}, f)

    def start(self, *options):
        """Starts the device; `options` are further command-line options. Unless they say
        otherwise, its board view takes any free port, so that devices can run side by side."""
        args = [self.program, "--state", self.state_dir, *options]
        if not any(o.startswith("--board-view") or o == "--no-board-view" for o in options):
            args += ["--board-view-port", "0"]
        if self.virtual_time:
            args.append("--virtual-time")
        self._release_output()
        self.process = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self._pump_thread = threading.Thread(target=self._pump, daemon=True)
        self._pump_thread.start()
        return self

    def _pump(self):
        for chunk in iter(lambda: self.process.stdout.read1(4096), b""):
            with self._lock:
                self.output += chunk.decode("utf-8", "replace")

    def wait_for(self, pattern, timeout=30.0, since=0):
        """Waits until `pattern` shows in the output after its first `since` characters."""
        deadline = time.monotonic() + timeout
        regex = re.compile(pattern)
        while time.monotonic() < deadline:
            with self._lock:
                match = regex.search(self.output, since)
            if match:
                return match
            if self.process.poll() is not None:
                time.sleep(0.1)
                with self._lock:
                    match = regex.search(self.output, since)
                if match:
                    return match
                raise AssertionError(f"device exited ({self.process.returncode}) before {pattern!r}:\n{self.output}")
            time.sleep(0.02)
        raise AssertionError(f"timed out waiting for {pattern!r}:\n{self.output}")

    def stop(self, timeout=30.0):
        """Ctrl-C, as a user stops the device; returns the exit status."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
        try:
            return self.process.wait(timeout)
        finally:
            if self.process.poll() is None:
                self.process.kill()

    def _release_output(self):
        """Closes the output pipe of an earlier, ended run once everything of it was read."""
        if self.process and self.process.poll() is not None:
            self._pump_thread.join(10)
            self.process.stdout.close()

    def close(self):
        if self.process and self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self._release_output()
        if self._tmp:
            self._tmp.cleanup()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
