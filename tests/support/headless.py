"""Headless Chromium for the picture's tests, screenshots and benchmark.

Chromium is started through chromedriver with a new empty profile and no
network services; the page's console log is kept, and screenshots are decoded
into rows of RGB pixels without an imaging library.

    python3 headless.py screenshot PAGE OUT.png [WIDTH HEIGHT]
"""

import os
import shutil
import struct
import sys
import tempfile
import zlib

# Exit status that CTest reports as a skipped test.
SKIP = 77

CHROMIUM_NAMES = ("chromium", "chromium-browser")


def find_chromium():
    for name in CHROMIUM_NAMES:
        path = shutil.which(name)
        if path:
            return path
    return None


class Browser:
    """One headless Chromium with a temporary profile; a context manager."""

    def __init__(self, width=1400, height=900):
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service

        chromium = find_chromium()
        driver = shutil.which("chromedriver")
        if chromium is None or driver is None:
            raise RuntimeError("chromium and chromedriver are needed on PATH")
        self.profile = tempfile.mkdtemp(prefix="crosslint-chromium-")
        options = webdriver.ChromeOptions()
        options.binary_location = chromium
        for arg in ("--headless", "--disable-gpu", "--disable-quic",
                    "--no-first-run", "--disable-background-networking",
                    "--disable-component-update", "--disable-sync",
                    "--hide-scrollbars", "--force-device-scale-factor=1",
                    "--user-data-dir=" + self.profile,
                    "--window-size=%d,%d" % (width, height)):
            options.add_argument(arg)
        # Chromium's sandbox cannot start for root.
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        try:
            self.driver = webdriver.Chrome(service=Service(driver),
                                           options=options)
        except Exception:
            shutil.rmtree(self.profile, ignore_errors=True)
            raise
        # The window's outer size includes no frame when headless, but make
        # the page's viewport the asked size whatever the browser does.
        inner = self.driver.execute_script(
            "return [window.innerWidth, window.innerHeight]")
        if inner != [width, height]:
            self.driver.set_window_size(2 * width - inner[0],
                                        2 * height - inner[1])

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        try:
            self.driver.quit()
        finally:
            shutil.rmtree(self.profile, ignore_errors=True)

    def open(self, path):
        self.driver.get("file://" + os.path.abspath(path))

    def console(self):
        """The console entries since the last call."""
        return self.driver.get_log("browser")

    def screenshot(self):
        return decode_png(self.driver.get_screenshot_as_png())

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)


class Image:
    """Decoded pixels: pixel(x, y) is an (r, g, b) tuple."""

    def __init__(self, width, height, rows, channels):
        self.width = width
        self.height = height
        self.rows = rows
        self.channels = channels

    def pixel(self, x, y):
        row = self.rows[y]
        i = x * self.channels
        return row[i], row[i + 1], row[i + 2]


def decode_png(data):
    """Decodes an 8-bit RGB or RGBA PNG that is not interlaced."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG")
    pos = 8
    idat = []
    width = height = channels = None
    while pos < len(data):
        size, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + size]
        pos += 12 + size
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(
                ">IIBBBBB", body)
            if depth != 8 or colour not in (2, 6) or interlace:
                raise ValueError("unsupported PNG layout")
            channels = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            idat.append(body)
        elif kind == b"IEND":
            break
    raw = zlib.decompress(b"".join(idat))
    stride = width * channels
    rows = []
    prev = bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind = raw[start]
        line = bytearray(raw[start + 1:start + 1 + stride])
        unfilter(kind, line, prev, channels)
        rows.append(line)
        prev = line
    return Image(width, height, rows, channels)


def unfilter(kind, line, prev, bpp):
    n = len(line)
    if kind == 1:
        for i in range(bpp, n):
            line[i] = (line[i] + line[i - bpp]) & 255
    elif kind == 2:
        for i in range(n):
            line[i] = (line[i] + prev[i]) & 255
    elif kind == 3:
        for i in range(n):
            left = line[i - bpp] if i >= bpp else 0
            line[i] = (line[i] + ((left + prev[i]) >> 1)) & 255
    elif kind == 4:
        for i in range(n):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            p = a + b - c
            pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
            pred = a if pa <= pb and pa <= pc else b if pb <= pc else c
            line[i] = (line[i] + pred) & 255
    elif kind != 0:
        raise ValueError("bad PNG filter %d" % kind)


def main(argv):
    if len(argv) not in (4, 6) or argv[1] != "screenshot":
        print(__doc__.strip().splitlines()[-1].strip(), file=sys.stderr)
        return 2
    size = (int(argv[4]), int(argv[5])) if len(argv) == 6 else (1400, 800)
    with Browser(*size) as browser:
        browser.open(argv[2])
        errors = [e for e in browser.console() if e["level"] == "SEVERE"]
        if errors:
            print("page errors: %s" % errors, file=sys.stderr)
            return 1
        browser.driver.save_screenshot(argv[3])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
