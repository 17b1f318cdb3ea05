#!/usr/bin/env python3
"""The web console in a real browser: signing in, the device list's states and colours, a
fault showing live without a reload, the device page, and a phone-wide window.

One simulated site for the whole file: a healthy amplifier, one with a temperature fault from
the start, one the settings leave unticked, and one at an address nobody answers.

Usage: console_view_test.py MONITOR DEVSIM   (exit 77 when Chromium is missing, outside CI)
"""
import re
import sys
import time

import chromium as c
import harness as h

OPERATOR = ("alice", "operator", "alice-pass-1")

HEALTHY = h.Device("Amp 01", "127.0.131.1", model="00", serial="12000001")
FAULTY = h.Device("Amp 02", "127.0.131.2", model="02", serial="12000002", faults=["temp:1"])
UNTICKED = h.Device("Amp 03", "127.0.131.3", model="00", serial="12000003", monitored=False)
NOBODY = h.Device("Amp 04", "127.0.131.4", model="00", serial="12000004", simulated=False)
DEVICES = [HEALTHY, FAULTY, UNTICKED, NOBODY]

FAULT_RED = "rgb(200, 0, 0)"  # the desktop list's fault colour on a light background
LIVE_LIMIT = 1.0  # from the faulty status leaving the device to the row turning red

# Installed in the page: the moment (wall clock, ms) each row's class last changed, so that
# the test reads when the page changed rather than when it happened to look.
WATCH_ROWS = """
window.__rowChanged = {};
window.__noReload = arguments[0];
const body = document.querySelector('tr[data-id]').parentNode;
new MutationObserver((changes) => {
  const now = performance.timeOrigin + performance.now();
  for (const c of changes) {
    const row = c.target.closest && c.target.closest('tr[data-id]');
    if (row) window.__rowChanged[row.dataset.id + ' ' + row.className] ??= now;
  }
}).observe(body, {attributes: true, attributeFilter: ['class'], subtree: true});
"""


def colour(driver, element):
    return driver.execute_script("return getComputedStyle(arguments[0]).color", element)


def grey(rgb):
    r, g, b = (int(v) for v in re.findall(r"\d+", rgb)[:3])
    return abs(r - g) <= 12 and abs(g - b) <= 12 and 80 <= r <= 180


def fan_fault_on(status, channel):
    """Whether a status message flags the fan of channel (1-based; the last flag is channel 1)."""
    found = re.search(r"F([01]{7})", status)
    return bool(found) and found.group(1)[7 - channel] == "0"


