"""The web server of tuvobox-sim from outside, as its users reach it: curl for HTTP and
python3-websockets for WebSockets, on both interfaces. The computer on the USB cable has a pool
address of the device's DHCP server and may always use the API; a client on the Wi-Fi network
may as the access mode says. Replies are compared byte for byte (curl -i prints them as they
came). Three boots of one device: the access settings as they survive a reboot, or not."""

import os
import re
import subprocess
import sys
import unittest

from device import Device

PROGRAM = None
PORT_OFFSET = 3000 + os.getpid() % 20000  # ports of its own: tests run side by side
WEB_PORT = 8080 + PORT_OFFSET
SHELL_PORT = 2323 + PORT_OFFSET
USB_HOST = "127.0.0.2"
WIFI_HOST = "127.0.0.1"
# The interpreter of the Debian packages, where python3-websockets is installed.
WS_PYTHON = "/usr/bin/python3"
WWW = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "assets", "www")

CORS = ("Access-Control-Allow-Origin: *\r\n"
        "Access-Control-Allow-Methods: GET, POST, PUT, DELETE\r\n"
        "Access-Control-Allow-Headers: *\r\n")


def json_reply(status, body, close=False):
    return (f"HTTP/1.1 {status}\r\n{CORS}Content-Type: application/json\r\n"
            f"Content-Length: {len(body)}\r\n" + ("Connection: close\r\n" if close else "") +
            "\r\n" + body)


VERSION = json_reply("200 OK", '{"api_semver":"0.3.0"}\n')
OK = json_reply("200 OK", '{"result":"OK"}\n')
BAD_REQUEST = json_reply("400 Bad Request", '{"error":"Bad Request"}\n')
FORBIDDEN = json_reply("403 Forbidden", '{"error":"Forbidden"}\n', close=True)
REFUSED_VERSION = json_reply("405 Method Not Allowed",
                             '{"error":"Incompatible API version"}\n', close=True)
BAD_VERSION = json_reply("400 Bad Request", '{"error":"Bad Request"}\n', close=True)
NOT_FOUND = f"HTTP/1.1 404 Not Found\r\n{CORS}Content-Length: 10\r\n\r\nNot found\n"
BAD_PATH = f"HTTP/1.1 400 Bad Request\r\n{CORS}Content-Length: 12\r\n\r\nBad Request\n"
PREFLIGHT = f"HTTP/1.1 200 OK\r\n{CORS}Content-Length: 0\r\n\r\n"
HEAD_TOO_LARGE = ("HTTP/1.1 431 Request Header Fields Too Large\r\nConnection: close\r\n"
                  "Content-Length: 32\r\n\r\nRequest Header Fields Too Large\n")


def access(mode, key_valid):
    return json_reply("200 OK", f'{{"mode":"{mode}","key_valid":{"true" if key_valid else "false"}}}\n')


def curl(host, path, method="GET", headers=()):
    """The whole reply, head and body, as received; the path is sent as it is."""
    args = ["curl", "-si", "--path-as-is", "--max-time", "10", "-X", method]
    for header in headers:
        args += ["-H", header]
    result = subprocess.run(args + [f"http://{host}:{WEB_PORT}{path}"], capture_output=True,
                            timeout=30)
    return result.stdout.decode("latin-1")


def shell(command):
    """Runs one command on the device's command line from the computer on the USB cable."""
    subprocess.run(["curl", "-sS", "--max-time", "3", f"telnet://{USB_HOST}:{SHELL_PORT}"],
                   input=f"{command}\r\n".encode(), capture_output=True, timeout=30)


WS_CLIENT = r"""
import asyncio, sys, websockets
async def main(url):
    try:
        async with websockets.connect(url) as ws:
            await ws.send("hello")
            print(await ws.recv())
            print(await ws.recv())
    except websockets.exceptions.InvalidStatusCode as e:
        print("status", e.status_code)
asyncio.run(main(sys.argv[1]))
"""


