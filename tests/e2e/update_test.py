"""Firmware updates end to end: packages built with mkupdate are installed from the device's
command line ("update install_tar"); the device reboots, the boot-time hand-off starts the
simulated board's update stage, which programs the package's firmware image and installs its
resources, and the next boot prints the new version. Refused packages, hostile ones and a
process killed in the middle of an install leave a device that boots."""

import io
import os
import random
import re
import signal
import subprocess
import sys
import tarfile
import tempfile
import time
import unittest

from device import Device

PROGRAM = None
MKUPDATE = None
PORT_OFFSET = 15000 + os.getpid() % 10000  # ports of its own: tests run side by side
SHELL_PORT = 2323 + PORT_OFFSET
USB_HOST = "127.0.0.2"
STARTED = r"\[Corvan\] \x1b\[0mStartup complete"
SHELL_READY = r"\[CliSocketServer\] \x1b\[0mStarted"
VERSION = r"\tFirmware version:\t(\S+)\r\n"


def version_of(output):
    """The firmware version of each boot in `output`, in order."""
    return re.findall(VERSION, output)


def shell(command):
    """Runs one command on the device's command line over the USB network; its output."""
    result = subprocess.run(
        ["curl", "-sS", "--max-time", "5", f"telnet://{USB_HOST}:{SHELL_PORT}"],
        input=f"{command}\r\n".encode(), capture_output=True, timeout=30)
    return result.stdout.decode("utf-8", "replace")


def mkupdate(output, version, *options):
    result = subprocess.run([MKUPDATE, "--version", version, *options, output],
                            capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    return result.stdout


def ext_path(device, path=""):
    return os.path.join(device.state_dir, "card", "ext", path)


def tree(folder):
    """Every file below `folder` with its content, the volume model's own files left out."""
    found = {}
    for root, dirs, files in os.walk(folder):
        for name in files:
            if "::" in name:
                continue
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, folder)] = f.read()
    return found


