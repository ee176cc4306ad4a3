"""The board view in a real browser: headless Chromium, driven over its DevTools protocol, loads
the page from tuvobox-sim, shows both panels at their true aspect and as published, a held click
on a button reaches the firmware's input service (and is let go when the page goes away), a
charger chosen on the page reaches the power service, and the panels and status lights follow
what the firmware does when the page changes the ambient light. Skipped (exit 77) when Chromium is not
installed."""

import base64
import itertools
import json
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse
import urllib.request

from device import Device

PROGRAM = None
SKIPPED = 77
CHROMIUM_NAMES = ("chromium", "chromium-browser")


# Compares the page's canvases with the images the device serves now; `current` is false when
# the page has not drawn those images yet.
COMPARE_PANELS = """(async () => {
    const get = async (name) => {
        const reply = await fetch('/api/panels/' + name);
        return [Number(reply.headers.get('X-Sequence')),
                new Uint8Array(await reply.arrayBuffer())];
    };
    const [frontSequence, front] = await get('front');
    const [backSequence, back] = await get('back');
    const current = frontSequence === window.boardView.front &&
                    backSequence === window.boardView.back;
    const f = document.querySelector('#front').getContext('2d').getImageData(0, 0, 864, 192).data;
    const b = document.querySelector('#back').getContext('2d').getImageData(0, 0, 160, 80).data;
    let wrong = 0;
    for (let i = 0; i < 72 * 16; i++) {
        const x = (i % 72) * 12 + 6, y = Math.floor(i / 72) * 12 + 6;
        if (!(front[i * 3] | front[i * 3 + 1] | front[i * 3 + 2])) continue;
        for (let c = 0; c < 3; c++)
            if (Math.abs(f[(y * 864 + x) * 4 + c] - front[i * 3 + c]) > 2) wrong++;
    }
    for (let i = 0; i < 160 * 80; i++)
        if (b[i * 4] !== back[i]) wrong++;
    return { current, wrong };
})()"""


def input_line(key, kind):
    return rf"\[D\]\[Input\] \x1b\[0m{key} {kind}, press \d+"


class Browser:
    """Headless Chromium on a private profile, reachable only on loopback; it reaches no host
    but those of `hosts`."""

    def __init__(self, program, hosts=("127.0.0.1",)):
        self._profile = tempfile.TemporaryDirectory(prefix="tuvobox-chromium-")
        args = [program, "--headless=new", "--disable-gpu", "--no-first-run",
                "--no-default-browser-check", "--window-size=1280,900",
                "--disable-background-networking",
                "--disable-component-update", "--disable-sync", "--disable-extensions",
                # Every name fails to resolve: the browser reaches nothing but the device.
                "--host-resolver-rules=MAP * ~NOTFOUND" +
                "".join(", EXCLUDE " + host for host in hosts),
                "--user-data-dir=" + self._profile.name, "--remote-debugging-port=0",
                "about:blank"]
        if os.geteuid() == 0:
            args.insert(1, "--no-sandbox")  # Chromium refuses to run as root otherwise
        self.process = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                        text=True)
        self.endpoint = None
        for line in self.process.stderr:
            match = re.search(r"DevTools listening on ws://([^/]+)/", line)
            if match:
                self.endpoint = match.group(1)
                break
        if not self.endpoint:
            self.close()
            raise AssertionError("Chromium did not open its DevTools port")

    def page_socket(self):
        with urllib.request.urlopen(f"http://{self.endpoint}/json/list", timeout=10) as reply:
            targets = json.load(reply)
        return next(t["webSocketDebuggerUrl"] for t in targets if t["type"] == "page")

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process.stderr.close()
        # Chromium's helper processes outlive the browser by a moment and may still write into
        # the profile: try again until they are gone.
        for _ in range(50):
            try:
                shutil.rmtree(self._profile.name)
                break
            except FileNotFoundError:
                break
            except OSError:
                time.sleep(0.1)
        self._profile.cleanup()


