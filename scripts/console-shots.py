#!/usr/bin/python3
"""Screenshots of the web console for the documentation: docs/console-PAGE-WIDTH-SCHEME.png
for each page (signin, devices, device, events), at phone (360x780) and desk (1280x800)
width, light and dark, against a simulated site with a few faults on loopback addresses.

Usage: scripts/console-shots.py [BUILD_DIR]   (default: build; needs avlo-monitor and
avlo-devsim built there, and the packages chromium, chromium-driver, python3-selenium)
"""
import os
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "browser"))

import chromium as c  # noqa: E402
import harness as h  # noqa: E402

ACCOUNT = ("alice", "operator", "alice-pass-1")
SIZES = {"phone": (360, 780), "desk": (1280, 800)}
DEVICES = [
    h.Device("Stage left", "127.0.134.1", model="03", serial="12000031"),
    h.Device("Stage right", "127.0.134.2", model="03", serial="12000032", faults=["fan:2"]),
    h.Device("Balcony", "127.0.134.3", model="02", serial="12000033",
             faults=["temp:1", "current:3"]),
    h.Device("Foyer", "127.0.134.4", model="00", serial="12000034"),
    h.Device("Lobby bar", "127.0.134.5", model="01", serial="12000035", monitored=False),
    h.Device("Rehearsal room", "127.0.134.6", model="01", serial="12000036", simulated=False),
]
FAULTY = DEVICES[2]


def shoot(driver, page, size, scheme):
    path = os.path.join(ROOT, "docs", "console-%s-%s-%s.png" % (page, size, scheme))
    # The pointer rests where the last click left it; a row under it would show hovered.
    driver.execute_cdp_cmd("Input.dispatchMouseEvent", {"type": "mouseMoved", "x": 0, "y": 0})
    time.sleep(0.4)  # icons and late rows
    driver.save_screenshot(path)
    print(path)


def shoot_all(site, size, scheme):
    from selenium.webdriver.common.by import By

    width, height = SIZES[size]
    driver = c.browser(width, height, dark=scheme == "dark")
    try:
        driver.get(site.base + "/")
        h.wait_for("the sign-in form", lambda: driver.find_element(By.ID, "signin-form"))
        shoot(driver, "signin", size, scheme)
        c.sign_in(driver, site, ACCOUNT[0], ACCOUNT[2])
        h.wait_for("the faults in the list",
                   lambda: len(driver.find_elements(By.CSS_SELECTOR, "tr.state-fault")) == 2)
        shoot(driver, "devices", size, scheme)
        driver.get(site.base + "/#/device/%s" % FAULTY.id)
        h.wait_for("the device page", lambda: driver.find_element(By.ID, "channels-table"))
        shoot(driver, "device", size, scheme)
        driver.get(site.base + "/#/events")
        h.wait_for("the events", lambda: driver.find_element(By.ID, "events-table"))
        shoot(driver, "events", size, scheme)
    finally:
        driver.quit()


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build")
    reason = h.skip_reason()
    if reason:
        print("console-shots: %s" % reason, file=sys.stderr)
        return 1
    site = h.Site(os.path.join(build, "app", "avlo-monitor"),
                  os.path.join(build, "tools", "devsim", "avlo-devsim"), DEVICES, duration=300)
    try:
        cookie = site.start(ACCOUNT)
        h.wait_for("the faulty devices' status", lambda: all(
            site.device_json(d, cookie).get("statusKnown") for d in DEVICES[:4]), h.START_LIMIT)
        for size in SIZES:
            for scheme in ("light", "dark"):
                shoot_all(site, size, scheme)
        return 0
    except h.Failure as failure:
        print("console-shots: %s\n%s" % (failure, site.tail()), file=sys.stderr)
        return 1
    finally:
        site.stop()


if __name__ == "__main__":
    sys.exit(main())
