"""The command line over TCP, as a user reaches it with a terminal client on the device's port 23:
greeting, editing keys as ANSI sequences, several clients at once, a client that floods without
reading, clients that vanish mid-command, and the heap after many sessions.

Heap and thread figures come from the device itself ("free" and "top 0" on a shell of their own)."""

import os
import re
import select
import socket
import sys
import time
import unittest

from device import Device

PROGRAM = None
PORT_OFFSET = 15000 + os.getpid() % 15000  # ports of its own: tests run side by side
SHELL_PORT = 2323 + PORT_OFFSET
USB_HOST = "127.0.0.2"
PROMPT = "\r\n>: "
LEFT = "\033[D"
# A block the heap places in a hole up to 16 bytes larger than it asked for takes the whole hole:
# blocks that live on may cost a little more after the sessions than before. A leak of even one
# byte a session costs at least 16 bytes each time (header and alignment), 1,600 over 100.
HEAP_SLACK = 64
UP = "\033[A"


class Client:
    """One terminal on the device's command line."""

    def __init__(self, timeout=20.0):
        self.sock = socket.create_connection((USB_HOST, SHELL_PORT), timeout=timeout)
        self.timeout = timeout
        self.pending = ""
        self.greeting = self.read_until(PROMPT)

    def send(self, keys):
        self.sock.sendall(keys.encode())

    def read_until(self, text):
        """What arrived up to and including `text`; fails when it does not come in time."""
        deadline = time.monotonic() + self.timeout
        while text not in self.pending:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError(f"timed out waiting for {text!r}; got {self.pending[-2000:]!r}")
            self.sock.settimeout(left)
            chunk = self.sock.recv(65536)
            if not chunk:
                raise AssertionError(f"closed before {text!r}; got {self.pending[-2000:]!r}")
            self.pending += chunk.decode("utf-8", "replace")
        end = self.pending.index(text) + len(text)
        received, self.pending = self.pending[:end], self.pending[end:]
        return received

    def run(self, command):
        """Types `command` and Enter; its output before the next prompt (the echoed line dropped)."""
        self.send(command + "\r")
        return self.read_until(PROMPT)[: -len(PROMPT)].split("\r\n", 1)[1]

    def closed_by_device(self):
        """True when the device ends the connection (after whatever it still sends)."""
        deadline = time.monotonic() + self.timeout
        while time.monotonic() < deadline:
            self.sock.settimeout(deadline - time.monotonic())
            try:
                if not self.sock.recv(65536):
                    return True
            except (socket.timeout, ConnectionResetError):
                return False
        return False

    def close(self, reset=False):
        if reset:  # the peer vanishes: RST instead of an orderly close
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
        self.sock.close()


def free_heap(client):
    return int(re.search(r"Free heap size: (\d+)", client.run("free")).group(1))


def thread_names(client):
    """The Name column of "top 0" (one row per thread)."""
    rows = client.run("top 0").split("\r\n")
    header = next(i for i, row in enumerate(rows) if row.startswith("AppID"))
    return [row[18:38].strip() for row in rows[header + 1:] if len(row) > 38]


def wait_until(probe, expected, timeout=20.0):
    """Polls `probe()` until it returns `expected`; returns the last value seen."""
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value == expected or time.monotonic() > deadline:
            return value
        time.sleep(0.05)


class CliSocketTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.device = Device(PROGRAM)
        cls.device.start("--port-offset", str(PORT_OFFSET))
        cls.device.wait_for(r"\[CliSocketServer\] \x1b\[0mStarted")
        cls.device.wait_for(rf"command line {re.escape(USB_HOST)}:{SHELL_PORT}")

    @classmethod
    def tearDownClass(cls):
        try:
            assert cls.device.stop() == 0, cls.device.output[-4000:]
        finally:
            cls.device.close()

    def setUp(self):
        # A shell of the test's own that reads the device's figures; earlier clients' shells end.
        self.observer = Client()
        self.assertEqual(wait_until(self.shells, 1), 1)

    def tearDown(self):
        self.observer.close()

    def shells(self):
        return thread_names(self.observer).count("CliShell")

    def test_greeting_help_editing_and_disconnect(self):
        client = Client()
        # The computer on the USB cable is the first address of the device's pool.
        self.device.wait_for(rf"\[CliSocketServer\] \x1b\[0mAccepted 10\.0\.4\.21:"
                             rf"{client.sock.getsockname()[1]}\r\n")
        self.assertIn("Firmware version: ", client.greeting)
        self.assertTrue(client.greeting.endswith(PROMPT))
        help_text = client.run("help")
        self.assertIn("Available commands:\r\n", help_text)
        for name in ("echo", "free", "top", "uptime", "help", "exit"):
            self.assertIn(name, help_text)
        # "ecXho hi", five times Left, Backspace drops the X; Up recalls the line.
        self.assertEqual(client.run("ecXho hi" + LEFT * 5 + "\x7f"), "hi\r\n")
        self.assertEqual(client.run(UP), "hi\r\n")
        self.assertIn("could not find command `nosuch`", client.run("nosuch"))
        self.assertEqual(self.shells(), 2)
        client.close()
        self.assertEqual(wait_until(self.shells, 1), 1)
        # "exit" ends the shell and the device closes the connection.
        leaving = Client()
        leaving.send("exit\r")
        self.assertTrue(leaving.closed_by_device())
        leaving.close()
        self.assertEqual(wait_until(self.shells, 1), 1)

    def test_eight_clients_each_with_its_own_shell(self):
        clients = [Client() for _ in range(8)]
        for i, client in enumerate(clients):
            client.send(f"echo client {i}\r")
        for i, client in enumerate(clients):
            output = client.read_until(PROMPT)
            self.assertIn(f"\r\nclient {i}\r\n", output)
            self.assertEqual(output.count("client "), 2)  # the typed line and the answer
        self.assertEqual(self.shells(), 9)
        for client in clients:
            client.close()

    def test_a_flooding_client_holds_up_no_one_else(self):
        other = self.observer
        baseline = free_heap(other)
        flooder = Client()
        flooder.sock.setblocking(False)
        block = b"x" * 65536
        total, sent, lowest, rounds = 10 * 1024 * 1024, 0, baseline, 0
        stalled_since = None
        # The flooder never reads: once the buffers on the way are full it can send no more, while
        # the other client still gets its answers.
        while sent < total:
            try:
                sent += flooder.sock.send(block[: total - sent])
                stalled_since = None
                continue
            except BlockingIOError:
                stalled_since = stalled_since or time.monotonic()
            self.assertEqual(other.run(f"echo round {rounds}"), f"round {rounds}\r\n")
            rounds += 1
            lowest = min(lowest, free_heap(other))
            if time.monotonic() - stalled_since > 3:
                break
        print(f"flooder sent {sent} bytes before it was held; heap {baseline} -> lowest {lowest}",
              file=sys.stderr)
        self.assertLess(sent, total)
        # One connection's buffers, shell and stack at full load, plus what services still set up
        # in the first seconds after boot: far from the megabytes sent.
        self.assertLess(baseline - lowest, 128 * 1024)
        flooder.close(reset=True)
        self.assertEqual(wait_until(self.shells, 1), 1)

    def test_disconnect_mid_command_leaves_no_thread(self):
        observer = self.observer
        before = sorted(thread_names(observer))
        for command, started, reset in (("log", "Press CTRL+C to stop...", False),
                                        ("top 100", "AppID", True)):
            client = Client()
            client.send(command + "\r")
            client.read_until(started)
            during = thread_names(observer)
            self.assertIn(command.split()[0], during)
            self.assertEqual(during.count("CliShell"), before.count("CliShell") + 1)
            client.close(reset=reset)
            self.assertEqual(wait_until(lambda: sorted(thread_names(observer)), before), before)

    def test_heap_back_at_baseline_after_100_sessions(self):
        # The figures come from a shell that only ever runs "free": its connection's buffers keep
        # their size, where the observer's grow with the longest output they held at once ("top").
        reader = Client()
        # Lazily made buffers exist before the baseline: what a first command needs, and what
        # grows once on a busy machine, when a shell still ends while the next one starts.
        for i in range(10):
            warm = Client()
            warm.run("uptime")
            warm.close(reset=i % 2 == 1)
        wait_until(self.shells, 2)
        # Other threads hold short-lived blocks now and then: the settled figure is the highest.
        baseline = max(free_heap(reader) for _ in range(5))
        for i in range(100):
            client = Client()
            self.assertEqual(client.run(f"echo {i}"), f"{i}\r\n")
            client.close(reset=i % 2 == 1)
        readings = []

        def back_at_baseline():
            readings.append(free_heap(reader))
            return readings[-1] >= baseline - HEAP_SLACK

        back = wait_until(back_at_baseline, True)
        print(f"heap after 100 sessions: {baseline} -> {readings[-1]}", file=sys.stderr)
        self.assertTrue(back, f"free heap {baseline} before, {readings[-5:]} after")
        reader.close()
        self.assertEqual(wait_until(self.shells, 1), 1)

if __name__ == "__main__":
    PROGRAM = sys.argv.pop(1)
    unittest.main()