class DevTools:
    """One DevTools session on a page over its WebSocket (text frames only, which is all the
    protocol uses): commands and JavaScript, each with a time limit."""

    def __init__(self, url):
        parts = urllib.parse.urlsplit(url)
        self._socket = socket.create_connection((parts.hostname, parts.port), timeout=20)
        key = base64.b64encode(os.urandom(16)).decode()
        self._socket.sendall((f"GET {parts.path} HTTP/1.1\r\nHost: {parts.netloc}\r\n"
                              "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                              f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n")
                             .encode())
        head = b""
        while b"\r\n\r\n" not in head:
            head += self._read(1)
        if b" 101 " not in head.split(b"\r\n")[0]:
            raise AssertionError(f"DevTools refused the WebSocket: {head!r}")
        self._ids = itertools.count(1)

    def close(self):
        self._socket.close()

    def _read(self, size):
        data = b""
        while len(data) < size:
            chunk = self._socket.recv(size - len(data))
            if not chunk:
                raise AssertionError("DevTools closed the connection")
            data += chunk
        return data

    def _send_text(self, text):
        payload = text.encode()
        header = bytes([0x81])
        if len(payload) < 126:
            header += bytes([0x80 | len(payload)])
        elif len(payload) < 65536:
            header += bytes([0x80 | 126]) + struct.pack(">H", len(payload))
        else:
            header += bytes([0x80 | 127]) + struct.pack(">Q", len(payload))
        mask = os.urandom(4)
        self._socket.sendall(header + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))

    def _receive_text(self):
        message = b""
        while True:
            first, second = self._read(2)
            length = second & 0x7F
            if length == 126:
                length = struct.unpack(">H", self._read(2))[0]
            elif length == 127:
                length = struct.unpack(">Q", self._read(8))[0]
            payload = self._read(length)
            if first & 0x0F == 0x8:
                raise AssertionError("DevTools closed the session")
            message += payload
            if first & 0x80:
                return message.decode()

    def command(self, method, **params):
        message_id = next(self._ids)
        self._send_text(json.dumps({"id": message_id, "method": method, "params": params}))
        while True:
            reply = json.loads(self._receive_text())
            if reply.get("id") == message_id:
                if "error" in reply:
                    raise AssertionError(f"{method}: {reply['error']}")
                return reply["result"]

    def evaluate(self, expression):
        result = self.command("Runtime.evaluate", expression=expression, returnByValue=True,
                              awaitPromise=True)
        if "exceptionDetails" in result:
            raise AssertionError(f"{expression}: {result['exceptionDetails']}")
        return result["result"].get("value")

    def wait_until(self, expression, timeout=20.0):
        deadline = time.monotonic() + timeout
        while not self.evaluate(expression):
            if time.monotonic() > deadline:
                raise AssertionError(f"timed out waiting for {expression}")
            time.sleep(0.05)

    def mouse(self, kind, x, y):
        self.command("Input.dispatchMouseEvent", type=kind, x=x, y=y, button="left",
                     clickCount=1)


