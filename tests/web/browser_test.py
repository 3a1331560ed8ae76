"""The page in headless Chromium, served on loopback and opened from its
folder: frame files and a capture, picked or dropped, decode to lorvan-decode's
samples, report and WAV file, play, and are drawn as lorvan-spectrogram draws
them (its package, on PYTHONPATH, gives the captions, categories, colours and
spectra); bad files show lorvan-decode's message and the page goes on. Saves
a screenshot of the decoded capture.

    browser_test.py PAGE_DIR FIXTURES_DIR EXAMPLES_DIR LORVAN_DECODE WORK_DIR SCREENSHOT
"""

import base64
import functools
import http.server
import os
import random
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError as e:
    MISSING = f"python3-selenium is not installed ({e})"
else:
    MISSING = None

try:
    import numpy
    from lorvan import spectrogram as TOOL
except ImportError as e:
    TOOL, TOOL_MISSING = None, str(e)
else:
    TOOL_MISSING = None

PAGE, FIXTURES, EXAMPLES, DECODE, WORK, SCREENSHOT = sys.argv[1:7] if len(sys.argv) >= 7 else [""] * 6
CHROMIUM, CHROMEDRIVER = "/usr/bin/chromium", "/usr/bin/chromedriver"


def skip(reason):
    print(f"skipped: {reason}")
    sys.exit(1 if os.environ.get("LORVAN_REQUIRE_WEB_TESTS") == "1" else 77)


def tool(*args, cwd):
    return subprocess.run([DECODE, *args], cwd=cwd, capture_output=True)


class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


class PageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        handler = functools.partial(Quiet, directory=PAGE)
        cls.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        threading.Thread(target=cls.server.serve_forever, daemon=True).start()
        cls.profile = tempfile.mkdtemp(prefix="lorvan-chromium-", dir=WORK)
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                     f"--user-data-dir={cls.profile}", "--window-size=1200,900",
                     "--autoplay-policy=no-user-gesture-required"):
            options.add_argument(flag)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        cls.driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
        cls.url = f"http://127.0.0.1:{cls.server.server_address[1]}/index.html"
        cls.driver.get(cls.url)
        cls.wait_for(cls, ("ready",))

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.server.shutdown()
        shutil.rmtree(cls.profile, ignore_errors=True)

    def wait_for(self, states):
        WebDriverWait(self.driver, 60).until(
            lambda d: d.execute_script("return window.lorvanPage && window.lorvanPage.state") in states)
        return self.driver.execute_script("return window.lorvanPage.state")

    def feed(self, path):
        self.driver.find_element(By.ID, "file").send_keys(os.path.abspath(path))
        # The page goes busy, then settles; a name check tells this file's result from the last one's.
        WebDriverWait(self.driver, 60).until(
            lambda d: d.execute_script("return window.lorvanPage.name") == os.path.basename(path))
        return self.wait_for(("done", "error"))

    def samples(self, i):
        return base64.b64decode(self.driver.execute_script(f"return window.lorvanPage.samplesBase64({i})"))

    def page_value(self, expression):
        return self.driver.execute_script(f"return window.lorvanPage.{expression}")

    def saved_wav(self, i):
        """The bytes behind the i-th stream's download link."""
        link = self.driver.find_elements(By.CSS_SELECTOR, "a.save")[i]
        return base64.b64decode(self.driver.execute_async_script(
            """const done = arguments[1];
            fetch(arguments[0]).then((r) => r.arrayBuffer()).then((b) => {
              const bytes = new Uint8Array(b); let s = "";
              for (let p = 0; p < bytes.length; p += 0x8000) s += String.fromCharCode.apply(null, bytes.subarray(p, p + 0x8000));
              done(btoa(s));
            });""", link.get_attribute("href")))

    def drop(self, path):
        """Drops the file on the page as a drag from the desktop does."""
        with open(path, "rb") as f:
            data = base64.b64encode(f.read()).decode()
        self.driver.execute_script(
            """const bytes = Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0));
            const files = new DataTransfer();
            files.items.add(new File([bytes], arguments[1]));
            document.body.dispatchEvent(new DragEvent("drop", { dataTransfer: files, bubbles: true }));""",
            data, os.path.basename(path))
        WebDriverWait(self.driver, 60).until(
            lambda d: d.execute_script("return window.lorvanPage.name") == os.path.basename(path))
        return self.wait_for(("done", "error"))

    def assert_plays(self, i, samples):
        """The i-th stream's player takes the WAV file and plays it."""
        played = self.driver.execute_async_script(
            """const [i, done] = arguments;
            const a = document.querySelectorAll("audio")[i];
            a.muted = true;
            const report = () => done({ duration: a.duration, time: a.currentTime, error: a.error && a.error.code });
            a.addEventListener("error", report);
            a.addEventListener("timeupdate", () => { if (a.currentTime > 0) { a.pause(); report(); } });
            a.play().catch((e) => done({ error: String(e) }));""", i)
        self.assertIsNone(played.get("error"), played)
        self.assertAlmostEqual(played["duration"], samples / 8000, places=2)
        self.assertGreater(played["time"], 0)

    def assert_drawn_as_the_tool(self, path):
        """Each stream's caption, frame track, waveform marks and spectrogram as lorvan-spectrogram's."""
        if TOOL is None:
            if os.environ.get("LORVAN_REQUIRE_WEB_TESTS") == "1":
                self.fail(f"lorvan-spectrogram's package cannot be imported ({TOOL_MISSING})")
            self.skipTest(f"lorvan-spectrogram's package cannot be imported ({TOOL_MISSING})")
        messages = []
        args = TOOL.parser().parse_args([path, os.path.join(WORK, "unused.png")])
        panels, _ = TOOL._stream_panels(args, lambda m, name=None: messages.append(m))
        headings = [e.text for e in self.driver.find_elements(By.CSS_SELECTOR, ".stream h3")]
        self.assertEqual(headings, [caption for _, _, caption in panels])
        self.assertEqual(self.driver.execute_script("return globalThis.LORVAN_MAGMA"), MAGMA)
        for i, (samples, categories, _) in enumerate(panels):
            self.assertEqual(self.samples(i), samples.astype("<i2").tobytes())
            # At the middle of each frame, or of each pixel column where frames are more than pixels: the
            # track in the tool's colour of it, and the top of the waveform panel shaded with that colour
            # (18 % over white) where the tool marks it.
            left, right = self.page_value(f"streams[{i}].layout.left"), self.page_value(f"streams[{i}].layout.right")
            marks = TOOL.column_categories(categories, right - left).tolist()
            track, shade = self.driver.execute_script(
                """const [i, marks] = arguments;
                const { left, right, wave, track } = window.lorvanPage.streams[i].layout;
                const g = document.querySelectorAll(".stream canvas")[i].getContext("2d");
                const at = (x, y) => Array.from(g.getImageData(Math.floor(x), Math.floor(y), 1, 1).data.slice(0, 3));
                const xs = Array.from({ length: marks }, (_, f) => left + (right - left) * (f + 0.5) / marks);
                return [xs.map((x) => at(x, track.y + track.h / 2)), xs.map((x) => at(x, wave.y + 3))];""",
                i, len(marks))
            marked = set(TOOL.MARKED)
            for f, c in enumerate(marks):
                if f == 0 and len(marks) == right - left:
                    continue  # a pixel column a mark: the first lies under the panel's frame
                colour = rgb(TOOL.CATEGORIES[c][1])
                self.assertEqual(track[f], colour, f"stream {i}, mark {f}")
                expected = [round(255 + 0.18 * (v - 255)) for v in colour] if c in marked else [255] * 3
                for got, want in zip(shade[f], expected):
                    self.assertLessEqual(abs(got - want), 2, f"stream {i}, mark {f}: {shade[f]}")
            spectrum = self.driver.execute_script(f"return window.lorvanPage.spectrum({i})")
            db, extent = TOOL._spectrum(samples)
            got = numpy.frombuffer(base64.b64decode(spectrum["db"]), "<f4").reshape(spectrum["columns"], spectrum["bins"])
            self.assertEqual(got.T.shape, db.shape)
            self.assertLess(float(numpy.max(numpy.abs(got.T - db))), 1e-3)
            # Pixels of the spectrogram: the bin under each in the tool's image (its extent over the
            # panel's time axis, frequency upwards), in magma over the 80 dB below the top.
            rng = random.Random(i)
            spectrogram = self.page_value(f"streams[{i}].layout.spectrogram")
            width, height, seconds = right - left, round(spectrogram["h"]), len(categories) * 0.03
            points = [(rng.randrange(1, width), rng.randrange(1, height)) for _ in range(300)]  # inside the frame
            pixels = self.driver.execute_script(
                """const [i, points, x0, y0] = arguments;
                const g = document.querySelectorAll(".stream canvas")[i].getContext("2d");
                return points.map(([x, y]) => Array.from(g.getImageData(x0 + x, y0 + y, 1, 1).data.slice(0, 3)));""",
                i, points, left, round(spectrogram["y"]))
            palette = [rgb("#" + MAGMA[6 * k:6 * k + 6]) for k in range(256)]
            top = float(db.max())
            for (x, y), got_colour in zip(points, pixels):
                t = (x + 0.5) / width * seconds
                column = min(db.shape[1] - 1, max(0, int((t - extent[0]) / (extent[1] - extent[0]) * db.shape[1])))
                row = min(db.shape[0] - 1, int((1 - (y + 0.5) / height) * db.shape[0]))
                k = min(255, max(0, int((db[row, column] - (top - 80)) / 80 * 256)))
                near = [palette[j] for j in range(max(0, k - 1), min(256, k + 2))]
                self.assertIn(got_colour, near, f"stream {i}, pixel {x},{y}")

    def test_frame_file(self):
        # Samples, report and the WAV offered, as lorvan-decode's; drawn and played.
        name = "synthetic_speech.bit"
        path = os.path.join(EXAMPLES, name)
        self.assertEqual(self.feed(path), "done")
        wav = os.path.join(WORK, "frames.wav")
        self.assertEqual(tool(name, wav, cwd=EXAMPLES).returncode, 0)
        with open(wav, "rb") as f:
            expected_wav = f.read()
        self.assertEqual(self.page_value("streams.length"), 1)
        self.assertEqual(self.samples(0), expected_wav[44:])
        self.assertEqual(self.saved_wav(0), expected_wav)
        self.assertEqual(self.driver.find_element(By.ID, "info").text + "\n",
                         tool("--info", name, cwd=EXAMPLES).stdout.decode())
        self.assertFalse(self.driver.find_element(By.ID, "message").is_displayed())
        self.assert_plays(0, (len(expected_wav) - 44) // 2)
        self.assert_drawn_as_the_tool(path)

    def test_capture(self):
        # Every stream as lorvan-decode decodes it, its report, drawn as lorvan-spectrogram draws it.
        capture = "call.pcap"
        self.assertEqual(self.feed(os.path.join(FIXTURES, capture)), "done")
        out = os.path.join(WORK, "streams")
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)
        self.assertEqual(tool("--raw", capture, out, cwd=FIXTURES).returncode, 0)
        files = sorted(os.listdir(out))
        titles = self.page_value("streams.map((s) => s.title)")
        self.assertEqual(len(titles), len(files))
        self.assertGreaterEqual(len(files), 2)
        for file in files:
            ssrc = file.split("-")[0]
            index = next(i for i, t in enumerate(titles) if f"SSRC 0x{ssrc}" in t)
            with open(os.path.join(out, file), "rb") as f:
                self.assertEqual(self.samples(index), f.read(), file)
            self.assertEqual(self.saved_wav(index)[44:], self.samples(index), file)
        self.assertEqual(self.driver.find_element(By.ID, "info").text + "\n",
                         tool("--info", capture, cwd=FIXTURES).stdout.decode())
        self.assertEqual(len(self.driver.find_elements(By.CSS_SELECTOR, ".stream canvas")), len(files))
        self.assertFalse(self.driver.find_element(By.ID, "message").is_displayed())

        # The screenshot down to the legend: the report under it left out, and no scroll bar.
        bottom = self.driver.execute_script(
            """document.documentElement.style.overflow = "hidden";
            return document.querySelector(".legend").getBoundingClientRect().bottom;""")
        self.driver.set_window_size(1200, int(bottom) + 16 + self.driver.execute_script(
            "return window.outerHeight - window.innerHeight"))
        self.driver.save_screenshot(SCREENSHOT)
        self.driver.execute_script('document.documentElement.style.overflow = "";')
        self.assert_plays(1, len(self.samples(1)) // 2)
        self.assert_drawn_as_the_tool(os.path.join(FIXTURES, capture))

    def test_long_frame_file(self):
        # Past a frame a pixel and past the spectrum's columns: each pixel column marks the most serious
        # of its frames, and the spectrum averages groups of windows, as the tool draws them.
        path = os.path.join(FIXTURES, "long.bit")
        self.assertEqual(self.feed(path), "done")
        self.assertGreater(self.page_value("streams[0].spectrum.group"), 1)
        self.assert_drawn_as_the_tool(path)

    def test_bad_files_then_a_good_one(self):
        # Each named as lorvan-decode names it, in the page's message; the page takes the next file.
        cut_frames = os.path.join(WORK, "cut.bit")
        with open(os.path.join(EXAMPLES, "speech-6.3.bit"), "rb") as f, open(cut_frames, "wb") as out:
            out.write(f.read()[:-5])
        for path, status, state in ((os.path.join(FIXTURES, "empty.bit"), 1, "error"),
                                    (os.path.join(FIXTURES, "cut.pcap"), 1, "error"),
                                    (os.path.join(FIXTURES, "other-pt.pcap"), 1, "error"),
                                    (os.path.join(FIXTURES, "tone.wav"), 1, "error"),
                                    (cut_frames, 3, "done")):
            name = os.path.basename(path)
            with self.subTest(name):
                self.assertEqual(self.feed(path), state)
                message = self.driver.find_element(By.ID, "message")
                self.assertTrue(message.is_displayed())
                result = tool(path, os.path.join(WORK, "bad.wav"), cwd=WORK)
                self.assertEqual(result.returncode, status)
                said = result.stderr.decode().strip().replace("lorvan-decode: ", "", 1).replace(path, name, 1)
                self.assertEqual(message.text, said)
                self.assertEqual(len(self.driver.find_elements(By.CSS_SELECTOR, ".stream")), status == 3)
        self.assertEqual(self.feed(os.path.join(FIXTURES, "call.pcap")), "done")
        self.assertFalse(self.driver.find_element(By.ID, "message").is_displayed())

    def test_dropped_file(self):
        name = "speech-5.3-dtx.bit"
        self.assertEqual(self.drop(os.path.join(EXAMPLES, name)), "done")
        wav = os.path.join(WORK, "dropped.wav")
        self.assertEqual(tool(name, wav, cwd=EXAMPLES).returncode, 0)
        with open(wav, "rb") as f:
            self.assertEqual(self.samples(0), f.read()[44:])

    def test_from_a_local_folder(self):
        # Opened as a file, with no server: the module is inside lorvan-wasm.js.
        self.driver.get("file://" + os.path.abspath(os.path.join(PAGE, "index.html")))
        try:
            self.wait_for(("ready",))
            name = "speech-6.3.bit"
            self.assertEqual(self.feed(os.path.join(EXAMPLES, name)), "done")
            wav = os.path.join(WORK, "local.wav")
            self.assertEqual(tool(name, wav, cwd=EXAMPLES).returncode, 0)
            with open(wav, "rb") as f:
                expected = f.read()
            self.assertEqual(self.samples(0), expected[44:])
            self.assertEqual(self.saved_wav(0), expected)
            self.assert_plays(0, (len(expected) - 44) // 2)
        finally:
            self.driver.get(self.url)
            self.wait_for(("ready",))


def rgb(hex_colour):
    return [int(hex_colour[k:k + 2], 16) for k in (1, 3, 5)]


def magma_hex():
    """matplotlib's magma in 256 steps of RRGGBB, as web/make_magma.py writes it."""
    import matplotlib
    steps = matplotlib.colormaps["magma"](numpy.linspace(0.0, 1.0, 256))[:, :3] * 255.0 + 0.5
    return "".join("%02x%02x%02x" % tuple(int(v) for v in c) for c in steps)


if __name__ == "__main__":
    if MISSING:
        skip(MISSING)
    for program, package in ((CHROMIUM, "chromium"), (CHROMEDRIVER, "chromium-driver")):
        if not os.access(program, os.X_OK):
            skip(f"{program} not found: install {package} (scripts/install-deps.sh)")
    os.makedirs(WORK, exist_ok=True)
    MAGMA = magma_hex() if TOOL else None
    unittest.main(argv=[sys.argv[0]], verbosity=2)
