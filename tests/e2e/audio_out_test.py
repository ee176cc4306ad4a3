"""The simulated device records what its speaker plays as a WAV file on request."""

import os
import struct
import subprocess
import sys
import tempfile
import unittest

from device import Device

PROGRAM = None


class AudioOutTest(unittest.TestCase):
    def test_wav_file_at_the_board_frame_rate(self):
        with Device(PROGRAM, virtual_time=True) as device:
            wav = os.path.join(device.state_dir, "speaker.wav")
            device.start("--audio-out", wav)
            device.wait_for(r"Startup complete")
            self.assertEqual(device.stop(), 0)
            with open(wav, "rb") as f:
                data = f.read()
        # A complete file: nothing plays at start-up, so it holds no samples yet.
        riff, size, wave, fmt, fmt_size, pcm, channels, rate, byte_rate, block, bits, tag, \
            data_size = struct.unpack("<4sI4s4sIHHIIHH4sI", data[:44])
        self.assertEqual((riff, wave, fmt, tag), (b"RIFF", b"WAVE", b"fmt ", b"data"))
        self.assertEqual((fmt_size, pcm, channels, bits, block), (16, 1, 1, 16, 2))
        self.assertEqual((rate, byte_rate), (44643, 2 * 44643))
        self.assertEqual((size, data_size, len(data)), (36, 0, 44))

    def test_a_wav_file_that_cannot_be_created_stops_the_start(self):
        with tempfile.TemporaryDirectory() as state:
            result = subprocess.run(
                [PROGRAM, "--state", state, "--audio-out", os.path.join(state, "no", "x.wav")],
                capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 1)
        self.assertIn("cannot create", result.stderr)


if __name__ == "__main__":
    PROGRAM = sys.argv.pop(1)
    unittest.main()