class ConsoleView(c.BrowserSiteTest):
    @classmethod
    def setUpClass(cls):
        cls.site = h.Site(h.PATHS["monitor"], h.PATHS["devsim"], DEVICES, trace_status=True)
        try:
            cls.site.start(OPERATOR)
            cls.driver = c.browser()
            c.sign_in(cls.driver, cls.site, OPERATOR[0], OPERATOR[2])
            h.wait_for("every device in its first state", cls.settled, h.START_LIMIT)
        except Exception:
            cls.tearDownClass()
            raise

    @classmethod
    def settled(cls):
        return (c.row_state(cls.driver, HEALTHY) == "ok"
                and c.row_state(cls.driver, FAULTY) == "fault")

    def show_list(self):
        self.driver.get(self.site.base + "/#/")
        h.wait_for("the device list", lambda: c.row_state(self.driver, FAULTY) == "fault")

    def test_sign_in_refuses_a_wrong_password_in_words_then_admits(self):
        from selenium.webdriver.common.by import By

        driver = c.browser()
        try:
            driver.get(self.site.base + "/")
            form = h.wait_for("the sign-in form", lambda: driver.find_element(By.ID, "signin-form"))
            self.assertFalse(driver.find_elements(By.CSS_SELECTOR, "tr[data-id]"),
                             "the list shows before signing in")
            form.find_element(By.ID, "signin-user").send_keys(OPERATOR[0])
            form.find_element(By.ID, "signin-password").send_keys("not-" + OPERATOR[2])
            form.find_element(By.CSS_SELECTOR, "button[type=submit]").click()
            error = h.wait_for("the refusal in words", lambda: driver.find_element(
                By.ID, "signin-error").text)
            self.assertIn("Wrong user name or password", error)
            self.assertFalse(driver.find_elements(By.CSS_SELECTOR, "tr[data-id]"))

            password = driver.find_element(By.ID, "signin-password")
            password.clear()
            password.send_keys(OPERATOR[2])
            driver.find_element(By.CSS_SELECTOR, "#signin-form button[type=submit]").click()
            rows = h.wait_for("the list after signing in", lambda: driver.find_elements(
                By.CSS_SELECTOR, "tr[data-id]"))
            self.assertEqual(sorted(r.get_attribute("data-id") for r in rows),
                             sorted(str(d.id) for d in DEVICES))
            self.assertEqual(driver.find_element(By.ID, "user-name").text, OPERATOR[0])
        finally:
            driver.quit()

    def test_sign_in_shows_the_slow_down_after_failed_tries(self):
        # Five failures from one address are free; the next try within the wait is refused
        # (429) and the form says so, its button held until the wait is over. The right
        # password then admits and ends the slow-down for the tests that follow.
        from selenium.webdriver.common.by import By

        driver = c.browser()
        try:
            driver.get(self.site.base + "/")
            h.wait_for("the sign-in form", lambda: driver.find_element(By.ID, "signin-form"))
            driver.find_element(By.ID, "signin-user").send_keys(OPERATOR[0])
            password = driver.find_element(By.ID, "signin-password")
            button = driver.find_element(By.CSS_SELECTOR, "#signin-form button[type=submit]")
            error = driver.find_element(By.ID, "signin-error")
            for attempt in range(1, 11):  # a slow try may pass the first, 1 s wait
                h.wait_for("the button free for try %d" % attempt, button.is_enabled, 35)
                password.clear()
                password.send_keys("wrong-%d" % attempt)
                driver.execute_script("arguments[0].textContent = ''", error)
                button.click()
                said = h.wait_for("an answer to try %d" % attempt, lambda: error.text)
                if "Too many failed sign-ins" in said:
                    break
                self.assertIn("Wrong user name or password", said)
            self.assertRegex(said, r"Too many failed sign-ins\. Try again in \d+ s\.")
            self.assertGreaterEqual(attempt, 6, "slowed down before five failures")
            self.assertFalse(button.is_enabled(), "the button stays usable during the wait")

            h.wait_for("the button free after the wait", button.is_enabled, 35)
            password.clear()
            password.send_keys(OPERATOR[2])
            button.click()
            h.wait_for("the list after the wait", lambda: driver.find_elements(
                By.CSS_SELECTOR, "tr[data-id]"), 10)
        finally:
            driver.quit()

    def test_list_shows_every_device_in_its_state_and_colour(self):
        from selenium.webdriver.common.by import By

        self.show_list()
        h.wait_for("the unanswered address shown not connected",
                   lambda: c.row_state(self.driver, NOBODY) == "offline", h.START_LIMIT)
        # (device, state class, its icon or None, colour of its condition, status words)
        cases = [
            (HEALTHY, "ok", "state-ok.svg", "text", {"Connected"}),
            (FAULTY, "fault", "state-warning.svg", "red", {"Connected"}),
            (UNTICKED, "off", None, "grey", {"Disconnected"}),
            (NOBODY, "offline", "state-offline.svg", "grey", {"Connecting...", "Disconnected"}),
        ]
        for device, state, picture, look, words in cases:
            with self.subTest(device=device.name):
                row = c.row(self.driver, device)
                self.assertEqual(c.row_state(self.driver, device), state)
                self.assertIn(device.name, row.text)
                self.assertIn(device.address, row.text)
                icons = [i.get_attribute("src") for i in row.find_elements(
                    By.CSS_SELECTOR, ".col-avlo img")]
                if picture:
                    self.assertEqual(len(icons), 1, icons)
                    self.assertTrue(icons[0].endswith(picture), icons)
                else:
                    self.assertEqual(icons, [])
                self.assertIn(row.find_element(By.CSS_SELECTOR, ".col-status").text, words)
                condition = colour(self.driver, row.find_element(By.CSS_SELECTOR, ".col-condition"))
                name = colour(self.driver, row.find_element(By.CSS_SELECTOR, ".col-name a"))
                if look == "red":
                    self.assertEqual(condition, FAULT_RED)
                elif look == "grey":
                    self.assertTrue(grey(condition), condition)
                    self.assertTrue(grey(name), name)
                else:
                    self.assertFalse(grey(condition) or condition == FAULT_RED, condition)
        order = [r.get_attribute("data-id") for r in self.driver.find_elements(
            By.CSS_SELECTOR, "tr[data-id]")]
        self.assertEqual(order[:2], [str(FAULTY.id), str(NOBODY.id)], "faults first, then offline")
        summary = self.driver.find_element(By.ID, "summary").text
        self.assertIn("1 fault", summary)
        self.assertIn("1 not connected", summary)
        self.assertIn("1 fault", self.driver.title)

    def test_faulty_row_stays_red_under_the_pointer(self):
        from selenium.webdriver.common.action_chains import ActionChains

        self.show_list()
        background = "return getComputedStyle(arguments[0]).backgroundColor"
        faulty = c.row(self.driver, FAULTY)
        ActionChains(self.driver).move_to_element(c.row(self.driver, HEALTHY)).perform()
        resting = self.driver.execute_script(background, faulty)
        self.assertNotIn(resting, ("rgba(0, 0, 0, 0)", "transparent"), "no fault background")
        ActionChains(self.driver).move_to_element(faulty).perform()
        time.sleep(0.3)  # past any transition
        self.assertEqual(self.driver.execute_script(background, faulty), resting,
                         "the pointer took the fault's background away")

    def test_fan_fault_turns_the_row_red_within_a_second_of_the_status(self):
        self.show_list()
        token = "page-%f" % time.time()
        self.driver.execute_script(WATCH_ROWS, token)
        mark = self.site.command("fault %d fan 2 on" % HEALTHY.sim_index)
        try:
            sent = self.site.sim_out.wait_line(
                "the simulator sending the faulty status",
                r"^\[%d\] sent at (\d+\.\d+) (\S*F[01]{5}0[01]\S*)" % HEALTHY.sim_index, mark)
            self.assertTrue(fan_fault_on(sent.group(2), 2), sent.group(0))
            sent_ms = float(sent.group(1)) * 1000
            changed = h.wait_for("the row of %s turning red" % HEALTHY.name, lambda: [
                when for what, when in self.driver.execute_script(
                    "return Object.entries(window.__rowChanged)")
                if what.startswith("%s " % HEALTHY.id) and "state-fault" in what.split()],
                LIVE_LIMIT + 2)
            took = (changed[0] - sent_ms) / 1000
            print("row red %.3f s after the simulator sent the faulty status" % took)
            self.assertLess(took, LIVE_LIMIT)
            self.assertGreater(took, -0.05, "the row changed before the status was sent")
            self.assertEqual(self.driver.execute_script("return window.__noReload"), token,
                             "the page was loaded again")
            self.assertIn("Fan", c.row(self.driver, HEALTHY).text)
        finally:
            self.site.command("fault %d fan 2 off" % HEALTHY.sim_index)
        h.wait_for("the row back to OK once the fault is cleared",
                   lambda: c.row_state(self.driver, HEALTHY) == "ok", 5)

    def test_device_page_shows_the_faulty_channel(self):
        from selenium.webdriver.common.by import By

        self.driver.get(self.site.base + "/#/device/%s" % FAULTY.id)
        table = h.wait_for("the channels of %s" % FAULTY.name, lambda: self.driver.find_element(
            By.ID, "channels-table"))
        self.assertIn(FAULTY.name, self.driver.find_element(By.ID, "device-title").text)
        cells = {}
        for tr in table.find_elements(By.CSS_SELECTOR, "tr[data-channel-row]"):
            condition = tr.find_elements(By.TAG_NAME, "td")[-1]
            cells[tr.get_attribute("data-channel-row")] = (condition.text,
                                                            colour(self.driver, condition))
        self.assertGreater(len(cells), 1, cells)
        text, shade = cells["1"]
        self.assertIn("temperature", text.lower())
        self.assertEqual(shade, FAULT_RED)
        for channel in set(cells) - {"1"}:
            self.assertNotIn("FAULT", cells[channel][0].upper(), cells)
            self.assertNotEqual(cells[channel][1], FAULT_RED, cells)

    def test_console_opens_again_and_again_in_one_browser(self):
        # A browser keeps up to six connections to one site. Each console page holds one for
        # its stream; pages left behind (kept for the back button) must not keep theirs, or
        # the seventh page never loads.
        from selenium.common.exceptions import TimeoutException
        from selenium.webdriver.common.by import By

        driver = c.browser()
        driver.set_page_load_timeout(10)
        try:
            c.sign_in(driver, self.site, OPERATOR[0], OPERATOR[2])
            for load in range(1, 10):
                try:
                    driver.get(self.site.base + "/?visit=%d#/" % load)
                except TimeoutException:
                    self.fail("visit %d of the console did not load within 10 s" % load)
                h.wait_for("the list on visit %d" % load, lambda: driver.find_elements(
                    By.CSS_SELECTOR, 'tr[data-id="%s"].state-fault' % FAULTY.id))
        finally:
            driver.quit()

    def test_nothing_overflows_sideways_at_phone_width(self):
        from selenium.webdriver.common.by import By

        driver = c.browser(width=360, height=780)
        overflow = "return [document.documentElement.scrollWidth, document.documentElement.clientWidth]"
        try:
            driver.get(self.site.base + "/")
            h.wait_for("the sign-in form", lambda: driver.find_element(By.ID, "signin-form"))
            views = {"sign-in": driver.execute_script(overflow)}
            c.sign_in(driver, self.site, OPERATOR[0], OPERATOR[2])
            for name, hash_, ready in (
                    ("devices", "#/", (By.CSS_SELECTOR, 'tr[data-id="%s"].state-fault' % FAULTY.id)),
                    ("device", "#/device/%s" % FAULTY.id, (By.ID, "channels-table")),
                    ("events", "#/events", (By.ID, "events-table"))):
                driver.get(self.site.base + "/" + hash_)
                h.wait_for("the %s view" % name, lambda: driver.find_element(*ready))
                time.sleep(0.3)  # let late content (icons, events) settle
                views[name] = driver.execute_script(overflow)
            for name, (scroll, client) in views.items():
                with self.subTest(view=name):
                    self.assertLessEqual(scroll, client, "%s: %d px wide in %d" % (name, scroll, client))
        finally:
            driver.quit()


if __name__ == "__main__":
    sys.exit(h.run_tests(__name__))