class Session:
    """A device with its command line up, and the package files a test hands it."""

    def __init__(self, test, virtual_time=False):
        self.device = Device(PROGRAM, virtual_time=virtual_time)
        self.test = test
        self.tmp = tempfile.TemporaryDirectory(prefix="tuvobox-pkg-")

    def boot(self, shell_ready=True):
        since = len(self.device.output)
        self.device.start("--port-offset", str(PORT_OFFSET))
        self.device.wait_for(STARTED, since=since, timeout=60)
        if shell_ready:
            self.device.wait_for(SHELL_READY, since=since, timeout=60)
        return since

    def put(self, name, data):
        """Places a package on the "/ext" volume, as a file copied onto the card."""
        path = ext_path(self.device, "update/" + name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        return "/ext/update/" + name

    def build(self, name, version, *options):
        out = os.path.join(self.tmp.name, name)
        mkupdate(out, version, *options)
        with open(out, "rb") as f:
            return self.put(name, f.read())

    def close(self):
        self.device.close()
        self.tmp.cleanup()


def resources_folder(root, files):
    for path, data in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(data)
    return root


def raw_tar(entries):
    """A tar archive from (TarInfo, data) pairs, written as hostile packages are."""
    with tempfile.TemporaryFile() as f:
        with tarfile.open(fileobj=f, mode="w", format=tarfile.USTAR_FORMAT) as tar:
            for info, data in entries:
                info.size = len(data) if data is not None else 0
                tar.addfile(info, None if data is None else io.BytesIO(data))
        f.seek(0)
        return f.read()


def entry(name, kind=tarfile.REGTYPE, link=""):
    info = tarfile.TarInfo(name)
    info.type = kind
    info.linkname = link
    return info


class UpdateTest(unittest.TestCase):
    def setUp(self):
        self.session = Session(self)
        self.device = self.session.device

    def tearDown(self):
        self.session.close()

    def test_a_package_installs_its_image_and_resources(self):
        since = self.session.boot()
        old = version_of(self.device.output[since:])[0]
        res = resources_folder(os.path.join(self.session.tmp.name, "res"), {
            "ext/apps_assets/demo/hello.txt": b"hello from the package\n",
            "bkp/notes/readme.txt": b"backup side\n"})
        for name, package_options in (("pkg.tar", []), ("pkg.ths", ["-w", "11", "-l", "4"])):
            with self.subTest(name):
                version = "7.7." + str(len(name))
                path = self.session.build(name, version, "--resources", res, *package_options)
                since = len(self.device.output)
                shell(f"update install_tar {path}")
                self.device.wait_for("Boot mode set to Update. Rebooting...", since=since)
                self.device.wait_for(r"update stage: programming firmware image " + version,
                                     since=since)
                self.device.wait_for(STARTED, since=since, timeout=60)
                self.device.wait_for(SHELL_READY, since=since, timeout=60)
                self.assertEqual(version_of(self.device.output[since:]), [version])
                self.assertNotEqual(version, old)
                self.assertEqual(self.device.read_nvm()[3], 0)
                with open(ext_path(self.device, "apps_assets/demo/hello.txt"), "rb") as f:
                    self.assertEqual(f.read(), b"hello from the package\n")
                with open(os.path.join(self.device.state_dir, "card/bkp/notes/readme.txt"),
                          "rb") as f:
                    self.assertEqual(f.read(), b"backup side\n")
                with open(ext_path(self.device, ".sys_update.txt"), "rb") as f:
                    self.assertEqual(f.read(), b"/ext/update/update/update.json")
        self.assertEqual(self.device.stop(), 0)

    def test_refused_packages_keep_the_old_image_running(self):
        since = self.session.boot()
        old = version_of(self.device.output[since:])[0]
        s = self.session
        cases = [
            (s.build("v2.tar", "2.0.0", "--manifest", "version=2"), "Outdated manifest version"),
            (s.build("tgt.tar", "2.0.0", "--manifest", "target=250"), "Target mismatch"),
            (s.build("crc.tar", "2.0.0", "--manifest", "updater_stage_crc32=1"),
             "Stage integrity error"),
            (s.build("nostage.tar", "2.0.0", "--manifest", 'updater_stage=""'), "Stage missing"),
            (s.build("gone.tar", "2.0.0", "--manifest", 'updater_stage="gone.bin"'),
             "Stage missing"),
            (s.build("json.tar", "2.0.0", "--manifest", "update_name=nonsense"),
             "Manifest invalid"),
        ]
        for path, text in cases:
            with self.subTest(text=text, path=path):
                reply = shell(f"update install_tar {path}")
                self.assertIn(f"Installing update bundle from: {path}", reply)
                self.assertIn("Update failed", reply)
                self.assertIn(f"Failed to load updater configuration: {text}", self.device.output)
        reply = shell("update install /ext/update/none.json")
        self.assertIn("Failed to load updater configuration: Manifest path invalid", reply)
        self.assertIn("Failed to open manifest '/ext/update/none.json'", self.device.output)
        self.assertNotIn("Rebooting", self.device.output)
        self.assertEqual(self.device.stop(), 0)
        since = self.session.boot(shell_ready=False)
        self.assertEqual(version_of(self.device.output[since:]), [old])
        self.assertEqual(self.device.stop(), 0)

    def test_hostile_packages_write_nothing_outside_their_folder(self):
        since = self.session.boot()
        # A new device's services write their default settings while it starts; the card is
        # compared only once the last of them (the Wi-Fi service, with no network set) is done.
        self.device.wait_for(r"\[Loader\] \x1b\[0mAll start hooks returned", since=since)
        self.device.wait_for(r"\[WifiSrv\] \x1b\[0mNo SSID specified", since=since)
        good = os.path.join(self.session.tmp.name, "good.tar")
        mkupdate(good, "3.0.0")
        with open(good, "rb") as f:
            good_bytes = f.read()
        cases = {
            "escape.tar": (raw_tar([(entry("../escaped.txt"), b"x"),
                                    (entry("a/../../escaped2.txt"), b"x"),
                                    (entry("/abs.txt"), b"x")]), "Manifest file not found"),
            "link.tar": (raw_tar([(entry("link", tarfile.SYMTYPE, "/etc/passwd"), None),
                                  (entry("hard", tarfile.LNKTYPE, "../victim.txt"), None)]),
                         "Manifest file not found"),
            "cut.tar": (good_bytes[:512 + 100], "Failed to unpack TAR contents"),
            "window.ths": (b"HSDS\x01\x14\x04" + b"\x00" * 64, "Failed to open TAR file"),
        }
        for name, (data, text) in cases.items():
            self.session.put(name, data)
        self.session.put("victim.txt", b"victim")
        before = tree(os.path.join(self.device.state_dir, "card"))
        for name, (data, text) in cases.items():
            with self.subTest(name):
                reply = shell(f"update install_tar /ext/update/{name}")
                self.assertIn("Update failed", reply)
                self.assertIn(text, self.device.output)
        after = tree(os.path.join(self.device.state_dir, "card"))
        staged = os.path.join("ext", "update", "update") + os.sep
        changed = {p for p in set(before) | set(after)
                   if before.get(p) != after.get(p) and not p.startswith(staged)}
        self.assertEqual(changed, set())
        self.assertIn('not extracting unsupported type "link"', self.device.output)
        for root, dirs, files in os.walk(self.device.state_dir):
            self.assertFalse({"escaped.txt", "escaped2.txt", "abs.txt"} & set(files), root)
        self.assertEqual(self.device.stop(), 0)


class HandOffTest(unittest.TestCase):
    """The hand-off at a boot in update mode, with what an install left on the card."""

    def test_edge_cases_of_the_pointer_manifest_and_stage_boot_normally(self):
        with tempfile.TemporaryDirectory() as tmp:
            package = os.path.join(tmp, "p.tar")
            mkupdate(package, "4.0.0")
            with tarfile.open(package) as tar:
                files = {m.name: tar.extractfile(m).read() for m in tar.getmembers()}
        manifest = files["update.json"]
        padded = manifest.rstrip()[:-1] + b" " * (2048 - len(manifest.rstrip())) + b"}"
        assert len(padded) == 2048
        wrong_crc = manifest.replace(b'"updater_stage_crc32": ', b'"updater_stage_crc32": 1')
        cases = [
            ("pointer of 256 bytes", b"/ext/update/fw/update.json" + b"/" * 230, manifest, False),
            ("manifest of 2048 bytes", b"/ext/update/fw/update.json", padded, False),
            ("stage CRC mismatch", b"/ext/update/fw/update.json", wrong_crc, False),
            ("a good one", b"/ext/update/fw/update.json", manifest, True),
        ]
        for what, pointer, manifest_bytes, installs in cases:
            with self.subTest(what), Device(PROGRAM, virtual_time=True) as device:
                device.start("--no-board-view")
                device.wait_for(STARTED)
                self.assertEqual(device.stop(), 0)
                old = version_of(device.output)[0]
                for name, data in files.items():
                    path = ext_path(device, "update/fw/" + name)
                    os.makedirs(os.path.dirname(path), exist_ok=True)
                    with open(path, "wb") as f:
                        f.write(manifest_bytes if name == "update.json" else data)
                with open(ext_path(device, ".sys_update.txt"), "wb") as f:
                    f.write(pointer)
                device.write_nvm(boot_mode=1)
                since = len(device.output)
                device.start("--no-board-view")
                device.wait_for(STARTED, since=since)
                self.assertEqual(device.stop(), 0)
                self.assertEqual(version_of(device.output[since:]), ["4.0.0" if installs else old])
                self.assertEqual("update stage: started" in device.output, installs)
                self.assertEqual(device.read_nvm()[3], 0)

    def test_a_flash_without_a_sound_image_does_not_boot(self):
        with Device(PROGRAM) as device:
            with open(os.path.join(device.state_dir, "flash.bin"), "wb") as f:
                f.write(b"\xff" * 4096)
            result = subprocess.run([PROGRAM, "--state", device.state_dir, "--no-board-view"],
                                    capture_output=True, text=True, timeout=60)
            self.assertEqual(result.returncode, 1)
            self.assertIn("the internal flash holds no bootable firmware image", result.stderr)


class KillTest(unittest.TestCase):
    """SIGKILL of tuvobox-sim in the middle of an install: the next start boots the old image or
    the new one; killed before the install set the update boot mode, the old one."""

    def run_and_kill(self, wait):
        """Installs a package of 6 MiB of resources, kills the device once `wait(device)` returns
        and boots it again; whether the kill came before the boot mode was set, and whether the
        next boot runs the new image."""
        session = Session(self)
        device = session.device
        try:
            since = session.boot()
            old = version_of(device.output[since:])[0]
            res = resources_folder(os.path.join(session.tmp.name, "res"), {
                f"ext/big/blob{i}.bin": random.randbytes(1 << 20) for i in range(6)})
            path = session.build("big.tar", "5.5.5", "--resources", res)
            since = len(device.output)
            # The command is sent, and the kill comes while the install runs.
            client = subprocess.Popen(
                ["curl", "-sS", "--max-time", "5", f"telnet://{USB_HOST}:{SHELL_PORT}"],
                stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            client.stdin.write(f"update install_tar {path}\r\n".encode())
            client.stdin.close()
            wait(device, since)
            device.process.send_signal(signal.SIGKILL)
            device.process.wait(10)
            client.wait(30)
            before_update_mode = device.read_nvm()[3] == 0 and \
                "update stage: started" not in device.output[since:]
            killed_at = len(device.output)
            since = session.boot(shell_ready=False)
            versions = version_of(device.output[since:])
            self.assertEqual(len(versions), 1, device.output[killed_at:])
            self.assertIn(versions[0], (old, "5.5.5"))
            if before_update_mode:
                self.assertEqual(versions[0], old)
            self.assertEqual(device.stop(), 0)
            return before_update_mode
        finally:
            session.close()

    def test_killed_while_unpacking_boots_the_old_image(self):
        def staged(file, size):
            def wait(device, since):
                staged_file = ext_path(device, "update/update/" + file)
                deadline = time.monotonic() + 60
                while not os.path.exists(staged_file) or os.path.getsize(staged_file) < size:
                    self.assertLess(time.monotonic(), deadline)
                    time.sleep(0.0005)
            return wait
        # The package's entries in order: update.json, stage.bin, firmware.img, resources.tar.
        for file, size in (("update.json", 0), ("resources.tar", 0), ("resources.tar", 3 << 20)):
            with self.subTest(file=file, size=size):
                # The install may still outrun the kill on a busy machine; run_and_kill checks
                # whichever side of the boot mode change it landed on.
                self.run_and_kill(staged(file, size))

    def test_killed_in_the_stage_boots_the_old_or_the_new_image(self):
        def logged(marker, delay):
            def wait(device, since):
                device.wait_for(marker, since=since, timeout=60)
                time.sleep(delay)
            return wait
        for marker, delay in ((r"update stage: started", 0.0),
                              (r"update stage: installing resources", 0.01),
                              (r"update stage: programming firmware image", 0.0)):
            with self.subTest(marker=marker, delay=delay):
                self.run_and_kill(logged(marker, delay))


if __name__ == "__main__":
    MKUPDATE = sys.argv.pop(2)
    PROGRAM = sys.argv.pop(1)
    unittest.main()
