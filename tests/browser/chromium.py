"""Headless Chromium for the web console's tests, screenshots and benchmark, driven through
Debian's chromedriver and python3-selenium, and the few things the tests read from the page.

The browser is kept on this machine: it resolves no name, sends whatever is not a loopback
address to a proxy address where nothing listens, and runs none of its background services.
"""
import json
import os

from harness import CHROMEDRIVER, CHROMIUM, SiteTest, wait_for


def browser(width=1280, height=800, dark=False, keep_pages=True):
    """Headless Chromium through its WebDriver, kept on this machine. keep_pages False: no
    back/forward cache, where every load must be a page of its own (a benchmark's loads)."""
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for argument in (
            "--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
            "--window-size=%d,%d" % (width, height), "--hide-scrollbars",
            # The monitor's certificate is its own, made for this run.
            "--ignore-certificate-errors",
            # Nothing leaves the machine: no background traffic, no name resolved, and
            # whatever is not loopback goes to a proxy address where nothing listens.
            "--disable-background-networking", "--disable-component-update",
            "--disable-sync", "--disable-default-apps", "--no-first-run",
            "--disable-domain-reliability", "--disable-client-side-phishing-detection",
            "--disable-features=OptimizationHints,MediaRouter,Translate,AutofillServerCommunication%s"
            % ("" if keep_pages else ",BackForwardCache"),
            "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.*",
            "--proxy-server=http://127.0.0.1:9", "--password-store=basic",
            # A mouse, as at a desk: headless, the browser says it has no pointer that hovers.
            "--blink-settings=primaryHoverType=2,availableHoverTypes=2,"
            "primaryPointerType=4,availablePointerTypes=4"):
        options.add_argument(argument)
    if dark:
        options.add_argument("--force-dark-mode")
    # The DevTools protocol's network events, for what the page's own script cannot see
    # (the status of a navigation another site's page started).
    options.set_capability("goog:loggingPrefs", {"performance": "ALL"})
    service = Service(executable_path=CHROMEDRIVER, log_path=os.devnull)
    driver = webdriver.Chrome(service=service, options=options)
    driver.set_page_load_timeout(30)
    driver.set_script_timeout(30)
    # A headless window is no narrower than 500 px and its height includes the browser's
    # frame: the page's viewport is set exactly instead.
    driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
        "width": width, "height": height, "deviceScaleFactor": 1, "mobile": False})
    # Set either way, so that a page never follows whatever the machine prefers.
    driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {
        "features": [{"name": "prefers-color-scheme", "value": "dark" if dark else "light"}]})
    return driver


def sign_in(driver, site, user, password):
    """Signs in through the page's own form; returns when the devices view is filled."""
    from selenium.webdriver.common.by import By

    driver.get(site.base + "/#/")
    form = wait_for("the sign-in form", lambda: driver.find_element(By.ID, "signin-form"))
    form.find_element(By.ID, "signin-user").send_keys(user)
    form.find_element(By.ID, "signin-password").send_keys(password)
    form.find_element(By.CSS_SELECTOR, "button[type=submit]").click()
    wait_for("the devices list after signing in as %s" % user,
             lambda: driver.find_elements(By.CSS_SELECTOR, "tr[data-id]"))


def network_statuses(driver, url):
    """The HTTP statuses the browser has received for url since the last call (the log is
    read and emptied)."""
    statuses = []
    for entry in driver.get_log("performance"):
        message = json.loads(entry["message"])["message"]
        params = message.get("params", {})
        if message.get("method") == "Network.responseReceived":
            if params["response"]["url"] == url:
                statuses.append(params["response"]["status"])
        elif message.get("method") == "Network.responseReceivedExtraInfo":
            # Also a response the browser keeps to itself, as a 401 asking for a password.
            if url in RESPONSE_URLS.get(params.get("requestId"), ()):
                statuses.append(params["statusCode"])
        elif message.get("method") == "Network.requestWillBeSent":
            RESPONSE_URLS.setdefault(params["requestId"], set()).add(params["request"]["url"])
    return statuses


RESPONSE_URLS = {}


def row(driver, device):
    from selenium.webdriver.common.by import By

    return driver.find_element(By.CSS_SELECTOR, 'tr[data-id="%s"]' % device.id)


def row_state(driver, device):
    """The row's state class without its "state-" prefix, or None."""
    classes = row(driver, device).get_attribute("class").split()
    states = [c[len("state-"):] for c in classes if c.startswith("state-")]
    return states[0] if len(states) == 1 else None


class BrowserSiteTest(SiteTest):
    """A SiteTest whose class keeps one browser (cls.driver, made in setUpClass after the
    site): both are stopped at the end, also when setUpClass fails half way."""

    driver = None

    @classmethod
    def tearDownClass(cls):
        if cls.driver:
            cls.driver.quit()
        cls.site.stop()
