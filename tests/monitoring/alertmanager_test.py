#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""monitoring/alertmanager.yml in a real Alertmanager on loopback, with its
timers shortened and its receivers pointed at a webhook here: floods become
single notifications and held-back alerts are never told.

  500 slow LUNs of one appliance      one notification firing, one resolved
  100 appliances down                 one notification
  an appliance down                   its scan and LUN alerts held back
  a LUN critical and warning          the warning held back
  Watchdog                            its own receiver only
"""
import http.server
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

AM = os.environ.get("ALERTMANAGER") or shutil.which("prometheus-alertmanager")
CONFIG = os.path.join(os.environ["MONITORING"], "alertmanager.yml")
GROUP_WAIT, GROUP_INTERVAL = 1, 2


def fail(msg):
    print(f"FAIL: {msg}", file=sys.stderr)
    sys.exit(1)


class Hook:
    def __init__(self):
        self.got = []  # (receiver, {alertname, status, count, statuses})
        self.lock = threading.Lock()
        hook = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                msg = json.loads(self.rfile.read(int(self.headers["Content-Length"])))
                with hook.lock:
                    hook.got.append((self.path.strip("/"), msg))
                self.send_response(200)
                self.end_headers()

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/"

    def notifications(self):
        with self.lock:
            return list(self.got)


def wait(what, bound, check):
    end = time.time() + bound
    while time.time() < end:
        got = check()
        if got:
            return got
        time.sleep(0.1)
    fail(f"{what}: not within {bound} s")


def main():
    if not AM:
        fail("prometheus-alertmanager is needed")
    work = tempfile.mkdtemp(prefix="alertmanager-test.")
    hook = Hook()
    proc = None
    try:
        with open(CONFIG) as f:
            text = f.read()
        for old, new in (("http://127.0.0.1:9095/", hook.url), ("\n  group_wait: 30s\n", f"\n  group_wait: {GROUP_WAIT}s\n"),
                         ("\n  group_interval: 5m\n", f"\n  group_interval: {GROUP_INTERVAL}s\n")):
            if old not in text:
                fail(f"alertmanager.yml has no {old.strip()!r}")
            text = text.replace(old, new)
        with open(os.path.join(work, "am.yml"), "w") as f:
            f.write(text)
        # A free loopback port: tried again on another if taken meanwhile.
        for _ in range(5):
            port = random.randrange(20000, 32000)
            proc = subprocess.Popen([AM, f"--config.file={work}/am.yml", f"--storage.path={work}/data",
                                     f"--web.listen-address=127.0.0.1:{port}", "--cluster.listen-address=",
                                     "--log.level=warn"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            base = f"http://127.0.0.1:{port}"

            def ready():
                if proc.poll() is not None:
                    return "exited"
                try:
                    urllib.request.urlopen(base + "/-/ready", timeout=1).read()
                    return "ready"
                except Exception:
                    return None
            if wait("alertmanager ready", 30, ready) == "ready":
                break
            proc.wait()
            proc = None
        if proc is None:
            fail("alertmanager did not start")

        def post(alerts):
            req = urllib.request.Request(base + "/api/v2/alerts", json.dumps(alerts).encode(),
                                         {"Content-Type": "application/json"})
            urllib.request.urlopen(req, timeout=10).read()

        def alert(name, severity, **labels):
            return {"labels": dict(alertname=name, severity=severity, job="tarniscsitop", **labels)}
        slow = [alert("TarniscsitopLunLatencyHigh", "warning", appliance="a-1", backstore="iblock_0",
                      lun=f"LUN_{i}", device=f"l-{i}") for i in range(500)]
        down = [alert("TarniscsitopExporterDown", "critical", appliance=f"d-{i:03d}", instance=f"10.0.{i}.1:13260")
                for i in range(100)]
        held = [alert("TarniscsitopExporterDown", "critical", appliance="i-1", instance="127.1.0.1:13260"),
                alert("TarniscsitopScrapeFailing", "critical", appliance="i-1"),
                alert("TarniscsitopLunLatencyHigh", "warning", appliance="i-1", backstore="iblock_0", lun="LUN_0"),
                alert("TarniscsitopLunUnreadable", "warning", appliance="i-1", backstore="iblock_0", lun="LUN_1")]
        both = [alert("TarniscsitopLunLatencyHigh", sev, appliance="a-2", backstore="fileio_0", lun="LUN_0")
                for sev in ("warning", "critical")]
        watchdog = [{"labels": {"alertname": "Watchdog", "severity": "none"}}]
        post(slow + down + held + both + watchdog)

        # Everything is told after group_wait; nothing more comes in two
        # group intervals after.
        wait("the first notifications", 20, lambda: len(hook.notifications()) >= 4)
        time.sleep(2 * GROUP_INTERVAL + 1)
        got = hook.notifications()
        table = sorted((r, m["groupLabels"].get("alertname"), m["groupLabels"].get("appliance", ""), len(m["alerts"]))
                       for r, m in got)
        want = sorted([("ticket", "TarniscsitopLunLatencyHigh", "a-1", 500),
                       ("pager", "TarniscsitopExporterDown", "", 101),
                       ("pager", "TarniscsitopLunLatencyHigh", "a-2", 1),
                       ("deadman", "Watchdog", "", 1)])
        if table != want:
            fail(f"notifications (receiver, alert, appliance, alerts) {table}, not {want}")
        told = {json.dumps(a["labels"], sort_keys=True) for _, m in got for a in m["alerts"]}
        for a in held[1:] + both[:1]:
            if json.dumps(a["labels"], sort_keys=True) in told:
                fail(f"told although held back: {a['labels']}")
        status = json.loads(urllib.request.urlopen(base + "/api/v2/alerts", timeout=10).read())
        inhibited = {a["labels"]["alertname"] + "/" + a["labels"]["appliance"] + "/" + a["labels"]["severity"]
                     for a in status if a["status"]["inhibitedBy"]}
        want_held = {"TarniscsitopScrapeFailing/i-1/critical", "TarniscsitopLunLatencyHigh/i-1/warning",
                     "TarniscsitopLunUnreadable/i-1/warning", "TarniscsitopLunLatencyHigh/a-2/warning"}
        if inhibited != want_held:
            fail(f"inhibited {sorted(inhibited)}, not {sorted(want_held)}")

        # The 500 resolve at once: one notification more, for that group.
        before = len(got)
        now = time.strftime("%Y-%m-%dT%H:%M:%S.000Z", time.gmtime(time.time() - 1))
        post([dict(a, endsAt=now) for a in slow])
        wait("the resolved notification", 20, lambda: len(hook.notifications()) > before)
        time.sleep(2 * GROUP_INTERVAL + 1)
        more = hook.notifications()[before:]
        resolved = [(r, len(m["alerts"]), {a["status"] for a in m["alerts"]}) for r, m in more if r != "deadman"]
        if resolved != [("ticket", 500, {"resolved"})]:
            fail(f"after resolving the 500: {resolved}, not one notification of 500 resolved")
        print("ok: 500 slow LUNs one notification each way, 101 appliances down one, "
              "4 alerts held back, Watchdog to its own receiver")
    finally:
        if proc is not None:
            proc.terminate()
            try:
                proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        hook.server.shutdown()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
