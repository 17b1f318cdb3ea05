#!/usr/bin/python3
"""How fast the web console shows the site, in headless Chromium (run by hand; not in ctest).

(a) fault to red row: a fan fault is injected into a simulated device N times (default 100);
    each time, from the moment the simulator sends the first status with the fault (its
    --trace-status stamp, wall clock) to the moment the device's row in the open devices view
    takes the fault class (a MutationObserver the bench installs in the page, stamping
    performance.timeOrigin + performance.now(), the same wall clock). The fault is cleared and
    the row seen back to OK before the next one.
(b) first load: the devices view opened M times (default 20) in a signed-in browser, from the
    navigation's start to the moment every device's row is in the list (performance.now() in
    an observer installed before the page's own scripts), with the browser's cache as it is
    (answers revalidated by ETag) and with the cache switched off, taking turns.

Usage: bench/console_bench.py MONITOR DEVSIM [--faults N] [--loads M] [--devices D]
Needs the packages chromium, chromium-driver and python3-selenium. Everything runs on
loopback addresses (127.0.135.x), as the browser tests do.
"""
import argparse
import os
import statistics
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "browser"))

import chromium as c  # noqa: E402
import harness as h  # noqa: E402

ACCOUNT = ("bench", "operator", "bench-pass-1")

WATCH_ROWS = """
window.__faultAt = [];
const id = arguments[0];
const body = document.querySelector('tr[data-id]').parentNode;
new MutationObserver((changes) => {
  const now = performance.timeOrigin + performance.now();
  for (const c of changes) {
    if (c.target.dataset && c.target.dataset.id === id
        && c.target.classList.contains('state-fault')
        && !(c.oldValue || '').split(' ').includes('state-fault')) window.__faultAt.push(now);
  }
}).observe(body, {attributes: true, attributeFilter: ['class'], attributeOldValue: true,
                  subtree: true});
"""

# Runs before the page's own scripts on every load: the moment the list holds every device.
WATCH_FILL = """
window.__filledAt = null;
new MutationObserver((changes, observer) => {
  if (document.querySelectorAll('tr[data-id]').length >= %d) {
    window.__filledAt = performance.now();
    observer.disconnect();
  }
}).observe(document, {childList: true, subtree: true});
"""


# Where the time of a load went: the document's answer, the page's scripts run, the answers
# to the session and device list requests (ms from the navigation's start); how many files
# under /static/ went over the network and the longest any waited for its first byte.
READ_MILESTONES = """
const nav = performance.getEntriesByType('navigation')[0];
const end = (path) => {
  const r = performance.getEntriesByType('resource').find((e) => new URL(e.name).pathname === path);
  return r ? r.responseEnd : null;
};
const files = performance.getEntriesByType('resource').filter(
  (e) => new URL(e.name).pathname.startsWith('/static/') && e.requestStart > 0);
const wait = Math.max(0, ...files.map((e) => e.responseStart - e.requestStart));
return [nav.responseEnd, nav.domContentLoadedEventEnd, end('/api/session'), end('/api/devices'),
        files.length, wait];
"""
MILESTONES = {True: [], False: []}