def websocket(host, path):
    """Opens a WebSocket, sends "hello" and returns the first two messages, or the status of a
    refused upgrade."""
    result = subprocess.run([WS_PYTHON, "-c", WS_CLIENT, f"ws://{host}:{WEB_PORT}{path}"],
                            capture_output=True, timeout=30, text=True)
    return result.stdout.split("\n")[:-1] or [result.stderr]


def etag_of(reply):
    return re.search(r"\r\nEtag: ([^\r]+)\r\n", reply).group(1)


class WebServerTest(unittest.TestCase):
    def test_routes_access_and_static_files_on_both_interfaces_across_reboots(self):
        with Device(PROGRAM) as device:
            device.join_wifi_at_start()
            self.boot(device, "--debug")
            self.first_boot_disabled(device)
            self.reboot(device)
            self.second_boot_keys(device)
            self.reboot(device)
            self.third_boot_key_kept(device)
            self.assertEqual(device.stop(), 0)
        # The key never shows in the log, not even in the Debug lines of the queries.
        self.assertIn("Query mode=key&key=***", device.output)
        self.assertIn("Query x-api-token=***", device.output)
        for key in ("desk42", "s3cr"):
            self.assertNotIn(key, device.output)

    def boot(self, device, *options):
        """Starts the device, or waits for the start under way, until both interfaces serve."""
        self.booted_at = len(device.output)
        if options:
            device.start("--port-offset", str(PORT_OFFSET), *options)
        for line in (r"Wi-Fi \(WL\) up: web", r"USB network \(EX\) up: web",
                     r"\[WebSrv\] \x1b\[0mListening on port 80"):
            device.wait_for(line, since=self.booted_at, timeout=60)

    def reboot(self, device):
        """A reboot from the command line: the firmware starts again on the same card."""
        device.wait_for(r"\[CliSocketServer\] \x1b\[0mStarted", since=self.booted_at)
        since = len(device.output)
        shell("power reboot sw")
        device.wait_for(r"Boot mode 0", since=since, timeout=60)
        self.boot(device)

    def assert_replies(self, cases):
        for host, method, path, headers, expected in cases:
            with self.subTest(host=host, method=method, path=path[:60], headers=headers[:1]):
                self.assertEqual(curl(host, path, method, headers), expected)

    def first_boot_disabled(self, device):
        self.assert_replies([
            # The API's own routes, to the computer on the USB cable.
            (USB_HOST, "GET", "/api/version", (), VERSION),
            (USB_HOST, "GET", "/api/access", (), access("disabled", False)),
            (USB_HOST, "OPTIONS", "/api/display/draw", (), PREFLIGHT),
            (USB_HOST, "POST", "/api/nothing", (), BAD_REQUEST),
            (USB_HOST, "GET", "/api/nothing", (), NOT_FOUND),
            (USB_HOST, "GET", "/nothing.html", (), NOT_FOUND),
            (USB_HOST, "GET", "/api/version/more", (), NOT_FOUND),
            (USB_HOST, "DELETE", "/api/access", (), BAD_REQUEST),
            (USB_HOST, "GET", "/ws_test", (), NOT_FOUND),
            # The client's API version.
            (USB_HOST, "GET", "/api/access", ("X-API-Sem-Ver: 0.9.1",), access("disabled", False)),
            (USB_HOST, "GET", "/api/access", ("X-API-Sem-Ver: 1.0.0",), REFUSED_VERSION),
            (USB_HOST, "GET", "/api/access", ("X-API-Sem-Ver: x.1.0",), BAD_VERSION),
            (USB_HOST, "GET", "/api/access", ("X-API-Sem-Ver: 300.0.0",), BAD_VERSION),
            (USB_HOST, "GET", "/api/version", ("X-API-Sem-Ver: 9.9.9",), VERSION),
            (USB_HOST, "GET", "/api/access?x-api-sem-ver=1.2.3", ("Sec-WebSocket-Key: a",),
             REFUSED_VERSION),
            # Bad input: unknown methods, a head larger than the server takes.
            (USB_HOST, "BREW", "/api/version", (), BAD_REQUEST),
            (USB_HOST, "BREW", "/index.html", (), BAD_REQUEST),
            (USB_HOST, "GET", "/api/version", ("X-Big: " + "a" * 9000,), HEAD_TOO_LARGE),
            # Disabled: the Wi-Fi network gets no API at all, not even the preflight.
            (WIFI_HOST, "GET", "/api/version", (), FORBIDDEN),
            (WIFI_HOST, "OPTIONS", "/api/version", (), FORBIDDEN),
            (WIFI_HOST, "GET", "/api/nothing", (), FORBIDDEN),
            (WIFI_HOST, "POST", "/api/access?mode=enabled", (), FORBIDDEN),
            (WIFI_HOST, "GET", "/api/version", ("X-API-Token: abcd",), FORBIDDEN),
        ])
        self.static_files()
        # The WebSocket test echoes on either interface, then ticks from the timer.
        for host in (USB_HOST, WIFI_HOST):
            self.assertEqual(websocket(host, "/ws_test"), ["hello", "Tick"])
        device.wait_for(r"\[WsTest\] \x1b\[0mMsg flags: 81 len: 5")

        # Open without a key: the Wi-Fi network gets the API until the next start.
        self.assertEqual(curl(USB_HOST, "/api/access?mode=enabled", "POST"), OK)
        self.assertEqual(curl(WIFI_HOST, "/api/version"), VERSION)
        self.assertEqual(curl(WIFI_HOST, "/api/access"), access("enabled", False))

    def static_files(self):
        """The web page from the factory image, whole, in part and from the cache; nothing
        outside its folder, however the path is spelt."""
        with open(os.path.join(WWW, "index.html"), "rb") as f:
            page = f.read().decode("latin-1")
        whole = curl(WIFI_HOST, "/")
        etag = etag_of(whole)
        head = ("Content-Type: text/html; charset=utf-8\r\n"
                f"Etag: {etag}\r\nAccept-Ranges: bytes\r\n")
        self.assertEqual(whole, f"HTTP/1.1 200 OK\r\n{head}{CORS}"
                                f"Content-Length: {len(page)}\r\n\r\n{page}")
        self.assertEqual(curl(USB_HOST, "/index.html"), whole)
        self.assertEqual(curl(WIFI_HOST, "/index.html", headers=("Range: bytes=2-10",)),
                         f"HTTP/1.1 206 Partial Content\r\n{head}"
                         f"Content-Range: bytes 2-10/{len(page)}\r\n{CORS}"
                         f"Content-Length: 9\r\n\r\n{page[2:11]}")
        self.assertEqual(curl(WIFI_HOST, "/index.html", headers=(f"If-None-Match: {etag}",)),
                         f"HTTP/1.1 304 Not Modified\r\nEtag: {etag}\r\n{CORS}\r\n")
        script = curl(WIFI_HOST, "/app.js")
        self.assertIn("Content-Type: text/javascript", script)
        self.assertTrue(script.endswith("refresh();\n"))
        # The web server's data folder ("/data/access.json") and assets folder are neighbours
        # of the page's folder; the card's own files are further out.
        for path in ("/../www/index.html", "/%2e%2e/www/index.html", "/..%2fwww/index.html",
                     "/..%5cwww%5cindex.html", "/..\\www\\index.html", "/a/../../www/index.html",
                     "/.%2e/www/index.html", "/%2E%2E/%2E%2E/%2E%2E/apps_data/web_server/access.json",
                     "/../../../../card.txt", "/index.html%00.png"):
            with self.subTest(path=path):
                self.assertEqual(curl(WIFI_HOST, path), BAD_PATH)
        # Decoded once: what is left is a name inside the folder.
        for path in ("/%252e%252e/www/index.html", "//apps_data/web_server/access.json"):
            with self.subTest(path=path):
                self.assertEqual(curl(WIFI_HOST, path), NOT_FOUND)

    def second_boot_keys(self, device):
        self.assert_replies([
            # Open without a key did not outlast the start.
            (WIFI_HOST, "GET", "/api/version", (), FORBIDDEN),
            (USB_HOST, "GET", "/api/access", (), access("disabled", False)),
            # A key of 10 characters does not fit and counts as absent.
            (USB_HOST, "POST", "/api/access?mode=key&key=abcdefghij", (), BAD_REQUEST),
            (USB_HOST, "POST", "/api/access?mode=key&key=abc", (), BAD_REQUEST),
            (USB_HOST, "POST", "/api/access?mode=key", (), BAD_REQUEST),
            (USB_HOST, "POST", "/api/access?mode=open", (), BAD_REQUEST),
            (USB_HOST, "POST", "/api/access", (), BAD_REQUEST),
            # A key of 4 characters works, but is not reported as valid.
            (USB_HOST, "POST", "/api/access?mode=key&key=s3cr", (), OK),
            (USB_HOST, "GET", "/api/access", (), access("key", False)),
            (WIFI_HOST, "GET", "/api/version", ("X-API-Token: s3cr",), VERSION),
            (WIFI_HOST, "GET", "/api/version", ("X-API-Token: s3crx",), FORBIDDEN),
            (WIFI_HOST, "GET", "/api/version", ("X-API-Token: S3CR",), FORBIDDEN),
            (WIFI_HOST, "GET", "/api/version", ("X-API-Token: " + "s3cr" * 1000,), FORBIDDEN),
            (WIFI_HOST, "OPTIONS", "/api/version", (), FORBIDDEN),
            (WIFI_HOST, "OPTIONS", "/api/version", ("X-API-Token: s3cr",), PREFLIGHT),
            # A WebSocket upgrade brings its token in the query; the header does not count.
            (WIFI_HOST, "GET", "/api/version", ("Sec-WebSocket-Key: a", "X-API-Token: s3cr"),
             FORBIDDEN),
            (WIFI_HOST, "GET", "/api/version?x-api-token=s3cr", ("Sec-WebSocket-Key: a",),
             VERSION),
            (WIFI_HOST, "GET", "/api/version?x-api-token=s3cr0123456", ("Sec-WebSocket-Key: a",),
             FORBIDDEN),
            # The key that stays: 6 characters, valid.
            (WIFI_HOST, "POST", "/api/access?mode=key&key=desk42", ("X-API-Token: s3cr",), OK),
            (WIFI_HOST, "GET", "/api/version", ("X-API-Token: s3cr",), FORBIDDEN),
        ])
        self.assertEqual(websocket(WIFI_HOST, "/api/version"), ["status 403"])

    def third_boot_key_kept(self, device):
        self.assert_replies([
            (USB_HOST, "GET", "/api/access", (), access("key", True)),
            (WIFI_HOST, "GET", "/api/version", (), FORBIDDEN),
            (WIFI_HOST, "GET", "/api/version", ("X-API-Token: desk42",), VERSION),
            (WIFI_HOST, "POST", "/api/access?mode=disabled", ("X-API-Token: desk42",), OK),
            (WIFI_HOST, "GET", "/api/version", ("X-API-Token: desk42",), FORBIDDEN),
            (USB_HOST, "GET", "/api/access", (), access("disabled", True)),
        ])
        # Neither key is kept in clear text.
        with open(os.path.join(device.state_dir, "card", "ext", "apps_data", "web_server",
                               "access.json")) as f:
            stored = f.read()
        self.assertNotIn("desk42", stored)
        self.assertNotIn("s3cr", stored)


if __name__ == "__main__":
    PROGRAM = sys.argv.pop(1)
    unittest.main()
