"""Headless Firefox (Debian's firefox-esr) for the web console's tests, driven through WebDriver
BiDi on the browser's own websocket: Debian has no geckodriver, and the few commands the tests
need (navigate, evaluate a script, take a screenshot) are BiDi's own.

The browser is kept on this machine: whatever is not 127.0.0.1 goes to a proxy address where
nothing listens, and its updates, telemetry and other background services are off.
"""
import json
import os
import shutil
import subprocess
import tempfile
import time

import trio
from trio_websocket import HandshakeError, open_websocket_url

from harness import Failure, free_port

FIREFOX = "/usr/bin/firefox-esr"

PREFERENCES = {
    "network.proxy.type": 1,
    "network.proxy.http": "127.0.0.1",
    "network.proxy.http_port": 9,
    "network.proxy.ssl": "127.0.0.1",
    "network.proxy.ssl_port": 9,
    "network.proxy.no_proxies_on": "127.0.0.1",
    "network.proxy.allow_hijacking_localhost": False,
    "app.update.enabled": False,
    "app.normandy.enabled": False,
    "browser.safebrowsing.malware.enabled": False,
    "browser.safebrowsing.phishing.enabled": False,
    "datareporting.policy.dataSubmissionEnabled": False,
    "datareporting.healthreport.uploadEnabled": False,
    "toolkit.telemetry.enabled": False,
    "extensions.update.enabled": False,
    "browser.shell.checkDefaultBrowser": False,
}


def skip_reason():
    if not os.access(FIREFOX, os.X_OK):
        return "%s is missing (package firefox-esr)" % FIREFOX
    return None


class Session:
    """One BiDi session on a running Firefox, in one browsing context."""

    def __init__(self, ws):
        self.ws = ws
        self.last_id = 0
        self.context = None

    async def call(self, method, **params):
        self.last_id += 1
        ident = self.last_id
        await self.ws.send_message(json.dumps({"id": ident, "method": method, "params": params}))
        while True:
            message = json.loads(await self.ws.get_message())
            if message.get("id") != ident:
                continue  # an event
            if message.get("type") == "error":
                raise Failure("Firefox %s: %s" % (method, message.get("message", message)))
            return message["result"]

    async def open(self, width, height):
        await self.call("session.new",
                        capabilities={"alwaysMatch": {"acceptInsecureCerts": True}})
        tree = await self.call("browsingContext.getTree")
        self.context = tree["contexts"][0]["context"]
        await self.call("browsingContext.setViewport", context=self.context,
                        viewport={"width": width, "height": height})

    async def go(self, url):
        await self.call("browsingContext.navigate", context=self.context, url=url,
                        wait="complete")

    async def js(self, expression):
        """The value of a script expression in the page (promises awaited)."""
        result = await self.call("script.evaluate", expression=expression, awaitPromise=True,
                                 target={"context": self.context})
        if result.get("type") == "exception":
            raise Failure("Firefox script: %s" % result["exceptionDetails"]["text"])
        return result["result"].get("value")

    async def wait(self, what, expression, limit=10.0):
        """The expression's value once it is true; Failure after limit seconds."""
        end = time.monotonic() + limit
        while time.monotonic() < end:
            value = await self.js(expression)
            if value:
                return value
            await trio.sleep(0.1)
        raise Failure("%s: not within %.0f s in Firefox" % (what, limit))


def run(steps, width=1280, height=800):
    """Starts headless Firefox with a profile of its own, runs `await steps(session)` and
    stops the browser again, whatever happened."""
    profile = tempfile.mkdtemp(prefix="avlo-firefox.")
    with open(os.path.join(profile, "user.js"), "w") as f:
        for name, value in PREFERENCES.items():
            f.write("user_pref(%s, %s);\n" % (json.dumps(name), json.dumps(value)))
    port = free_port()
    browser = subprocess.Popen(
        [FIREFOX, "--headless", "--no-remote", "--profile", profile,
         "--remote-debugging-port=%d" % port],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
        env=dict(os.environ, HOME=profile, MOZ_CRASHREPORTER_DISABLE="1"))

    async def main():
        deadline = time.monotonic() + 30
        while True:  # the remote agent listens once the browser is up
            try:
                async with open_websocket_url("ws://127.0.0.1:%d/session" % port) as ws:
                    session = Session(ws)
                    await session.open(width, height)
                    await steps(session)
                    await session.call("session.end")
                    return
            except (OSError, HandshakeError):
                if time.monotonic() > deadline:
                    raise Failure("Firefox's remote agent did not answer within 30 s")
                await trio.sleep(0.2)

    try:
        trio.run(main)
    finally:
        browser.terminate()
        try:
            browser.wait(10)
        except subprocess.TimeoutExpired:
            browser.kill()
            browser.wait()
        shutil.rmtree(profile, ignore_errors=True)
