#!/usr/bin/python3
"""The report page of a batch in a headless browser, driven through its
DevTools pipe: the filters and the search are clicked and typed, an
entity of a picture is hovered, before and after are switched, the
picture zoomed and panned, and the console must stay clean.  A control
page, the same page broken, must fail the same checks.

    report_browser.py XPHOST SOURCE WORK     the test
    report_browser.py --time PAGE [RUNS]      load times of a page, in ms

Standard library only.  Without a browser the test is skipped (said so).
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time


def find_chromium():
    for name in ("chromium", "chromium-browser"):
        p = shutil.which(name)
        if p:
            return p
    return None


class Browser:
    """A headless browser on the DevTools pipe (fd 3 in, fd 4 out)."""

    def __init__(self, chromium, width=1200, height=800):
        self.profile = tempfile.mkdtemp(prefix="dorna-chromium-")
        to_r, self.to_w = os.pipe()
        self.from_r, from_w = os.pipe()
        # Above 4, so that the child's dup2 to 3 and 4 overwrites neither.
        to_r, from_w = [self._high(fd) for fd in (to_r, from_w)]
        args = [chromium, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--user-data-dir=" + self.profile, "--remote-debugging-pipe",
                "--window-size=%d,%d" % (width, height), "about:blank"]
        if os.geteuid() == 0:
            args.insert(1, "--no-sandbox")

        def fds():
            os.dup2(to_r, 3)
            os.dup2(from_w, 4)

        self.proc = subprocess.Popen(args, pass_fds=(to_r, from_w, 3, 4), preexec_fn=fds,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(to_r)
        os.close(from_w)
        self.buf = b""
        self.next_id = 0
        self.events = []
        self.session = None
        targets = self.call("Target.getTargets")["targetInfos"]
        page = next(t for t in targets if t["type"] == "page")
        self.session = self.call("Target.attachToTarget", targetId=page["targetId"], flatten=True)["sessionId"]
        for domain in ("Page", "Runtime", "Log"):
            self.call(domain + ".enable")

    @staticmethod
    def _high(fd):
        import fcntl
        high = fcntl.fcntl(fd, fcntl.F_DUPFD, 10)
        os.close(fd)
        return high

    def _read(self):
        while b"\0" not in self.buf:
            chunk = os.read(self.from_r, 1 << 16)
            if not chunk:
                raise RuntimeError("the browser closed its pipe")
            self.buf += chunk
        msg, self.buf = self.buf.split(b"\0", 1)
        return json.loads(msg)

    def call(self, method, **params):
        self.next_id += 1
        msg = {"id": self.next_id, "method": method, "params": params}
        if self.session and not method.startswith("Target."):
            msg["sessionId"] = self.session
        os.write(self.to_w, json.dumps(msg).encode() + b"\0")
        while True:
            m = self._read()
            if m.get("id") == self.next_id:
                if "error" in m:
                    raise RuntimeError("%s: %s" % (method, m["error"]))
                return m.get("result", {})
            if "method" in m:
                self.events.append(m)

    def wait_event(self, method, timeout=10):
        end = time.time() + timeout
        while time.time() < end:
            for i, e in enumerate(self.events):
                if e["method"] == method:
                    del self.events[i]
                    return e
            self.events.append(self._read())
        raise RuntimeError("no " + method)

    def js(self, expr):
        r = self.call("Runtime.evaluate", expression=expr, returnByValue=True, awaitPromise=True)
        if "exceptionDetails" in r:
            raise RuntimeError("script failed: %s: %s" % (expr, r["exceptionDetails"].get("text")))
        return r["result"].get("value")

    def open(self, url):
        self.events = []
        self.call("Page.navigate", url=url)
        self.wait_event("Page.loadEventFired")

    def settle(self, seconds=0.3):
        """Lets the page run (its scripts load, observers fire)."""
        end = time.time() + seconds
        self.js("new Promise(r => setTimeout(r, %d))" % int(seconds * 1000))
        while time.time() < end:
            time.sleep(0.02)

    def mouse(self, kind, x, y, **extra):
        self.call("Input.dispatchMouseEvent", type=kind, x=x, y=y, **extra)

    def click(self, x, y):
        self.mouse("mouseMoved", x, y)
        self.mouse("mousePressed", x, y, button="left", buttons=1, clickCount=1)
        self.mouse("mouseReleased", x, y, button="left", buttons=0, clickCount=1)

    def click_on(self, selector):
        p = self.js("""(() => { const e = document.querySelector(%s); if (!e) return null;
            e.scrollIntoView({block: 'center'}); const r = e.getBoundingClientRect();
            return [r.left + r.width / 2, r.top + r.height / 2]; })()""" % json.dumps(selector))
        if p is None:
            raise RuntimeError("nothing to click: " + selector)
        self.click(p[0], p[1])

    def console_errors(self):
        out = []
        for e in self.events:
            m, p = e["method"], e.get("params", {})
            if m == "Runtime.exceptionThrown":
                out.append("exception: " + p["exceptionDetails"].get("text", "") + " " +
                           str(p["exceptionDetails"].get("exception", {}).get("description", "")))
            elif m == "Runtime.consoleAPICalled" and p.get("type") in ("error", "assert"):
                out.append("console: " + " ".join(str(a.get("value", a.get("description"))) for a in p["args"]))
            elif m == "Log.entryAdded" and p["entry"]["level"] == "error":
                out.append("log: " + p["entry"]["text"] + " " + p["entry"].get("url", ""))
        return out

    def close(self):
        try:
            self.call("Browser.close")
        except Exception:
            pass
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
        shutil.rmtree(self.profile, ignore_errors=True)


def check_page(b, page):
    """The checks; a list of what failed (empty: all passed)."""
    failed = []

    def expect(ok, what):
        if not ok:
            failed.append(what)

    b.open("file://" + page)
    b.settle(0.5)
    rows = "[...document.querySelectorAll('tbody tr')]"
    states = b.js(rows + ".map(r => r.className)")
    order = {"failed": 0, "warnings": 1, "changed": 2, "unchanged": 3}
    expect(states and all(order.get(s, 9) <= order.get(t, 9) for s, t in zip(states, states[1:])),
           "rows failed, then with warnings, then changed, then unchanged: %s" % states)
    shown = rows + ".filter(r => !r.hidden).map(r => r.className)"
    try:
        # The filters, clicked.
        for f, want in (("failed", {"failed"}), ("warnings", {"warnings"}), ("changed", {"changed", "warnings"}),
                        ("all", set(states))):
            b.click_on("#filters button[data-filter=%s]" % f)
            got = b.js(shown)
            expect(got and set(got) <= want and len(got) == sum(s in want for s in states if f != "changed" or s != "warnings") +
                   (sum(s == "warnings" for s in states) if f == "changed" else 0),
                   "filter %s shows %s of %s" % (f, got, states))
            sections = b.js("[...document.querySelectorAll('section.drawing')].filter(s => !s.hidden).length")
            # A row links to its drawing's section: every drawing but an
            # unchanged one that nothing was said of has one.
            linked = b.js(rows + ".filter(r => !r.hidden && r.querySelector('a[href^=\"#d\"]')).length")
            expect(sections == linked and sections >= sum(1 for s in got if s != "unchanged"),
                   "filter %s: %s sections shown, %s rows link to one" % (f, sections, linked))
        # The search, typed.
        b.click_on("#search")
        b.call("Input.insertText", text="plan3")
        got = b.js(rows + ".filter(r => !r.hidden).map(r => r.getAttribute('data-name'))")
        expect(got == ["in/plan3.json"], "search plan3 shows %s" % got)
        b.js("document.getElementById('search').select()")
        b.call("Input.dispatchKeyEvent", type="keyDown", key="Backspace", code="Backspace", windowsVirtualKeyCode=8)
        b.call("Input.dispatchKeyEvent", type="keyUp", key="Backspace", code="Backspace", windowsVirtualKeyCode=8)
        expect(len(b.js(shown)) == len(states), "search cleared shows all")

        # Pictures load as they come into view: the last one not at first.
        last = "[...document.querySelectorAll('div.viewer')].pop()"
        b.js("window.scrollTo(0, 0)")
        expect(b.js(last + ".querySelector('svg') === null"), "the last picture is loaded before it is in view")
        b.js(last + ".scrollIntoView()")
        b.settle(0.5)
        expect(b.js(last + ".querySelector('svg') !== null"), "the last picture is not loaded once in view")

        # Hover an entity the session changed: its id, type, layer and change.
        v = "#v2"
        b.js("document.querySelector('%s').scrollIntoView({block: 'center'})" % v)
        b.settle(0.5)
        p = b.js("""(() => { const e = document.querySelector('%s svg .now[data-key]');
            if (!e || !e.getTotalLength) return null;
            const q = e.getPointAtLength(e.getTotalLength() / 2).matrixTransform(e.getScreenCTM());
            return [q.x, q.y, e.getAttribute('data-key')]; })()""" % v)
        expect(p is not None, "no changed entity in the picture of %s" % v)
        if p:
            b.mouse("mouseMoved", p[0], p[1])
            tip = b.js("(() => { const t = document.querySelector('%s .tip'); return t.hidden ? null : t.textContent; })()" % v)
            print("hover on %s: %r" % (p[2], tip))
            expect(tip is not None and tip.startswith(p[2] + " ") and "\nlayer " in tip and
                   ("changed " + p[2] + ":") in tip, "hover on %s shows %r" % (p[2], tip))
            b.mouse("mouseMoved", 2, 2)
        # Before and after, clicked.
        disp = "getComputedStyle(document.querySelector('%s svg %s')).display"
        expect(b.js(disp % (v, ".was")) == "none" and b.js(disp % (v, ".now")) != "none", "changes: new look only")
        b.click_on(v + " button[data-view=before]")
        expect(b.js(disp % (v, ".was")) != "none" and b.js(disp % (v, ".now")) == "none", "before: the old look only")
        b.click_on(v + " button[data-view=after]")
        expect(b.js(disp % (v, ".was")) == "none" and b.js(disp % (v, ".now")) != "none", "after: the new look only")
        # Zoom by button and wheel, pan by drag.
        box = "document.querySelector('%s svg').getAttribute('viewBox').split(' ').map(Number)" % v
        w0 = b.js(box)
        b.click_on(v + " button[data-act=in]")
        w1 = b.js(box)
        expect(w1[2] < w0[2], "zoom in: viewBox %s then %s" % (w0, w1))
        c = b.js("(() => { const r = document.querySelector('%s .pane').getBoundingClientRect();"
                 " return [r.left + r.width / 2, r.top + r.height / 2]; })()" % v)
        b.mouse("mouseWheel", c[0], c[1], deltaX=0, deltaY=-120)
        w2 = b.js(box)
        expect(w2[2] < w1[2], "wheel zooms in: %s then %s" % (w1, w2))
        b.mouse("mouseMoved", c[0], c[1])
        b.mouse("mousePressed", c[0], c[1], button="left", buttons=1, clickCount=1)
        b.mouse("mouseMoved", c[0] + 80, c[1] + 40, button="left", buttons=1)
        b.mouse("mouseReleased", c[0] + 80, c[1] + 40, button="left", buttons=0, clickCount=1)
        w3 = b.js(box)
        expect(w3[0] < w2[0] and w3[1] < w2[1] and w3[2] == w2[2], "drag pans: %s then %s" % (w2, w3))
        b.click_on(v + " button[data-act=fit]")
        expect(b.js(box) == w0, "fit: back to %s" % w0)
    except RuntimeError as e:
        failed.append(str(e))
    errs = b.console_errors()
    expect(not errs, "console errors: %s" % errs)
    return failed


def run_test(xphost, source, work):
    chromium = find_chromium()
    if not chromium:
        print("skipped: chromium not found (scripts/install-deps.sh installs it)")
        return 0
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work + "/in")
    for i in range(1, 7):
        shutil.copy(source + "/examples/floorplan.json", "%s/in/plan%d.json" % (work, i))
    shutil.copy(source + "/examples/floorplan.dxf", work + "/in/warn.dxf")
    shutil.copy(source + "/tests/data/dxf/ezdxf-small_r13.dxf", work + "/in/same.dxf")
    with open(work + "/in/bad.dxf", "w") as f:
        f.write("0\nSECTION\n2\nENTITIES\n0\nLINE\n10\nx\n")
    with open(work + "/s.xps", "w") as f:
        f.write("C2LW\n1\n1.5\n")
    r = subprocess.run([xphost, "run", "s.xps", "--drawing", "in", "--out-dir", "out", "--report", "page/report.html",
                        "--quiet", "-j", "4"], cwd=work, capture_output=True, text=True)
    if r.returncode != 1 or not os.path.exists(work + "/page/report.html"):
        print("the batch: exit %d (1 expected: bad.dxf fails)\n%s%s" % (r.returncode, r.stdout, r.stderr))
        return 1
    page = work + "/page/report.html"
    # The control: the same page with its script broken and a picture gone.
    os.makedirs(work + "/broken", exist_ok=True)
    shutil.copytree(work + "/page/report.files", work + "/broken/report.files")
    os.remove(work + "/broken/report.files/2.js")
    with open(page) as f:
        html = f.read()
    with open(work + "/broken/report.html", "w") as f:
        f.write(html.replace('filter = b.getAttribute("data-filter");', 'filter = b.getAttribute("data-filter").x.y;')
                    .replace("[].forEach.call(viewers, function (v) { io.observe(v); });", ""))
    b = Browser(chromium)
    try:
        failed = check_page(b, page)
        control = check_page(b, work + "/broken/report.html")
    finally:
        b.close()
    for f in failed:
        print("FAIL: " + f)
    if not control:
        print("FAIL: the control page (script broken, a picture missing) passed the checks")
        return 1
    print("the control page fails as it should, %d checks:" % len(control))
    for c in control:
        print("  " + c[:160])
    if failed:
        return 1
    print("the report page passes: filters, search, lazy pictures, hover, before/after, zoom, pan, console clean")
    return 0


def time_page(page, runs):
    """Loads a page `runs` times, each in a fresh browser: DOMContentLoaded
    and load in ms from the start of navigation."""
    chromium = find_chromium()
    if not chromium:
        print("skipped: chromium not found")
        return 0
    for _ in range(runs):
        b = Browser(chromium)
        try:
            b.open("file://" + os.path.abspath(page))
            t = b.js("(() => { const n = performance.getEntriesByType('navigation')[0];"
                     " return [n.domContentLoadedEventEnd, n.loadEventEnd, document.querySelectorAll('tbody tr').length,"
                     " document.querySelectorAll('div.viewer svg').length]; })()")
            print("DOMContentLoaded %.0f ms, load %.0f ms, %d rows, %d pictures loaded" % tuple(t))
        finally:
            b.close()
    return 0


if __name__ == "__main__":
    if len(sys.argv) >= 3 and sys.argv[1] == "--time":
        sys.exit(time_page(sys.argv[2], int(sys.argv[3]) if len(sys.argv) > 3 else 3))
    if len(sys.argv) != 4:
        print(__doc__)
        sys.exit(2)
    sys.exit(run_test(*sys.argv[1:]))
