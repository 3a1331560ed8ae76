"""The page in headless Chromium, served on loopback: a frame file and a
capture fed through the file input decode to lorvan-decode's samples, report
and WAV file; a bad file shows lorvan-decode's message and the page goes on.
Saves a screenshot of the decoded capture.

    browser_test.py PAGE_DIR FIXTURES_DIR EXAMPLES_DIR LORVAN_DECODE WORK_DIR SCREENSHOT
"""

import base64
import functools
import http.server
import os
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
                     f"--user-data-dir={cls.profile}", "--window-size=1200,900"):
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

    def test_from_a_local_folder(self):
        # Opened as a file, with no server: the module is inside lorvan-wasm.js.
        self.driver.get("file://" + os.path.abspath(os.path.join(PAGE, "index.html")))
        try:
            self.wait_for(("ready",))
            name = "synthetic_speech.bit"
            self.assertEqual(self.feed(os.path.join(EXAMPLES, name)), "done")
            wav = os.path.join(WORK, "local.wav")
            self.assertEqual(tool(name, wav, cwd=EXAMPLES).returncode, 0)
            with open(wav, "rb") as f:
                self.assertEqual(self.samples(0), f.read()[44:])
        finally:
            self.driver.get(self.url)
            self.wait_for(("ready",))

    def test_frame_file_capture_and_bad_file(self):
        # A frame file: samples, report and the WAV offered, as lorvan-decode's.
        name = "speech-5.3-dtx.bit"
        self.assertEqual(self.feed(os.path.join(EXAMPLES, name)), "done")
        wav = os.path.join(WORK, "frames.wav")
        self.assertEqual(tool(name, wav, cwd=EXAMPLES).returncode, 0)
        with open(wav, "rb") as f:
            expected_wav = f.read()
        self.assertEqual(self.page_value("streams.length"), 1)
        self.assertEqual(self.samples(0), expected_wav[44:])
        self.assertEqual(self.saved_wav(0), expected_wav)
        self.assertEqual(self.driver.find_element(By.ID, "info").text + "\n",
                         tool("--info", name, cwd=EXAMPLES).stdout.decode())
        self.assertTrue(self.driver.find_element(By.CSS_SELECTOR, "audio").get_attribute("src").startswith("blob:"))

        # A bad file: lorvan-decode's message on the page, and no stream.
        bad = "cut.pcap"
        self.assertEqual(self.feed(os.path.join(FIXTURES, bad)), "error")
        message = self.driver.find_element(By.ID, "message")
        self.assertTrue(message.is_displayed())
        result = tool(bad, os.path.join(WORK, "bad.wav"), cwd=FIXTURES)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(message.text, result.stderr.decode().strip().replace("lorvan-decode: ", "", 1))
        self.assertEqual(self.driver.find_elements(By.CSS_SELECTOR, ".stream"), [])

        # A capture after it: every stream as lorvan-decode decodes it.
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
        self.assertEqual(self.driver.find_element(By.ID, "info").text + "\n",
                         tool("--info", capture, cwd=FIXTURES).stdout.decode())
        self.assertEqual(len(self.driver.find_elements(By.CSS_SELECTOR, ".stream canvas")), len(files))
        self.assertFalse(self.driver.find_element(By.ID, "message").is_displayed())

        height = self.driver.execute_script("return document.documentElement.scrollHeight")
        self.driver.set_window_size(1200, height + 160)
        self.driver.save_screenshot(SCREENSHOT)


if __name__ == "__main__":
    if MISSING:
        skip(MISSING)
    for program, package in ((CHROMIUM, "chromium"), (CHROMEDRIVER, "chromium-driver")):
        if not os.access(program, os.X_OK):
            skip(f"{program} not found: install {package} (scripts/install-deps.sh)")
    os.makedirs(WORK, exist_ok=True)
    unittest.main(argv=[sys.argv[0]], verbosity=2)
