#!/usr/bin/env python3
"""The Wine kit's reading of a window's picture (xwd's format, through ImageMagick), in the pixel
sizes X gives: 32 bits a pixel, and 24 packed, with padded lines; and its finding of what a case
left running under its sandbox. Needs no X server and no Wine."""

import os
import subprocess
import struct
import tempfile
import time
import unittest

import winekit


class Picture(winekit.Desktop):
    """A desktop whose windows all show one picture."""

    def __init__(self, data):  # no X server: only the picture
        self.data = data

    def picture(self, window):
        return self.data


def xwd(bits_per_pixel, pixels, width=3, height=2, bytes_per_line=12):
    """An xwd dump of a TrueColor picture, little-endian pixels, no colour map."""
    header = [100, 7, 2, 24, width, height, 0, 0, 32, 0, 32, bits_per_pixel, bytes_per_line, 4,
              0xFF0000, 0x00FF00, 0x0000FF, 8, 0, 0, width, height, 0, 0, 0]
    return struct.pack(">25I", *header) + bytes(pixels)


class PictureTest(unittest.TestCase):
    def test_a_colour_is_found_in_either_pixel_size(self):
        def green(r, g, b):
            return (r, g, b) == (0x10, 0xFF, 0x20)

        for bits, pixel in ((32, [0x20, 0xFF, 0x10, 0]), (24, [0x20, 0xFF, 0x10])):
            with self.subTest(bits=bits):
                lines = bytearray(24)
                lines[12:12 + len(pixel)] = pixel  # the second line's first pixel
                self.assertTrue(Picture(xwd(bits, lines)).shows_colour(0, green))
                self.assertFalse(Picture(xwd(bits, bytearray(24))).shows_colour(0, green))

    def test_the_padding_of_a_line_is_no_pixel(self):
        lines = bytearray(24)
        lines[9:12] = [0x20, 0xFF, 0x10]  # past the third pixel of the first line
        self.assertFalse(Picture(xwd(24, lines)).shows_colour(
            0, lambda r, g, b: (r, g, b) == (0x10, 0xFF, 0x20)))

    def test_a_picture_that_cannot_be_read_is_an_error(self):
        with self.assertRaises(winekit.WineError):
            Picture(b"not a picture" * 10).shows_colour(0, lambda r, g, b: True)



class LeftProcessesTest(unittest.TestCase):
    def test_a_process_of_a_prefix_under_the_sandbox_is_found_and_ended(self):
        """A case that fails with a process of its own prefix still running, a wineserver of a
        prefix it made (here a sleep that stands for one), leaves nothing once its runner has
        ended what it left; a process of a prefix elsewhere is not touched."""
        with tempfile.TemporaryDirectory() as root, tempfile.TemporaryDirectory() as other:
            mine = subprocess.Popen(["sleep", "600"],
                                    env=dict(os.environ, WINEPREFIX=os.path.join(root, "new")))
            theirs = subprocess.Popen(["sleep", "600"], env=dict(os.environ, WINEPREFIX=other))
            try:
                found = winekit.processes_under(root)
                self.assertEqual([pid for pid, _ in found], [mine.pid])
                ended = winekit.end_processes_under(root)
                self.assertEqual([pid for pid, _ in ended], [mine.pid])
                self.assertEqual(mine.wait(timeout=5), -9)
                time.sleep(0.1)
                self.assertEqual(winekit.processes_under(root), [])
                self.assertIsNone(theirs.poll())
            finally:
                for process in (mine, theirs):
                    process.kill()
                    process.wait()

    def test_every_process_under_the_root_is_found_and_a_sibling_is_not(self):
        """Two processes of prefixes under a sandbox's root are both found; one of a sibling
        whose name starts with the root's (case-10 beside case-1) is not under it."""
        with tempfile.TemporaryDirectory() as parent:
            root = os.path.join(parent, "case-1")
            sibling = os.path.join(parent, "case-10")
            started = [subprocess.Popen(["sleep", "600"], env=dict(os.environ, WINEPREFIX=prefix))
                       for prefix in (os.path.join(root, "a"), os.path.join(root, "b", "c"),
                                      sibling)]
            try:
                found = sorted(pid for pid, _ in winekit.processes_under(root))
                self.assertEqual(found, sorted(process.pid for process in started[:2]))
                self.assertEqual([pid for pid, _ in winekit.processes_under(sibling)],
                                 [started[2].pid])
            finally:
                for process in started:
                    process.kill()
                    process.wait()


if __name__ == "__main__":
    unittest.main()
