"""What the web console's browser tests share: a simulated site, the headless monitor serving
the console over HTTPS and its accounts (the browser itself: chromium.py).

Everything lives on this machine: the simulated amplifiers on 127.0.1xx.x loopback addresses,
discovery sent to a loopback address nobody listens on, the monitor's web service on
127.0.0.1, and Chromium told to resolve no name and to send anything that is not loopback to a
proxy address where nothing listens. Every process started here is stopped by Site.stop() and
every wait is bounded.

Debian's python3-selenium belongs to /usr/bin/python3; the tests are run with it.
"""
import json
import os
import re
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.error
import urllib.request

CHROMIUM = "/usr/bin/chromium"  # driven by chromium.py
CHROMEDRIVER = "/usr/bin/chromedriver"
DISCOVERY_NOWHERE = "127.0.131.254"  # nothing listens there: discovery stays on loopback
START_LIMIT = 30.0  # the monitor's web service up, a device's first status handled
UI_LIMIT = 10.0  # what the page must show after something it can see at once


class Failure(Exception):
    pass


def skip_reason():
    """Why the browser tests cannot run here, or None."""
    for path in (CHROMIUM, CHROMEDRIVER):
        if not os.access(path, os.X_OK):
            return "%s is missing (packages chromium, chromium-driver)" % path
    try:
        import selenium  # noqa: F401
    except ImportError:
        return "Python's selenium is missing (package python3-selenium)"
    return None


# The programs under test, from the command line: MONITOR DEVSIM [unittest's options].
PATHS = {}


def run_tests(module_name):
    """unittest's main with the suite's exit codes: 77 when the browser cannot run here
    (outside CI, where it must)."""
    if len(sys.argv) < 3:
        print("usage: %s MONITOR DEVSIM [unittest options]" % sys.argv[0])
        return 2
    PATHS["monitor"], PATHS["devsim"] = sys.argv[1], sys.argv[2]
    del sys.argv[1:3]
    reason = skip_reason()
    if reason:
        if os.environ.get("CI") == "true":
            print("browser tests: FAILED: %s" % reason)
            return 1
        print("browser tests: skipped: %s" % reason)
        return 77
    program = unittest.main(module=module_name, exit=False, verbosity=2, argv=sys.argv)
    return 0 if program.result.wasSuccessful() else 1


def free_port(address="127.0.0.1"):
    with socket.socket() as s:
        s.bind((address, 0))
        return s.getsockname()[1]


def wait_for(what, probe, limit=UI_LIMIT, every=0.05):
    """Calls probe until it returns something true; returns that value."""
    deadline = time.monotonic() + limit
    last_error = None
    while True:
        try:
            value = probe()
            if value:
                return value
        except Exception as error:  # a page in the middle of a change: try again
            last_error = error
        if time.monotonic() >= deadline:
            raise Failure("%s: not within %.1f s (last error: %r)" % (what, limit, last_error))
        time.sleep(every)


class Device:
    """One amplifier of the site: in the simulator (sim_index) and/or in the settings."""

    def __init__(self, name, address, model="00", serial="12000001", monitored=True,
                 simulated=True, faults=()):
        self.name = name
        self.address = address
        self.model = model  # the simulator's model code; the settings' model is one more
        self.serial = serial
        self.monitored = monitored
        self.simulated = simulated
        self.faults = list(faults)  # the simulator's --fault values without the index
        self.sim_index = None
        self.id = None  # the web service's id, read from /api/devices


def settings_text(devices, web_port, poll_ms=1000):
    lines = ["[Options]", "Poll=%d" % poll_ms, "Log=1", "Avlo=1", "Startup=0",
             "[AVLO]", "Registered=%d" % len(devices)]
    for i, d in enumerate(devices):
        lines += ["Name %d=%s" % (i, d.name), "IP %d=%s" % (i, d.address),
                  "avlo %d=%d" % (i, 1 if d.monitored else 0),
                  "Model %d=%d" % (i, int(d.model) + 1), "Serial %d=%s" % (i, d.serial)]
    lines += ["[Web]", "On=1", "Address=127.0.0.1", "Port=%d" % web_port, "Tls=1",
              "CertFile=", "KeyFile=", "MetricsToken="]
    return "\r\n".join(lines) + "\r\n"


