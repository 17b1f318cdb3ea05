#!/usr/bin/env python3
"""The console's live stream over a monitor restart: while the monitor is away the banner says
the page is reconnecting; once it is back the same page, never reloaded and without signing in
again (sessions outlive a restart), follows the devices again.

Usage: console_reconnect_test.py MONITOR DEVSIM   (exit 77 when Chromium is missing, outside CI)
"""
import sys
import time

import chromium as c
import harness as h

OPERATOR = ("alice", "operator", "alice-pass-1")
AMP = h.Device("Amp 21", "127.0.133.1", model="01", serial="12000021")
BANNER_LIMIT = 10.0  # from the monitor's end to the banner; EventSource notices at once
BACK_LIMIT = 30.0  # from the monitor's new start to the page following the devices again


def banner(driver):
    from selenium.webdriver.common.by import By

    node = driver.find_element(By.ID, "banner")
    return node.text if node.is_displayed() else ""


class ConsoleReconnect(c.BrowserSiteTest):
    @classmethod
    def setUpClass(cls):
        cls.site = h.Site(h.PATHS["monitor"], h.PATHS["devsim"], [AMP])
        try:
            cls.site.start(OPERATOR)
            cls.driver = c.browser()
        except Exception:
            cls.tearDownClass()
            raise

    def test_stream_resumes_after_the_monitor_restarts(self):
        from selenium.webdriver.common.by import By

        driver = self.driver
        c.sign_in(driver, self.site, OPERATOR[0], OPERATOR[2])
        h.wait_for("%s OK" % AMP.name, lambda: c.row_state(driver, AMP) == "ok", h.START_LIMIT)
        self.assertEqual(banner(driver), "")
        token = "page-%f" % time.time()
        driver.execute_script("window.__noReload = arguments[0]", token)

        self.site.stop_monitor()
        words = h.wait_for("the banner while the monitor is away", lambda: banner(driver),
                           BANNER_LIMIT)
        self.assertIn("reconnecting", words.lower())
        time.sleep(2)  # the page keeps trying and keeps saying so
        self.assertIn("reconnecting", banner(driver).lower())

        self.site.start_monitor()
        started = time.monotonic()
        back = h.wait_for("the page back: the list without a banner, or the sign-in form", lambda: (
            "sign-in" if driver.find_elements(By.ID, "signin-form") else
            "list" if banner(driver) == "" and driver.find_elements(By.CSS_SELECTOR, "tr[data-id]")
            else None), BACK_LIMIT, 0.1)
        print("after the restart the page showed the %s after %.1f s"
              % (back, time.monotonic() - started))
        # Sessions outlive the monitor's restart: the page carries on by itself.
        self.assertEqual(back, "list", "the restart ended the session")
        h.wait_for("%s OK again" % AMP.name, lambda: c.row_state(driver, AMP) == "ok",
                   h.START_LIMIT)

        self.site.command("fault %d current 1 on" % AMP.sim_index)
        h.wait_for("the row red from the new stream", lambda: c.row_state(driver, AMP) == "fault",
                   5.0)
        self.assertEqual(banner(driver), "")
        self.assertEqual(driver.execute_script("return window.__noReload"), token,
                         "the page was loaded again")
        self.site.command("fault %d current 1 off" % AMP.sim_index)
        h.wait_for("the row OK again", lambda: c.row_state(driver, AMP) == "ok", 5.0)


if __name__ == "__main__":
    sys.exit(h.run_tests(__name__))