class BoardViewBrowserTest(unittest.TestCase):
    def test_page_shows_the_panels_and_a_held_button_reaches_the_firmware(self):
        with Device(PROGRAM) as device:
            device.start("--debug", "--board-view-port", "0")
            url = device.wait_for(r"board view at (http://127\.0\.0\.1:\d+/)").group(1)
            browser = Browser(CHROMIUM)
            try:
                page = DevTools(browser.page_socket())
                try:
                    self.drive(device, page, url)
                finally:
                    page.close()
            finally:
                browser.close()
            self.assertEqual(device.stop(), 0)

    def drive(self, device, page, url):
        page.command("Page.navigate", url=url)
        page.wait_until("window.boardView && window.boardView.connected")
        page.wait_until("window.boardView.front >= 0 && window.boardView.back >= 0")

        # Both panels at their true aspect: 72 x 16 and 160 x 80.
        aspects = page.evaluate("""['#front', '#back'].map((id) => {
            const box = document.querySelector(id).getBoundingClientRect();
            return box.width / box.height; })""")
        self.assertAlmostEqual(aspects[0], 72 / 16, places=2)
        self.assertAlmostEqual(aspects[1], 160 / 80, places=2)

        self.assert_page_shows_the_served_panels(page)

        # Held on the Ok button past the long press, then let go: the firmware's input
        # service logs each event (at Debug).
        box = self.centre_of(page, '[data-button="ok"]')
        page.mouse("mouseMoved", *box)
        page.mouse("mousePressed", *box)
        device.wait_for(input_line("InputKeyOk", "InputTypePress"))
        device.wait_for(input_line("InputKeyOk", "InputTypeLong"))
        self.assertNotRegex(device.output, input_line("InputKeyOk", "InputTypeRelease"))
        page.mouse("mouseReleased", *box)
        device.wait_for(input_line("InputKeyOk", "InputTypeRelease"))

        # A turn of the encoder by the page's own button.
        page.evaluate("document.querySelector('[data-steps=\"1\"]').click()")
        device.wait_for(input_line("InputKeyUp", "InputTypeShort"))

        # A charger chosen on the page: the firmware's power service makes a PD contract.
        page.evaluate("""(() => {
            const select = document.querySelector('#usb-power');
            select.value = '9v';
            select.dispatchEvent(new Event('change')); })()""")
        device.wait_for(r"\[Power\] \x1b\[0mUSB PD Mode: 9\.000V")

        # Brighter light by the page's slider: the firmware follows with the back display's
        # contrast and the status lights' brightness, and the page shows both.
        before = page.evaluate("[window.boardView.front, window.boardView.back]")
        page.evaluate("""(() => {
            const slider = document.querySelector('#light');
            slider.value = 800;  // 10^(0.8 * 5) = 10000 lx
            slider.dispatchEvent(new Event('input'));
            slider.dispatchEvent(new Event('change')); })()""")
        page.wait_until(f"window.boardView.front > {before[0]} || "
                        f"window.boardView.back > {before[1]}")
        page.wait_until("""(async () => {
            const state = await (await fetch('/api/state')).json();
            const lamp = document.querySelector('#lamp').style.getPropertyValue('--level');
            return state.controls.ambient_lux === 10000 &&
                   state.status_lights.brightness > 0.5 &&
                   lamp === String(state.status_lights.brightness); })()""")
        self.assert_page_shows_the_served_panels(page)

        # A button held while the page goes away is let go, not left stuck down.
        box = self.centre_of(page, '[data-button="start"]')
        page.mouse("mouseMoved", *box)
        page.mouse("mousePressed", *box)
        device.wait_for(input_line("InputKeyStart", "InputTypePress"))
        page.command("Page.navigate", url="about:blank")
        device.wait_for(input_line("InputKeyStart", "InputTypeRelease"))

    @staticmethod
    def centre_of(page, selector):
        return page.evaluate(f"""(() => {{
            const element = document.querySelector('{selector}');
            element.scrollIntoView({{ block: 'center' }});
            const r = element.getBoundingClientRect();
            return [r.x + r.width / 2, r.y + r.height / 2]; }})()""")

    def assert_page_shows_the_served_panels(self, page):
        """What the page drew is what the device published: every LED centre on the front
        canvas and every pixel of the back one against the served images (compared again when
        the device published a newer image meanwhile)."""
        for _ in range(50):
            compared = page.evaluate(COMPARE_PANELS)
            if compared["current"]:
                break
            time.sleep(0.1)
        self.assertTrue(compared["current"])
        self.assertEqual(compared["wrong"], 0)


if __name__ == "__main__":
    PROGRAM = sys.argv.pop(1)
    CHROMIUM = next(filter(None, map(shutil.which, CHROMIUM_NAMES)), None)
    if CHROMIUM is None:
        print("board view browser test skipped: Chromium is not installed "
              "(Debian package 'chromium')")
        sys.exit(SKIPPED)
    unittest.main()
