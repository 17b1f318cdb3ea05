#!/usr/bin/env python3
"""The web console in Firefox (Debian's firefox-esr, headless, through WebDriver BiDi): the same
pages work there as in Chromium. Signed in through the page's own form on a phone's 360 px
screen, the list shows each device in its state with faults first and the counts in the title,
the device page names the faulty channel, the events view lists the history, and no view is
wider than the screen.

Usage: console_firefox_test.py MONITOR DEVSIM   (exit 77 when Firefox is missing, outside CI)
"""
import json
import os
import sys
import unittest

import harness as h

OPERATOR = ("olive", "operator", "olive-pass-1")
FAULTY = h.Device("Balcony", "127.0.136.2", model="02", serial="12000062",
                  faults=["fan:2"])
HEALTHY = h.Device("Stage", "127.0.136.1", model="01", serial="12000061")
NOBODY = h.Device("Loft", "127.0.136.3", model="01", serial="12000063", simulated=False)

WIDER_THAN_THE_SCREEN = ("document.documentElement.scrollWidth > "
                         "document.documentElement.clientWidth")
ROWS = ("JSON.stringify([...document.querySelectorAll('tr[data-id]')]"
        ".map(r => [r.dataset.id, r.className]))")


class ConsoleInFirefox(h.SiteTest):
    @classmethod
    def setUpClass(cls):
        cls.site = h.Site(h.PATHS["monitor"], h.PATHS["devsim"], [HEALTHY, FAULTY, NOBODY])
        try:
            cls.site.start(OPERATOR)
        except Exception:
            cls.site.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.site.stop()

    def test_pages_work_on_a_phone_screen(self):
        import firefox

        seen = {}

        async def steps(page):
            await page.go(self.site.base + "/#/")
            await page.wait("the sign-in form", "!!document.getElementById('signin-form')")
            seen["sign-in wider"] = await page.js(WIDER_THAN_THE_SCREEN)
            await page.js("""(() => {
                document.getElementById('signin-user').value = %s;
                document.getElementById('signin-password').value = %s;
                document.getElementById('signin-form').requestSubmit();
                return true; })()""" % (json.dumps(OPERATOR[0]), json.dumps(OPERATOR[2])))
            await page.wait("the faulty row red and the unanswered one offline",
                            "!!document.querySelector('tr[data-id=\"%s\"].state-fault') && "
                            "!!document.querySelector('tr[data-id=\"%s\"].state-offline')"
                            % (FAULTY.id, NOBODY.id), h.START_LIMIT)
            seen["rows"] = json.loads(await page.js(ROWS))
            seen["title"] = await page.js("document.title")
            seen["devices wider"] = await page.js(WIDER_THAN_THE_SCREEN)

            await page.go(self.site.base + "/#/device/%s" % FAULTY.id)
            await page.wait("the channels of %s" % FAULTY.name,
                            "!!document.querySelector('#channels-table tr[data-channel-row=\"2\"]')")
            seen["channel 2"] = await page.js(
                "document.querySelector('#channels-table tr[data-channel-row=\"2\"]').innerText")
            seen["channel 1"] = await page.js(
                "document.querySelector('#channels-table tr[data-channel-row=\"1\"]').innerText")
            seen["device wider"] = await page.js(WIDER_THAN_THE_SCREEN)

            await page.go(self.site.base + "/#/events")
            await page.wait("the sign-in in the history",
                            "document.getElementById('events-table').innerText"
                            ".includes('Web sign-in')")
            seen["events wider"] = await page.js(WIDER_THAN_THE_SCREEN)

        firefox.run(steps, width=360, height=780)

        classes = {ident: cls for ident, cls in seen["rows"]}
        self.assertIn("state-ok", classes[str(HEALTHY.id)])
        order = [ident for ident, _ in seen["rows"]]
        self.assertEqual(order[:2], [str(FAULTY.id), str(NOBODY.id)], "faults first")
        self.assertIn("1 fault", seen["title"])
        self.assertIn("1 not connected", seen["title"])
        self.assertIn("fan", seen["channel 2"].lower())
        self.assertNotIn("fan", seen["channel 1"].lower())
        for view in ("sign-in", "devices", "device", "events"):
            self.assertFalse(seen[view + " wider"], "%s: wider than 360 px" % view)


def main():
    import firefox

    if len(sys.argv) >= 3 and firefox.skip_reason():
        if os.environ.get("CI") == "true":
            print("Firefox test: FAILED: %s" % firefox.skip_reason())
            return 1
        print("Firefox test: skipped: %s" % firefox.skip_reason())
        return 77
    return h.run_tests(__name__)


if __name__ == "__main__":
    sys.exit(main())
