#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""A simulated fleet of appliances, watched the way a site would watch it.

N exporters, each on its own loopback address and its own replayed tree;
a driver that advances their counters by known amounts every second; two
Prometheus shards that split the appliances by hashmod, load the project's
rules and alerts and remote-write the per-appliance aggregates to
VictoriaMetrics; two clustered Alertmanager peers that deliver to a webhook
in this script. Faults are injected while it runs; each must bring its
alert to the webhook once, within a bound, and resolve once repaired.
Figures are printed at the end. Everything started is stopped on exit,
whatever ends it. Exit status 0 when every check held.
"""
import argparse
import ctypes
import hashlib
import http.server
import json
import os
import random
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
MONITORING = os.path.join(HERE, "..", "monitoring")
LATENCY_NORMAL_US = 480
LATENCY_RAISED_US = 200000  # 0.2 s, above the 50 ms alert threshold


def log(msg):
    print(f"[{time.strftime('%H:%M:%S')}] {msg}", flush=True)


class Failed(Exception):
    pass


# ---------------------------------------------------------------- processes
_libc = ctypes.CDLL(None, use_errno=True)


def _die_with_parent():
    # Even a SIGKILL of this script takes its children along.
    _libc.prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


class Procs:
    """Every process this script starts, so that the trap stops them all."""

    def __init__(self):
        self.live = {}

    def start(self, name, argv, logfile):
        out = open(logfile, "ab")
        p = subprocess.Popen(argv, stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                             preexec_fn=_die_with_parent)
        out.close()
        self.live[name] = p
        return p

    def kill(self, name, sig=signal.SIGKILL):
        p = self.live.pop(name, None)
        if p is None:
            return
        try:
            if sig != signal.SIGKILL:
                p.send_signal(sig)
                try:
                    p.wait(timeout=10)
                    return
                except subprocess.TimeoutExpired:
                    pass
            p.send_signal(signal.SIGCONT)
            p.kill()
        except ProcessLookupError:
            pass
        p.wait()

    def stop_all(self):
        for name in list(self.live):
            p = self.live[name]
            if p.poll() is None:
                try:
                    p.send_signal(signal.SIGCONT)
                    p.terminate()
                except ProcessLookupError:
                    pass
        deadline = time.time() + 10
        for name in list(self.live):
            p = self.live.pop(name)
            try:
                p.wait(timeout=max(0.1, deadline - time.time()))
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()


def free_port(host="127.0.0.1"):
    """A port free now, below the range the kernel hands out for outgoing
    connections, so that a server restarted on it finds it free again."""
    while True:
        port = random.randrange(20000, 32000)
        with socket.socket() as s:
            try:
                s.bind((host, port))
                return port
            except OSError:
                continue


def wait_until(what, bound, check, step=0.2):
    """Polls check() until it returns something true; fails after bound s."""
    end = time.time() + bound
    while True:
        got = check()
        if got:
            return got
        if time.time() > end:
            raise Failed(f"{what}: not within {bound} s")
        time.sleep(step)


def http_get(url, timeout=5):
    with urllib.request.urlopen(url, timeout=timeout) as r:
        return r.read()


def reachable(url):
    try:
        http_get(url, timeout=1)
        return True
    except Exception:
        return False


def query(base, promql, at=None):
    args = {"query": promql}
    if at is not None:
        args["time"] = f"{at:.3f}"
    url = f"{base}/api/v1/query?" + urllib.parse.urlencode(args)
    body = json.loads(http_get(url, timeout=20))
    if body.get("status") != "success":
        raise Failed(f"query {promql}: {body}")
    return body["data"]["result"]


def scalar(base, promql, at=None):
    r = query(base, promql, at)
    return float(r[0]["value"][1]) if r else None


# ---------------------------------------------------------------- trees
BACKSTORES = ["epio_0", "fileio_0", "iblock_0"]


class Lun:
    __slots__ = ("index", "dir", "read", "written", "rcmd", "wcmd", "latency", "removed")

    def __init__(self, index, path):
        self.index, self.dir = index, path
        self.read = 1000003 * (index + 1)
        self.written = 7919 * (index + 1)
        self.rcmd = index
        self.wcmd = 2 * index
        self.latency = LATENCY_NORMAL_US
        self.removed = False

    def info_log(self):
        return (f"Status: ACTIVATED  Max Queue Depth: 128  SectorSize: 512  HwMaxSectors: 8192\n"
                f"        Queued/Executing/Writeback: 1/0/0 cmds\n"
                f"ReadCmdCount: {self.rcmd}\nReadBytes: {self.read}\nReadThroughput: 4096\n"
                f"ReadAvgCmdSize: 4096\nReadAvgLatency: {self.latency}\n"
                f"WriteCmdCount: {self.wcmd}\nWriteBytes: {self.written}\nWriteThroughput: 2048\n"
                f"WriteAvgCmdSize: 4096\nWriteAvgLatency: {self.latency}\n"
                f"TotalCmdCount: {self.rcmd + self.wcmd}\nTotalIOLatency: {self.latency}\n"
                f"TotalThroughput: 6144\nTotalIOPS: 2\nRxAvgLatency: 30\nTxAvgLatency: 40\n")

    def write(self):
        path = os.path.join(self.dir, "info_log")
        with open(path + ".new", "w") as f:
            f.write(self.info_log())
        os.rename(path + ".new", path)


class Appliance:
    def __init__(self, k, size, root, host):
        self.k, self.size = k, size
        self.name = f"a-{k:03d}"
        self.root = os.path.join(root, self.name)
        self.host = host
        self.port = 0
        self.core_removed = False
        self.luns = []
        self.shard = None
        core = os.path.join(self.root, "target", "core")
        for b in BACKSTORES:
            os.makedirs(os.path.join(core, b))
            with open(os.path.join(core, b, "hba_info"), "w") as f:
                f.write("HBA Index: 1 plugin: fleet version: v1.0\n")
        with open(os.path.join(self.root, "target", "version"), "w") as f:
            f.write("Target Engine Core ConfigFS Infrastructure v3.5.0 on Linux/x86_64 on 4.19.0\n")
        for i in range(size):
            d = os.path.join(core, BACKSTORES[i % len(BACKSTORES)], f"LUN_{i}")
            os.makedirs(os.path.join(d, "attrib"))
            for fname, text in (("is_skip_resource_monitor", "0\n"), ("lun_name", f"lun-{i:04d}\n"),
                                ("uuid", f"{hashlib.md5(f'{self.name}/{i}'.encode()).hexdigest()}\n")):
                with open(os.path.join(d, "attrib", fname), "w") as f:
                    f.write(text)
            lun = Lun(i, d)
            lun.write()
            self.luns.append(lun)

    @property
    def address(self):
        return f"{self.host}:{self.port}"

    def read_sum(self):
        return sum(l.read for l in self.luns)


class Driver(threading.Thread):
    """Advances the first `active` LUNs of every appliance once a second by
    known amounts and keeps the ledger of what it added."""

    def __init__(self, appliances, active):
        super().__init__(daemon=True)
        self.appliances, self.active = appliances, active
        self.lock = threading.Lock()
        self.added = {a.name: 0 for a in appliances}
        self.ticks = []  # (time the tick's files were in place, {name: read sum})
        self.running = threading.Event()
        self.done = threading.Event()

    def step(self, a, lun):
        return 4096 * (1 + (a.k * 7 + lun.index) % 13)

    def run(self):
        nxt = time.time()
        while not self.done.is_set():
            with self.lock:
                if self.running.is_set():
                    for a in self.appliances:
                        for lun in a.luns[:self.active]:
                            inc = self.step(a, lun)
                            lun.read += inc
                            lun.written += inc // 2
                            lun.rcmd += inc // 4096
                            lun.wcmd += 1
                            self.added[a.name] += inc
                            if not lun.removed and not a.core_removed:
                                lun.write()
                    self.ticks.append((time.time(), {a.name: a.read_sum() for a in self.appliances}))
                    del self.ticks[:-200]
            nxt += 1.0
            time.sleep(max(0.0, nxt - time.time()))


# ---------------------------------------------------------------- webhook
class Webhook:
    """Records every notification the Alertmanager peers deliver."""

    def __init__(self, logfile):
        self.deliveries = []
        self.lock = threading.Lock()
        hook = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
                now = time.time()
                try:
                    msg = json.loads(body)
                except ValueError:
                    msg = {}
                with hook.lock:
                    for alert in msg.get("alerts", []):
                        hook.deliveries.append((now, alert.get("status"), alert.get("labels", {})))
                    with open(logfile, "a") as f:
                        f.write(json.dumps({"received": now, "message": msg}) + "\n")
                self.send_response(200)
                self.end_headers()

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def matching(self, status, labels, since=0.0):
        with self.lock:
            return [t for t, s, l in self.deliveries
                    if s == status and t >= since and all(l.get(k) == v for k, v in labels.items())]

    def all_since(self, since):
        with self.lock:
            return [(t, s, l) for t, s, l in self.deliveries if t >= since]


# ---------------------------------------------------------------- the fleet
def parse_sizes(text):
    sizes = []
    for part in text.split(","):
        luns, count = part.split(":")
        sizes += [int(luns)] * int(count)
    return sizes


class Fleet:
    def __init__(self, args):
        self.args = args
        self.work = tempfile.mkdtemp(prefix="fleet.")
        self.procs = Procs()
        self.appliances = []
        self.shards = []
        self.alertmanagers = []
        self.vm = None
        self.failures = []
        self.fault_rows = []
        self.figures = []
        # A second octet of its own keeps this fleet's addresses apart from
        # another one's on the same machine.
        self.net = random.randint(16, 250)

    # -- setup
    def build(self):
        sizes = sorted(parse_sizes(self.args.sizes))
        t0 = time.time()
        for k, size in enumerate(sizes, 1):
            host = f"127.{self.net}.{k // 250}.{k % 250 + 1}"
            self.appliances.append(Appliance(k, size, os.path.join(self.work, "trees"), host))
        log(f"{len(self.appliances)} trees, {sum(sizes)} LUNs, in {time.time() - t0:.1f} s")
        self.driver = Driver(self.appliances, self.args.active_luns)

    def start_exporter(self, a):
        logfile = os.path.join(self.work, f"exporter-{a.name}.log")
        open(logfile, "w").close()
        self.procs.start(f"exporter-{a.name}",
                         [self.args.exporter, f"--web.listen-address={a.host}:{a.port}", "--root", a.root],
                         logfile)
        if a.port == 0:
            pat = re.compile(r"listening on " + re.escape(a.host) + r":(\d+)")

            def port():
                with open(logfile) as f:
                    m = pat.search(f.read())
                return int(m.group(1)) if m else None
            a.port = wait_until(f"exporter {a.name} listening", 20, port, 0.05)
        else:
            wait_until(f"exporter {a.name} back", 20, lambda: reachable(f"http://{a.address}/"), 0.1)

    def write_configs(self):
        alerts = open(os.path.join(MONITORING, "alerts.yml")).read()
        # The fleet's copy: every `for` shortened, so that faults show in
        # seconds; expressions and thresholds are the shipped ones.
        alerts = re.sub(r"(?m)^(\s+for: )\S+$", rf"\g<1>{self.args.alert_for}", alerts)
        with open(os.path.join(self.work, "alerts-fleet.yml"), "w") as f:
            f.write(alerts)
        shutil.copy(os.path.join(MONITORING, "rules.yml"), os.path.join(self.work, "rules.yml"))
        with open(os.path.join(HERE, "prometheus-shard.yml")) as f:
            template = f.read()
        targets = [{"targets": [a.address], "labels": {"appliance": a.name, "luns": str(a.size)}}
                   for a in self.appliances]
        with open(os.path.join(self.work, "appliances.json"), "w") as f:
            json.dump(targets, f)
        for i, shard in enumerate(self.shards):
            text = (template.replace("SHARD_INDEX", str(i)).replace("SHARD_COUNT", str(len(self.shards)))
                    .replace("SCRAPE_INTERVAL", self.args.scrape_interval)
                    .replace("SCRAPE_TIMEOUT", self.args.scrape_timeout)
                    .replace("SELF_ADDRESS", f"127.0.0.1:{shard['port']}")
                    .replace("ALERTMANAGERS", ", ".join(f"'127.0.0.1:{m['port']}'" for m in self.alertmanagers))
                    .replace("GLOBAL_WRITE_URL", f"{self.vm}/api/v1/write"))
            shard["config"] = os.path.join(self.work, f"prometheus-{i}.yml")
            with open(shard["config"], "w") as f:
                f.write(text)

    def start_shard(self, i):
        s = self.shards[i]
        self.procs.start(f"prometheus-{i}", [
            self.args.prometheus, f"--config.file={s['config']}",
            f"--storage.tsdb.path={os.path.join(self.work, f'prometheus-{i}-data')}",
            f"--web.listen-address=127.0.0.1:{s['port']}", "--log.level=warn"],
            os.path.join(self.work, f"prometheus-{i}.log"))
        wait_until(f"prometheus shard {i} ready", 60, lambda: reachable(s["url"] + "/-/ready"))

    def start_alertmanager(self, i):
        m = self.alertmanagers[i]
        other = self.alertmanagers[1 - i]
        self.procs.start(f"alertmanager-{i}", [
            self.args.alertmanager, f"--config.file={os.path.join(self.work, 'alertmanager.yml')}",
            f"--storage.path={os.path.join(self.work, f'alertmanager-{i}-data')}",
            f"--web.listen-address=127.0.0.1:{m['port']}",
            f"--cluster.listen-address=127.0.0.1:{m['cluster']}",
            f"--cluster.peer=127.0.0.1:{other['cluster']}",
            "--cluster.peer-timeout=2s", "--cluster.settle-timeout=2s", "--cluster.reconnect-interval=1s",
            "--log.level=warn"],
            os.path.join(self.work, f"alertmanager-{i}.log"))
        wait_until(f"alertmanager {i} ready", 30, lambda: reachable(m["url"] + "/-/ready"))

    def cluster_size(self, i):
        try:
            st = json.loads(http_get(self.alertmanagers[i]["url"] + "/api/v2/status"))
            return len([p for p in st["cluster"]["peers"]])
        except Exception:
            return 0

    def start(self):
        log(f"work directory {self.work}")
        self.build()
        self.webhook = Webhook(os.path.join(self.work, "deliveries.jsonl"))
        vm_port = free_port()
        self.vm = f"http://127.0.0.1:{vm_port}"
        self.procs.start("victoria-metrics", [
            self.args.victoria_metrics, f"-httpListenAddr=127.0.0.1:{vm_port}",
            f"-storageDataPath={os.path.join(self.work, 'vm-data')}", "-retentionPeriod=1",
            "-search.latencyOffset=0s", "-search.disableCache", "-loggerLevel=ERROR"],
            os.path.join(self.work, "victoria-metrics.log"))
        wait_until("victoria-metrics ready", 30, lambda: reachable(self.vm + "/health"))
        for i in range(2):
            p = free_port()
            self.alertmanagers.append({"port": p, "cluster": free_port(), "url": f"http://127.0.0.1:{p}"})
        for i in range(2):
            p = free_port()
            self.shards.append({"port": p, "url": f"http://127.0.0.1:{p}"})
        with open(os.path.join(HERE, "alertmanager.yml")) as f:
            am = f.read().replace("WEBHOOK_URL", self.webhook.url)
        with open(os.path.join(self.work, "alertmanager.yml"), "w") as f:
            f.write(am)
        for i in range(2):
            self.start_alertmanager(i)
        wait_until("alertmanager cluster of 2", 30, lambda: self.cluster_size(0) == 2 and self.cluster_size(1) == 2)
        t0 = time.time()
        for a in self.appliances:
            self.start_exporter(a)
        log(f"{len(self.appliances)} exporters up in {time.time() - t0:.1f} s")
        probe = http_get(f"http://{self.appliances[0].address}/metrics").decode()
        self.has_retries = "tarniscsitop_exporter_report_retries_total" in probe
        self.write_configs()
        for i in range(2):
            self.start_shard(i)
        self.assign_shards()
        # The driver starts once the global store holds every appliance's
        # starting total, so that its increments are all that is added.
        for a in self.appliances:
            a.base = a.read_sum()
        wait_until("every appliance's total in the global store", 120, self.global_has_base, 0.5)
        self.t_start = time.time()
        self.driver.start()
        self.driver.running.set()
        log("driver running")

    def assign_shards(self):
        def assigned():
            seen = {}
            for i, s in enumerate(self.shards):
                body = json.loads(http_get(s["url"] + "/api/v1/targets?state=active"))
                for t in body["data"]["activeTargets"]:
                    if t["labels"].get("job") == "tarniscsitop" and t["health"] == "up":
                        seen[t["labels"]["appliance"]] = i
            return seen if len(seen) == len(self.appliances) else None
        seen = wait_until("every appliance scraped by one shard", 60, assigned, 0.5)
        for a in self.appliances:
            a.shard = seen[a.name]
        counts = [sum(1 for a in self.appliances if a.shard == i) for i in range(2)]
        log(f"shards: {counts[0]} and {counts[1]} appliances")

    def global_has_base(self):
        got = query(self.vm, "instance:tarniscsitop_lun_read_bytes:sum")
        vals = {r["metric"].get("appliance"): float(r["value"][1]) for r in got}
        return all(vals.get(a.name) == a.base for a in self.appliances)

    # -- faults
    def appliance(self, shard=None, size=None, exclude=()):
        for a in self.appliances:
            if (shard is None or a.shard == shard) and (size is None or a.size == size) and a not in exclude:
                return a
        raise Failed(f"no appliance on shard {shard} of size {size}")

    def fault_actions(self, kind, a):
        """(inject, repair, alert labels) of one fault on appliance a."""
        d = self.driver
        if kind == "exporter-killed":
            return (lambda: self.procs.kill(f"exporter-{a.name}"), lambda: self.start_exporter(a),
                    {"alertname": "TarniscsitopExporterDown", "appliance": a.name})
        if kind == "exporter-stopped":
            p = lambda: self.procs.live[f"exporter-{a.name}"]
            return (lambda: p().send_signal(signal.SIGSTOP), lambda: p().send_signal(signal.SIGCONT),
                    {"alertname": "TarniscsitopExporterDown", "appliance": a.name})
        if kind == "core-removed":
            target = os.path.join(a.root, "target")

            def inject():
                with d.lock:
                    os.rename(target, target + ".removed")
                    a.core_removed = True

            def repair():
                with d.lock:
                    os.rename(target + ".removed", target)
                    a.core_removed = False
            return inject, repair, {"alertname": "TarniscsitopScrapeFailing", "appliance": a.name}
        if kind == "latency-raised":
            lun = a.luns[0]

            def setlat(us):
                with d.lock:
                    lun.latency = us
                    lun.write()
            return (lambda: setlat(LATENCY_RAISED_US), lambda: setlat(LATENCY_NORMAL_US),
                    {"alertname": "TarniscsitopLunLatencyHigh", "appliance": a.name, "device": "lun-0000"})
        if kind == "luns-removed":
            gone = a.luns[-10:]
            stash = os.path.join(self.work, f"removed-{a.name}")

            def inject():
                with d.lock:
                    os.makedirs(stash, exist_ok=True)
                    for lun in gone:
                        os.rename(lun.dir, os.path.join(stash, str(lun.index)))
                        lun.removed = True

            def repair():
                with d.lock:
                    for lun in gone:
                        os.rename(os.path.join(stash, str(lun.index)), lun.dir)
                        lun.removed = False
                        lun.write()
            return inject, repair, {"alertname": "TarniscsitopLunsDisappeared", "appliance": a.name}
        raise Failed(f"unknown fault {kind}")

    def run_faults(self, faults, label):
        """Injects the faults at once, waits for each alert, repairs them all
        and waits for each to resolve; one delivery each, both ways."""
        t_inject = {}
        for kind, a in faults:
            inject, repair, labels = self.fault_actions(kind, a)
            t_inject[kind] = (time.time(), repair, labels, a)
            inject()
            log(f"{label}: {kind} on {a.name} (shard {a.shard})")
        fired = {}
        for kind, (t0, _, labels, a) in t_inject.items():
            try:
                got = wait_until(f"{labels['alertname']} for {kind}", self.args.alert_bound,
                                 lambda: self.webhook.matching("firing", labels, t0))
                fired[kind] = got[0] - t0
            except Failed as e:
                self.failures.append(str(e))
        # An alert that resolves sooner than the peers' timeout would be told
        # by both (each saw it firing before the other's word came in): real
        # faults last longer than that, so these do too.
        time.sleep(self.args.hold)
        t_repair = {}
        for kind, (t0, repair, labels, a) in t_inject.items():
            repair()
            t_repair[kind] = time.time()
        for kind, (t0, _, labels, a) in t_inject.items():
            resolved = None
            try:
                got = wait_until(f"{labels['alertname']} resolved after {kind}", self.args.alert_bound,
                                 lambda: self.webhook.matching("resolved", labels, t_repair[kind]))
                resolved = got[0] - t_repair[kind]
            except Failed as e:
                self.failures.append(str(e))
            self.fault_rows.append((label, kind, a.name, labels["alertname"], fired.get(kind), resolved, labels, t0))

    def check_once(self):
        """Every fault's alert arrived once firing and once resolved, however
        many peers and shards carried it."""
        for label, kind, name, alert, fired, resolved, labels, t0 in self.fault_rows:
            f = len(self.webhook.matching("firing", labels, t0))
            r = len(self.webhook.matching("resolved", labels, t0))
            if fired is not None and f != 1:
                self.failures.append(f"{kind} on {name}: {alert} delivered firing {f} times, not once")
            if resolved is not None and r != 1:
                self.failures.append(f"{kind} on {name}: {alert} delivered resolved {r} times, not once")
        expected = [r[6] for r in self.fault_rows]
        for t, status, labels in self.webhook.all_since(self.t_start):
            if not any(all(labels.get(k) == v for k, v in e.items()) for e in expected):
                self.failures.append(f"unexpected alert delivered ({status}): {labels}")

    def shard_restart(self):
        """Shard 0 killed and restarted: the other shard scrapes on, and an
        appliance of the restarted shard still gets its alert."""
        other = self.shards[1]["url"]
        t0 = time.time()
        self.procs.kill("prometheus-0")
        log("shard 0 killed")
        time.sleep(self.args.shard_outage)
        self.start_shard(0)
        outage = time.time() - t0
        log(f"shard 0 back after {outage:.1f} s")
        interval = float(self.args.scrape_interval.rstrip("s"))
        span = int(outage)
        got = query(other, f'min(count_over_time(up{{job="tarniscsitop"}}[{span}s]))')
        seen = float(got[0]["value"][1]) if got else 0
        if seen < 0.7 * span / interval:
            self.failures.append(f"shard 1 scraped only {seen:.0f} times in {span} s while shard 0 was down")
        else:
            log(f"shard 1 scraped on: at least {seen:.0f} scrapes per target in the {span} s outage")
        # Its samples are taken again: the restarted shard's targets are up.
        wait_until("shard 0 scraping again", 30, lambda: scalar(
            self.shards[0]["url"], 'sum(up{job="tarniscsitop"})') == sum(1 for a in self.appliances if a.shard == 0))
        a = self.appliance(shard=0, exclude=self.used)
        self.used.append(a)
        self.run_faults([("exporter-killed", a)], "after shard restart")

    def alertmanager_peer_killed(self):
        # Not while a notification is in flight: a peer killed before it has
        # gossiped what it just sent leaves the other to send it again.
        time.sleep(3)
        self.procs.kill("alertmanager-0")
        log("alertmanager peer 0 killed")
        a = self.appliance(exclude=self.used)
        self.used.append(a)
        self.run_faults([("latency-raised", a)], "one alertmanager peer")
        self.start_alertmanager(0)
        wait_until("alertmanager cluster of 2 again", 30,
                   lambda: self.cluster_size(0) == 2 and self.cluster_size(1) == 2)

    def run(self):
        wanted = self.args.faults.split(",")
        self.used = []
        concurrent = []
        for kind in ("exporter-killed", "exporter-stopped", "core-removed", "latency-raised", "luns-removed"):
            if kind not in wanted:
                continue
            if kind == "core-removed" and not self.has_retries:
                log("SKIPPED core-removed: this exporter has no tarniscsitop_exporter_report_retries_total, "
                    "so it predates reporting a missing target core as a failed scrape")
                continue
            a = self.appliance(exclude=self.used)
            self.used.append(a)
            concurrent.append((kind, a))
        time.sleep(self.args.warmup)
        if concurrent:
            self.run_faults(concurrent, "appliance faults")
        if "shard-restart" in wanted:
            self.shard_restart()
        if "alertmanager-killed" in wanted:
            self.alertmanager_peer_killed()
        time.sleep(self.args.settle)
        self.measure()
        self.check_exact()
        self.check_once()

    # -- figures
    def check_exact(self):
        with self.driver.lock:
            self.driver.running.clear()
            final = {a.name: a.read_sum() for a in self.appliances}
        for a in self.appliances:
            if final[a.name] - a.base != self.driver.added[a.name]:
                raise Failed(f"ledger of {a.name} does not add up")

        def arrived():
            got = query(self.vm, "instance:tarniscsitop_lun_read_bytes:sum")
            vals = {r["metric"].get("appliance"): float(r["value"][1]) for r in got}
            return vals if all(vals.get(n) == v for n, v in final.items()) else None
        try:
            wait_until("final totals in the global store", 60, arrived, 0.5)
        except Failed:
            pass
        got = query(self.vm, "instance:tarniscsitop_lun_read_bytes:sum")
        start = query(self.vm, "instance:tarniscsitop_lun_read_bytes:sum", at=self.t_start)
        vals = {r["metric"].get("appliance"): float(r["value"][1]) for r in got}
        first = {r["metric"].get("appliance"): float(r["value"][1]) for r in start}
        bad = []
        for a in self.appliances:
            increase = vals.get(a.name, -1) - first.get(a.name, -1)
            if increase != self.driver.added[a.name]:
                bad.append(f"{a.name}: global store {increase:.0f}, driver {self.driver.added[a.name]}")
        total = sum(self.driver.added.values())
        if bad:
            self.failures.append("read-byte increase in the global store differs: " + "; ".join(bad[:5]))
        else:
            self.figures.append(f"exactness: per-appliance read-byte increase in the global store equals the "
                                f"driver's increments for all {len(self.appliances)} appliances "
                                f"({total} bytes in all)")

    def measure(self):
        span = int(time.time() - self.t_start)
        f = self.figures
        f.append(f"run: {len(self.appliances)} appliances, {sum(a.size for a in self.appliances)} LUNs, "
                 f"scrape interval {self.args.scrape_interval}, {span} s of traffic")
        for size in sorted({a.size for a in self.appliances}):
            # Only scrapes that succeeded: a stopped exporter's time out.
            samples = []
            bytes_ = None
            for s in self.shards:
                sel = f'{{job="tarniscsitop",luns="{size}"}}[{span}s]'
                up = {(r["metric"]["appliance"], t) for r in query(s["url"], "up" + sel)
                      for t, v in r["values"] if v == "1"}
                for r in query(s["url"], "scrape_duration_seconds" + sel):
                    samples += [float(v) for t, v in r["values"] if (r["metric"]["appliance"], t) in up]
            a = self.appliance(size=size)
            try:
                bytes_ = len(http_get(f"http://{a.address}/metrics", timeout=10))
            except Exception:
                pass
            if samples:
                samples.sort()
                p = lambda q: samples[min(len(samples) - 1, int(q * len(samples)))]
                f.append(f"scrape duration, {size} LUNs: p50 {p(0.5) * 1000:.1f} ms, p99 {p(0.99) * 1000:.1f} ms "
                         f"({len(samples)} scrapes; {bytes_ or 0} bytes uncompressed)")
        scraped = 0
        for i, s in enumerate(self.shards):
            pid = self.procs.live[f"prometheus-{i}"].pid
            with open(f"/proc/{pid}/status") as st:
                rss = int(re.search(r"VmRSS:\s+(\d+)", st.read()).group(1)) * 1024
            series = scalar(s["url"], "prometheus_tsdb_head_series") or 0
            heap = scalar(s["url"], "go_memstats_heap_inuse_bytes") or 0
            rate = scalar(s["url"], "rate(prometheus_tsdb_head_samples_appended_total[30s])") or 0
            per_scrape = scalar(s["url"], 'sum(scrape_samples_scraped{job="tarniscsitop"})') or 0
            scraped += per_scrape
            napp = sum(1 for a in self.appliances if a.shard == i)
            f.append(f"shard {i}: {napp} appliances, {rate:.0f} samples/s ingested, {series:.0f} head series, "
                     f"RSS {rss / 2**20:.0f} MiB ({rss / max(series, 1):.0f} B per series), "
                     f"heap in use {heap / 2**20:.0f} MiB ({heap / max(series, 1):.0f} B per series)")
        written = scalar(self.vm, 'count({__name__=~".+"})') or 0
        f.append(f"series written to the global store: {written:.0f}, scraped by the shards: {scraped:.0f} "
                 f"({scraped / max(written, 1):.0f} to 1)")
        f.append(self.remote_write_delay())

    def remote_write_delay(self):
        """A tick's known totals, from the moment its files are in place to
        the moment the global store shows them."""
        delays = []
        a = self.appliances[-1]
        for _ in range(5):
            with self.driver.lock:
                t0, sums = self.driver.ticks[-1]
            want = sums[a.name]
            try:
                seen = wait_until("tick visible in the global store", 30, lambda: (
                    (scalar(self.vm, f'instance:tarniscsitop_lun_read_bytes:sum{{appliance="{a.name}"}}') or 0)
                    >= want and time.time()), 0.05)
                delays.append(seen - t0)
            except Failed as e:
                self.failures.append(str(e))
            time.sleep(1.3)
        if not delays:
            return "remote-write delay: not measured"
        return (f"remote-write delay (counter change to the global store), {len(delays)} changes: "
                f"median {statistics.median(delays):.2f} s, max {max(delays):.2f} s")

    def report(self):
        print("\nfault                      | appliance | alert                         | fired after | resolved after")
        print("---------------------------+-----------+-------------------------------+-------------+---------------")
        for label, kind, name, alert, fired, resolved, _, _ in self.fault_rows:
            fs = f"{fired:.1f} s" if fired is not None else "MISSING"
            rs = f"{resolved:.1f} s" if resolved is not None else "MISSING"
            print(f"{kind + ' (' + label + ')':27.27}| {name:10}| {alert:30}| {fs:>11} | {rs:>13}")
        print()
        for line in self.figures:
            print(line)
        print()
        for line in self.failures:
            print("FAIL: " + line)

    def close(self):
        # A second signal must not cut the cleanup short.
        for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            signal.signal(s, signal.SIG_IGN)
        self.driver_stop()
        self.procs.stop_all()
        try:
            self.webhook.server.shutdown()
        except AttributeError:
            pass
        if self.args.keep:
            log(f"kept {self.work}")
        else:
            shutil.rmtree(self.work, ignore_errors=True)

    def driver_stop(self):
        d = getattr(self, "driver", None)
        if d is not None:
            d.done.set()


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--exporter", required=True, help="tarniscsitop_exporter to run")
    ap.add_argument("--sizes", default="64:90,512:9,4096:1", help="LUNS:COUNT,... (default %(default)s)")
    ap.add_argument("--faults", default="exporter-killed,exporter-stopped,core-removed,latency-raised,"
                                        "luns-removed,shard-restart,alertmanager-killed")
    ap.add_argument("--active-luns", type=int, default=8, help="LUNs per appliance the driver advances")
    ap.add_argument("--scrape-interval", default="1s")
    ap.add_argument("--scrape-timeout", default="900ms")
    ap.add_argument("--alert-for", default="4s", help="`for` of every alert in the fleet's copy")
    ap.add_argument("--alert-bound", type=float, default=45, help="seconds an alert may take to arrive")
    ap.add_argument("--warmup", type=float, default=5)
    ap.add_argument("--hold", type=float, default=8, help="seconds a fault stays after its alert arrived")
    ap.add_argument("--settle", type=float, default=3)
    ap.add_argument("--shard-outage", type=float, default=5)
    ap.add_argument("--prometheus", default=shutil.which("prometheus"))
    ap.add_argument("--alertmanager", default=shutil.which("prometheus-alertmanager"))
    ap.add_argument("--victoria-metrics", default=shutil.which("victoria-metrics"))
    ap.add_argument("--keep", action="store_true", help="keep the work directory")
    args = ap.parse_args()
    for tool in ("prometheus", "alertmanager", "victoria_metrics"):
        if not getattr(args, tool):
            print(f"fleet: {tool.replace('_', '-')} not found", file=sys.stderr)
            return 2

    fleet = Fleet(args)

    def trap(signum, _frame):
        raise SystemExit(128 + signum)
    for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(s, trap)
    ok = False
    try:
        fleet.start()
        fleet.run()
        ok = not fleet.failures
    except Failed as e:
        fleet.failures.append(str(e))
    finally:
        try:
            fleet.report()
        finally:
            fleet.close()
    print("fleet: " + ("ok" if ok else "FAILED"))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