def percentile(values, p):
    """Nearest rank: the smallest value with at least p %% of the values at or below it."""
    ordered = sorted(values)
    rank = max(1, -(-len(ordered) * p // 100))
    return ordered[int(rank) - 1]


def clock_offset(driver):
    """The page's wall clock minus Python's, in ms, from the tightest of 20 readings."""
    best = None
    for _ in range(20):
        before = time.time() * 1000
        page = driver.execute_script("return performance.timeOrigin + performance.now()")
        after = time.time() * 1000
        if best is None or after - before < best[0]:
            best = (after - before, page - (before + after) / 2)
    return best[1], best[0]


def fault_latencies(site, driver, device, count):
    found = []
    driver.execute_script(WATCH_ROWS, str(device.id))
    for i in range(count):
        mark = site.command("fault %d fan 2 on" % device.sim_index)
        sent = site.sim_out.wait_line(
            "the status with the fault", r"^\[%d\] sent at (\d+\.\d+) \S*F[01]{5}0[01]"
            % device.sim_index, mark)
        changed = h.wait_for("the row red (fault %d)" % (i + 1), lambda: driver.execute_script(
            "return window.__faultAt.length > %d && window.__faultAt[%d]" % (i, i)), 10, 0.02)
        found.append(changed - float(sent.group(1)) * 1000)
        site.command("fault %d fan 2 off" % device.sim_index)
        h.wait_for("the row OK again", lambda: c.row_state(driver, device) == "ok", 10, 0.02)
    return found


def load_times(site, driver, count, devices):
    """(with the cache kept, with the cache off): count loads each, taking turns."""
    driver.execute_cdp_cmd("Network.enable", {})
    driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument",
                           {"source": WATCH_FILL % devices})
    found = {True: [], False: []}
    for i in range(count * 2):
        cache = i % 2 == 0
        driver.execute_cdp_cmd("Network.setCacheDisabled", {"cacheDisabled": not cache})
        driver.get(site.base + "/?load=%d#/" % i)
        found[cache].append(h.wait_for("the list filled (load %d)" % (i + 1), lambda: driver.
                                       execute_script("return window.__filledAt"), 10, 0.02))
        MILESTONES[cache].append(driver.execute_script(READ_MILESTONES))
    return found[True], found[False]


def report_milestones(cache):
    """Medians of where a load's time went, for the figures' explanation."""
    rows = MILESTONES[cache]
    names = ["document", "DOMContentLoaded", "/api/session", "/api/devices", "static files",
             "longest wait for a file's first byte"]
    print("    medians (cache %s): %s" % ("kept" if cache else "off", ", ".join(
        "%s %.1f%s" % (name, statistics.median(r[k] for r in rows if r[k] is not None),
                       "" if name == "static files" else " ms")
        for k, name in enumerate(names) if any(r[k] is not None for r in rows))))


def report(name, values, goal):
    print("%-44s p50 %7.1f ms  p99 %7.1f ms  min %6.1f  max %7.1f  mean %6.1f  (n=%d, goal %s)"
          % (name, percentile(values, 50), percentile(values, 99), min(values), max(values),
             statistics.mean(values), len(values), goal))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("monitor")
    parser.add_argument("devsim")
    parser.add_argument("--faults", type=int, default=100)
    parser.add_argument("--loads", type=int, default=20)
    parser.add_argument("--devices", type=int, default=10)
    args = parser.parse_args()
    reason = h.skip_reason()
    if reason:
        print("console_bench: %s" % reason, file=sys.stderr)
        return 1
    devices = [h.Device("Amp %02d" % (i + 1), "127.0.135.%d" % (i + 1), model="03",
                        serial="120001%02d" % (i + 1)) for i in range(args.devices)]
    site = h.Site(args.monitor, args.devsim, devices, duration=args.faults * 4 + 300,
                  trace_status=True)
    driver = None
    try:
        cookie = site.start(ACCOUNT)
        # Each load a page of its own: pages left behind must not keep their streams open.
        driver = c.browser(keep_pages=False)
        c.sign_in(driver, site, ACCOUNT[0], ACCOUNT[2])
        h.wait_for("every device OK", lambda: all(
            c.row_state(driver, d) == "ok" for d in devices), h.START_LIMIT)
        offset, spread = clock_offset(driver)
        print("page clock minus system clock: %+.2f ms (read within %.2f ms)" % (offset, spread))
        print("load average at the start: %s" % " ".join(open("/proc/loadavg").read().split()[:3]))
        faults = fault_latencies(site, driver, devices[0], args.faults)
        report("(a) faulty status sent -> row red", faults, "p99 < 150 ms")
        warm, cold = load_times(site, driver, args.loads, len(devices))
        report("(b) first load -> list filled (cache kept)", warm, "< 300 ms")
        report_milestones(True)
        report("(b) first load -> list filled (cache off)", cold, "< 300 ms")
        report_milestones(False)
        print("load average at the end: %s" % " ".join(open("/proc/loadavg").read().split()[:3]))
        return 0
    except h.Failure as failure:
        print("console_bench: %s\n%s" % (failure, site.tail()), file=sys.stderr)
        return 1
    finally:
        if driver:
            driver.quit()
        site.stop()


if __name__ == "__main__":
    sys.exit(main())
