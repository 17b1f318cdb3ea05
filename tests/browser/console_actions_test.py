#!/usr/bin/env python3
"""Switching devices from the web console: an operator's Standby and Active reach the
simulated device; a viewer has no buttons and the service refuses the action itself; a form
on a page of another site, submitted in the operator's signed-in browser, switches nothing.

Usage: console_actions_test.py MONITOR DEVSIM   (exit 77 when Chromium is missing, outside CI)
"""
import http.server
import re
import sys
import threading
import time

import chromium as c
import harness as h

OPERATOR = ("alice", "operator", "alice-pass-1")
VIEWER = ("victor", "viewer", "victor-pass-1")
AMP = h.Device("Amp 11", "127.0.132.1", model="03", serial="12000011")
OTHER_SITE = "127.0.132.200"  # serves the foreign page: another origin, still loopback
SWITCH_LIMIT = 10.0  # from the click to the simulator's mode; the queue is paced
QUIET = 3.0  # how long nothing must reach the device after a refused request

BUTTONS = ["#action-standby", "#action-active", "#action-reset", "#action-mute",
           "#action-unmute", "[data-channel]"]

# The foreign page: forms aimed at the monitor's action address, the ways a page of another
# site can post without script: a body that reads as JSON (text/plain) and a plain form.
FOREIGN_PAGE = """<!doctype html><html><body>
<form id="as-json" method="post" enctype="text/plain" action="{action}">
  <input type="hidden" name='{{"mode":"standby","pad":"' value='"}}'>
  <button type="submit">Win a prize</button>
</form>
<form id="as-form" method="post" action="{action}">
  <input type="hidden" name="mode" value="standby">
  <button type="submit">Win another prize</button>
</form>
</body></html>"""


def serve_foreign_page(page):
    """A tiny site of its own on another loopback address; returns (server, its base URL)."""
    body = page.encode()

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            self.send_response(200)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer((OTHER_SITE, 0), Handler)
    threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.2},
                     daemon=True).start()
    return server, "http://%s:%d" % (OTHER_SITE, server.server_address[1])


def displayed(driver, selectors):
    from selenium.webdriver.common.by import By

    return [s for s in selectors
            for e in driver.find_elements(By.CSS_SELECTOR, s) if e.is_displayed()]


class ConsoleActions(h.SiteTest):
    @classmethod
    def setUpClass(cls):
        cls.site = h.Site(h.PATHS["monitor"], h.PATHS["devsim"], [AMP])
        cls.drivers = []
        try:
            cls.cookie = cls.site.start(OPERATOR, VIEWER)
        except Exception:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        for driver in cls.drivers:
            driver.quit()
        cls.site.stop()

    def setUp(self):
        super().setUp()
        # Each test starts from an active device, whatever an earlier one left behind.
        self.site.command("mode %d active" % AMP.sim_index)
        h.wait_for("the monitor seeing %s active" % AMP.name, lambda: self.site.device_json(
            AMP, self.cookie).get("mode") == "active", h.START_LIMIT)

    def signed_in(self, account):
        driver = c.browser()
        self.drivers.append(driver)
        c.sign_in(driver, self.site, account[0], account[2])
        return driver

    def open_device(self, driver):
        from selenium.webdriver.common.by import By

        driver.get(self.site.base + "/#/device/%s" % AMP.id)
        h.wait_for("the page of %s" % AMP.name,
                   lambda: AMP.name in driver.find_element(By.ID, "device-title").text)

    def mode_requests(self, since):
        return [line for _, line in self.site.sim_out.lines[since:]
                if re.match(r"^\[%d\] request \*p" % AMP.sim_index, line)]

    def wait_mode(self, mode):
        return h.wait_for("the simulator's %s in mode %s" % (AMP.name, mode),
                          lambda: "mode=%s" % mode in self.site.sim_list(AMP), SWITCH_LIMIT, 0.2)

    def test_operator_standby_and_active_reach_the_device(self):
        from selenium.webdriver.common.by import By

        driver = self.signed_in(OPERATOR)
        self.open_device(driver)
        for button, mode, words in (("action-standby", "standby", "switch to standby"),
                                    ("action-active", "active", "switch to active")):
            with self.subTest(button=button):
                mark = self.site.sim_out.mark()
                h.wait_for("#%s enabled" % button,
                           lambda: driver.find_element(By.ID, button).is_enabled())
                driver.find_element(By.ID, button).click()
                self.wait_mode(mode)
                self.assertTrue(self.mode_requests(mark), "no mode request reached the device")
                h.wait_for("the page showing mode %s" % mode, lambda: re.search(
                    r"\b%s\b" % mode, driver.find_element(By.ID, "view").text, re.I))
                h.wait_for("the action in the history", lambda: any(
                    'Web action by "%s"' % OPERATOR[0] in e.get("text", "")
                    and words in e.get("text", "")
                    for e in self.site.api("GET", "/api/events?text=Web%20action",
                                           cookie=self.cookie)[1]["events"]))

    def test_viewer_has_no_buttons_and_the_service_refuses_the_action(self):
        from selenium.webdriver.common.by import By

        driver = self.signed_in(VIEWER)
        self.open_device(driver)
        # The controls would come with the device's status, as the channels do.
        h.wait_for("the channels of %s" % AMP.name,
                   lambda: driver.find_elements(By.CSS_SELECTOR, "#channels-table tr[data-channel-row]"))
        time.sleep(0.3)
        self.assertEqual(displayed(driver, BUTTONS), [], "action controls shown to a viewer")

        cookie, csrf = self.site.sign_in_api(VIEWER[0], VIEWER[2])
        mark = self.site.sim_out.mark()
        status, body, _ = self.site.api("POST", "/api/devices/%s/mode" % AMP.id,
                                        {"mode": "standby"}, {"X-CSRF-Token": csrf}, cookie)
        self.assertEqual(status, 403, body)
        self.assertIn("operator role", body.get("error", "") if isinstance(body, dict) else body)
        time.sleep(QUIET)
        self.assertEqual(self.mode_requests(mark), [])
        self.assertIn("mode=active", self.site.sim_list(AMP))

    def test_form_from_another_site_switches_nothing(self):
        from selenium.webdriver.common.by import By

        driver = self.signed_in(OPERATOR)
        action = "%s/api/devices/%s/mode" % (self.site.base, AMP.id)
        server, foreign = serve_foreign_page(FOREIGN_PAGE.format(action=action))
        try:
            for form in ("as-json", "as-form"):
                with self.subTest(form=form):
                    mark = self.site.sim_out.mark()
                    driver.get(foreign + "/")
                    h.wait_for("the foreign page", lambda: driver.find_element(By.ID, form))
                    c.network_statuses(driver, action)
                    driver.find_element(By.CSS_SELECTOR, "#%s button" % form).click()
                    # The answer may never show: a refusal of a navigation may ask for a
                    # password. The browser's own network log has its status either way.
                    statuses = []
                    h.wait_for("the monitor's answer to the foreign form", lambda: statuses.extend(
                        c.network_statuses(driver, action)) or statuses)
                    self.assertTrue(all(400 <= s < 500 for s in statuses), statuses)
                    time.sleep(QUIET)
                    self.assertEqual(self.mode_requests(mark), [], statuses)
                    self.assertIn("mode=active", self.site.sim_list(AMP), statuses)
        finally:
            server.shutdown()
            server.server_close()


if __name__ == "__main__":
    sys.exit(h.run_tests(__name__))