class Output:
    """A process's output, read on a thread, kept whole and searchable while it runs."""

    def __init__(self, stream, path):
        self.lines = []
        self.lock = threading.Lock()
        self.changed = threading.Condition(self.lock)
        self.file = open(path, "w")
        self.thread = threading.Thread(target=self._read, args=(stream,), daemon=True)
        self.thread.start()

    def _read(self, stream):
        for line in stream:
            stamped = (time.time(), line.rstrip("\n"))
            self.file.write(line)
            self.file.flush()
            with self.lock:
                self.lines.append(stamped)
                self.changed.notify_all()

    def mark(self):
        with self.lock:
            return len(self.lines)

    def wait_line(self, what, pattern, since=0, limit=UI_LIMIT):
        """The first line from index since on that matches pattern (a regex): its match."""
        regex = re.compile(pattern)
        deadline = time.monotonic() + limit
        with self.lock:
            while True:
                for _, line in self.lines[since:]:
                    found = regex.search(line)
                    if found:
                        return found
                left = deadline - time.monotonic()
                if left <= 0:
                    raise Failure("%s: no line like %r within %.1f s" % (what, pattern, limit))
                self.changed.wait(left)


class Site:
    """A scratch folder, a simulated site and the headless monitor serving the console."""

    def __init__(self, monitor, devsim, devices, duration=240, trace_status=False, poll_ms=1000):
        self.monitor_path = monitor
        self.devsim_path = devsim
        self.devices = devices
        self.work = tempfile.mkdtemp(prefix="avlo-browser.")
        self.ini = os.path.join(self.work, "site.ini")
        self.cert = os.path.join(self.work, "site-web.crt")
        self.port = free_port()
        self.base = "https://127.0.0.1:%d" % self.port
        self.duration = duration
        self.trace_status = trace_status
        self.sim = None
        self.sim_out = None
        self.monitor = None
        self.monitor_log = None
        self.starts = 0
        with open(self.ini, "w", newline="") as f:
            f.write(settings_text(devices, self.port, poll_ms))

    # --- processes

    def start_simulator(self):
        args = [self.devsim_path, "--discovery-listen", "none", "--duration", str(self.duration)]
        if self.trace_status:
            args.append("--trace-status")
        simulated = [d for d in self.devices if d.simulated]
        for index, d in enumerate(simulated):
            d.sim_index = index
            args += ["--device", "%s:%s:%s" % (d.address, d.model, d.serial)]
            for fault in d.faults:
                args += ["--fault", "%d:%s" % (index, fault)]
        self.sim = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                    stderr=subprocess.STDOUT, text=True, bufsize=1)
        self.sim_out = Output(self.sim.stdout, os.path.join(self.work, "devsim.out"))
        last = simulated[-1]
        self.sim_out.wait_line("the simulator started", r"^\[%d\] %s " % (last.sim_index,
                                                                         re.escape(last.address)))

    def add_user(self, name, role, password):
        result = subprocess.run([self.monitor_path, "--config", self.ini, "--add-user", name,
                                 "--role", role], input=password + "\n", text=True,
                                capture_output=True, timeout=30, env=self._env())
        if result.returncode != 0:
            raise Failure("--add-user %s: %s%s" % (name, result.stdout, result.stderr))

    def _env(self):
        return dict(os.environ, XDG_CONFIG_HOME=self.work, HOME=self.work,
                    XDG_RUNTIME_DIR=self.work)

    def start_monitor(self):
        self.starts += 1
        self.monitor_log = open(os.path.join(self.work, "monitor-%d.out" % self.starts), "w")
        self.monitor = subprocess.Popen(
            [self.monitor_path, "--headless", "--config", self.ini,
             "--lock-file", os.path.join(self.work, "lock"),
             "--discovery-address", DISCOVERY_NOWHERE],
            stdout=self.monitor_log, stderr=subprocess.STDOUT, env=self._env())
        wait_for("the monitor's web service at %s" % self.base, self._serving, START_LIMIT, 0.2)

    def _serving(self):
        self.check_running()
        if not os.path.exists(self.cert):
            return False
        request = urllib.request.Request(self.base + "/", method="GET")
        with urllib.request.urlopen(request, context=self.tls(), timeout=5) as answer:
            return answer.status == 200

    def stop_monitor(self):
        if self.monitor and self.monitor.poll() is None:
            self.monitor.send_signal(signal.SIGTERM)
            try:
                self.monitor.wait(timeout=15)
            except subprocess.TimeoutExpired:
                self.monitor.kill()
                self.monitor.wait()
                raise Failure("the monitor did not end on SIGTERM within 15 s")
        if self.monitor_log:
            self.monitor_log.close()
            self.monitor_log = None

    def stop(self, keep=None):
        """Stops every process; the scratch folder goes too unless keep (default: the
        environment's AVLO_KEEP_SCRATCH=1, for looking into a failure)."""
        if keep is None:
            keep = os.environ.get("AVLO_KEEP_SCRATCH") == "1"
        try:
            self.stop_monitor()
        finally:
            if self.sim and self.sim.poll() is None:
                try:
                    self.sim.stdin.write("quit\n")
                    self.sim.stdin.flush()
                    self.sim.wait(timeout=10)
                except (OSError, subprocess.TimeoutExpired):
                    self.sim.kill()
                    self.sim.wait()
            if keep:
                print("scratch folder kept: %s" % self.work)
            else:
                shutil.rmtree(self.work, ignore_errors=True)

    def check_running(self):
        for name, proc in (("simulator", self.sim), ("monitor", self.monitor)):
            if proc is not None and proc.poll() is not None:
                raise Failure("the %s ended early with status %s" % (name, proc.returncode))

    def tail(self, lines=15):
        """The last lines of every process's output, for a failure's report."""
        text = []
        for name in sorted(os.listdir(self.work)):
            if name.endswith(".out"):
                with open(os.path.join(self.work, name), errors="replace") as f:
                    text.append("---- last lines of %s ----\n%s"
                                % (name, "".join(f.readlines()[-lines:])))
        return "\n".join(text)

    # --- the simulator's console

    def command(self, line):
        """Sends one command to the simulator; the index of its first output line after."""
        mark = self.sim_out.mark()
        self.sim.stdin.write(line + "\n")
        self.sim.stdin.flush()
        return mark

    def sim_list(self, device):
        """The simulator's "list" line of a device."""
        mark = self.command("list")
        return self.sim_out.wait_line("the simulator's list", r"^%d %s .*" % (
            device.sim_index, re.escape(device.address)), mark).group(0)

    # --- the web service, outside the browser

    def tls(self):
        return ssl.create_default_context(cafile=self.cert)

    def api(self, method, path, body=None, headers=None, cookie=None):
        """(status, parsed JSON or text, headers) of one request."""
        data = None
        headers = dict(headers or {})
        if body is not None:
            data = json.dumps(body).encode()
            headers.setdefault("Content-Type", "application/json")
        if cookie:
            headers["Cookie"] = cookie
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers=headers)
        try:
            with urllib.request.urlopen(request, context=self.tls(), timeout=10) as answer:
                return answer.status, self._body(answer), answer.headers
        except urllib.error.HTTPError as error:
            return error.code, self._body(error), error.headers

    @staticmethod
    def _body(answer):
        text = answer.read().decode("utf-8", errors="replace")
        try:
            return json.loads(text)
        except ValueError:
            return text

    def start(self, *users):
        """The simulator, the accounts (name, role, password) and the monitor, and each
        device's id read over the API as the first account; that account's session cookie."""
        self.start_simulator()
        for user in users:
            self.add_user(*user)
        self.start_monitor()
        cookie, _ = self.sign_in_api(users[0][0], users[0][2])
        self.read_ids(cookie)
        return cookie

    def sign_in_api(self, user, password):
        """(cookie header value, csrf token) of a fresh session."""
        status, body, headers = self.api("POST", "/api/session",
                                         {"user": user, "password": password})
        if status != 200:
            raise Failure("sign-in of %s over the API: %s %s" % (user, status, body))
        cookie = headers.get("Set-Cookie", "").split(";")[0]
        return cookie, body.get("csrf", "")

    def read_ids(self, cookie):
        """Fills each device's id from /api/devices (matched by address)."""
        status, body, _ = self.api("GET", "/api/devices", cookie=cookie)
        if status != 200:
            raise Failure("GET /api/devices: %s %s" % (status, body))
        listed = body if isinstance(body, list) else body.get("devices", [])
        by_address = {d["address"]: d for d in listed}
        for d in self.devices:
            if d.address not in by_address:
                raise Failure("%s (%s) missing from /api/devices" % (d.name, d.address))
            d.id = by_address[d.address]["id"]

    def device_json(self, device, cookie):
        status, body, _ = self.api("GET", "/api/devices/%s" % device.id, cookie=cookie)
        if status != 200:
            raise Failure("GET /api/devices/%s: %s %s" % (device.id, status, body))
        return body


class SiteTest(unittest.TestCase):
    """A test case on one Site (cls.site, made by the class's setUpClass): each test starts
    with both programs running, and a failure prints the end of their output."""

    site = None

    def setUp(self):
        self.site.check_running()

    def run(self, result=None):
        before = len(result.failures) + len(result.errors) if result else 0
        outcome = super().run(result)
        if result and len(result.failures) + len(result.errors) > before:
            print(self.site.tail())
        return outcome
