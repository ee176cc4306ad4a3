"""The device's own web page in a real browser: headless Chromium loads it from tuvobox-sim, from
the computer on the USB cable and from the Wi-Fi network, shows the API version it reads from the
device, and its access form changes what GET /api/access reports, keys included. Skipped (exit 77)
when Chromium is not installed."""

import json
import os
import shutil
import subprocess
import sys
import unittest

from board_view_browser_test import CHROMIUM_NAMES, SKIPPED, Browser, DevTools
from device import Device

PROGRAM = None
CHROMIUM = None
PORT_OFFSET = 3500 + os.getpid() % 20000  # ports of its own: tests run side by side
WEB_PORT = 8080 + PORT_OFFSET
USB_HOST = "127.0.0.2"
WIFI_HOST = "127.0.0.1"


def api_access():
    """GET /api/access from the computer on the USB cable, which may always ask."""
    result = subprocess.run(["curl", "-sS", "--max-time", "10",
                             f"http://{USB_HOST}:{WEB_PORT}/api/access"],
                            capture_output=True, timeout=30, check=True)
    return json.loads(result.stdout)


def text_of(element_id):
    """The element's text; undefined while the page is still loading."""
    return f"(document.getElementById('{element_id}') || {{}}).textContent"


def submit_access(page, mode, key=""):
    page.evaluate(f"""(() => {{
        const form = document.getElementById('access-form');
        form.querySelector('input[name="mode"][value="{mode}"]').checked = true;
        form.elements.key.value = '{key}';
        form.querySelector('button[type="submit"]').click(); }})()""")


class WebPageBrowserTest(unittest.TestCase):
    def test_page_reads_the_api_and_its_form_sets_the_access(self):
        with Device(PROGRAM) as device:
            device.join_wifi_at_start()
            device.start("--port-offset", str(PORT_OFFSET))
            device.wait_for(r"Wi-Fi \(WL\) up: web", timeout=60)
            device.wait_for(r"USB network \(EX\) up: web", timeout=60)
            device.wait_for(r"\[WebSrv\] \x1b\[0mListening on port 80", timeout=60)
            browser = Browser(CHROMIUM, hosts=(USB_HOST, WIFI_HOST))
            try:
                page = DevTools(browser.page_socket())
                try:
                    self.drive(page)
                finally:
                    page.close()
            finally:
                browser.close()
            self.assertEqual(device.stop(), 0)

    def drive(self, page):
        # From the computer on the cable: the version comes from the API, the mode is disabled.
        page.command("Page.navigate", url=f"http://{USB_HOST}:{WEB_PORT}/")
        page.wait_until(f"{text_of('api-version')} === '0.3.0'")
        page.wait_until(f"{text_of('access-mode')} === 'USB only'")
        self.assertEqual(page.evaluate(text_of("connection")),
                         f"Connected to {USB_HOST}:{WEB_PORT}")

        submit_access(page, "enabled")
        page.wait_until(f"{text_of('access-result')} === 'Saved.'")
        self.assertEqual(api_access(), {"mode": "enabled", "key_valid": False})
        self.assertEqual(page.evaluate(text_of("access-mode")), "open")

        # Open: the page works from the device's Wi-Fi address too; a key set there is what the
        # page then sends, so it keeps reading the API in key mode.
        page.command("Page.navigate", url=f"http://{WIFI_HOST}:{WEB_PORT}/")
        page.wait_until(f"{text_of('api-version')} === '0.3.0'")
        page.wait_until(f"{text_of('access-mode')} === 'open'")
        submit_access(page, "key", "desk42")
        page.wait_until(f"{text_of('access-mode')} === 'key required'")
        self.assertEqual(page.evaluate(text_of("access-result")), "Saved.")
        self.assertEqual(api_access(), {"mode": "key", "key_valid": True})

        # A key that does not fit is refused by the device, and the page says so.
        submit_access(page, "key", "abc")
        page.wait_until(f"{text_of('access-result')}.startsWith('Not saved: 400')")
        self.assertEqual(api_access(), {"mode": "key", "key_valid": True})


if __name__ == "__main__":
    PROGRAM = sys.argv.pop(1)
    CHROMIUM = next(filter(None, map(shutil.which, CHROMIUM_NAMES)), None)
    if CHROMIUM is None:
        print("web page browser test skipped: Chromium is not installed "
              "(Debian package 'chromium')")
        sys.exit(SKIPPED)
    unittest.main()
