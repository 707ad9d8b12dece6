#!/usr/bin/env python3
"""Loads a page in headless Chromium and reports what a reader would see.

Usage: dashboard_probe.py --url URL --profile DIR [--screenshot FILE] [--width N]
                          [--chromium PATH]
Drives Chromium over the DevTools protocol on a pipe (--remote-debugging-pipe: JSON
messages ended by NUL on fds 3 and 4), so no port and no extra package is needed.
Prints one JSON object: "errors" (console errors, uncaught exceptions, failed loads),
"charts" (per svg.chart: its data-chart name, the number of marks drawn with a visible
size, and every mark's data-value), "figures" (data-figure -> data-value), "sources"
(the source table's rows), "lang", "title" and "overflow" (elements wider than the page).
"""
import argparse
import base64
import json
import os
import select
import subprocess
import sys
import time

PROBE = r"""
JSON.stringify({
  lang: document.documentElement.lang,
  title: document.title,
  charts: [...document.querySelectorAll('svg.chart')].map(svg => {
    const marks = [...svg.querySelectorAll('.mark')];
    const drawn = marks.filter(m => {
      const box = m.getBBox();
      return m.tagName === 'polyline' ? box.width > 0 : box.width > 0 && box.height > 0;
    });
    return {name: svg.dataset.chart, drawn: drawn.length, values: marks.map(m => Number(m.dataset.value)),
            width: svg.getBoundingClientRect().width};
  }),
  figures: Object.fromEntries([...document.querySelectorAll('[data-figure]')]
      .map(e => [e.dataset.figure, Number(e.dataset.value)])),
  sources: [...document.querySelectorAll('tr[data-source]')].map(row => ({
      source: row.dataset.source,
      cells: [...row.cells].map(c => c.dataset.value !== undefined ? Number(c.dataset.value) : c.textContent)})),
  overflow: document.documentElement.scrollWidth > window.innerWidth + 1
})
"""


class Browser:
    def __init__(self, chromium, profile, width):
        to_browser_r, self.to_browser = os.pipe()
        self.from_browser, from_browser_w = os.pipe()

        def wire():
            # Through high numbers first: either end may already sit on 3 or 4.
            high_r, high_w = os.dup2(to_browser_r, 103), os.dup2(from_browser_w, 104)
            os.dup2(high_r, 3)
            os.dup2(high_w, 4)

        args = [chromium, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--user-data-dir=" + profile, "--remote-debugging-pipe", "--window-size=%d,900" % width,
                "about:blank"]
        self.process = subprocess.Popen(args, preexec_fn=wire, pass_fds=(3, 4) if False else (),
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, close_fds=False)
        os.close(to_browser_r)
        os.close(from_browser_w)
        self.buffer = b""
        self.next_id = 0
        self.events = []

    def send(self, method, params=None, session=None):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self.to_browser, json.dumps(message).encode() + b"\0")
        return self.wait(lambda m: m.get("id") == self.next_id)

    def wait(self, match, timeout=60):
        deadline = time.time() + timeout
        while True:
            for i, message in enumerate(self.events):
                if match(message):
                    return self.events.pop(i)
            while b"\0" not in self.buffer:
                left = deadline - time.time()
                if left <= 0 or not select.select([self.from_browser], [], [], left)[0]:
                    raise TimeoutError("no answer from Chromium")
                chunk = os.read(self.from_browser, 1 << 20)
                if not chunk:
                    raise EOFError("Chromium ended")
                self.buffer += chunk
            raw, self.buffer = self.buffer.split(b"\0", 1)
            self.events.append(json.loads(raw))

    def close(self):
        try:
            self.send("Browser.close")
        except (TimeoutError, EOFError, OSError):
            pass
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def errors_in(events):
    errors = []
    for m in events:
        method, params = m.get("method"), m.get("params", {})
        if method == "Runtime.exceptionThrown":
            errors.append(params["exceptionDetails"].get("text", "exception"))
        elif method == "Runtime.consoleAPICalled" and params.get("type") in ("error", "assert"):
            errors.append("console: " + " ".join(str(a.get("value", a.get("description"))) for a in params["args"]))
        elif method == "Log.entryAdded" and params["entry"].get("level") == "error":
            errors.append("log: " + params["entry"].get("text", ""))
        elif method == "Network.loadingFailed":
            errors.append("load failed: " + params.get("errorText", ""))
    return errors


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--url", required=True)
    parser.add_argument("--profile", required=True)
    parser.add_argument("--screenshot")
    parser.add_argument("--width", type=int, default=1280)
    parser.add_argument("--chromium", default="/usr/bin/chromium")
    args = parser.parse_args()
    browser = Browser(args.chromium, args.profile, args.width)
    try:
        target = browser.send("Target.createTarget", {"url": "about:blank"})["result"]["targetId"]
        session = browser.send("Target.attachToTarget", {"targetId": target, "flatten": True})["result"]["sessionId"]
        for domain in ("Runtime", "Log", "Page", "Network"):
            browser.send(domain + ".enable", session=session)
        browser.send("Emulation.setDeviceMetricsOverride",
                     {"width": args.width, "height": 900, "deviceScaleFactor": 1, "mobile": False}, session)
        browser.send("Page.navigate", {"url": args.url}, session)
        browser.wait(lambda m: m.get("method") == "Page.loadEventFired")
        probe = browser.send("Runtime.evaluate", {"expression": PROBE, "returnByValue": True}, session)
        result = json.loads(probe["result"]["result"]["value"])
        if args.screenshot:
            shot = browser.send("Page.captureScreenshot", {"format": "png", "captureBeyondViewport": True}, session)
            with open(args.screenshot, "wb") as out:
                out.write(base64.b64decode(shot["result"]["data"]))
        result["errors"] = errors_in(browser.events)
        print(json.dumps(result, ensure_ascii=False))
    finally:
        browser.close()


if __name__ == "__main__":
    sys.exit(main())
