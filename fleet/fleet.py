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
# Above the 50 ms warning, under the 200 ms critical; and one LUN of eight
# at that latency keeps its appliance's command-weighted average under
# 50 ms, whatever share of the commands it serves (half at most).
LATENCY_RAISED_US = 90000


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


class Ports:
    """Ports chosen for the servers started here, below the range the kernel
    hands out for outgoing connections (so that a server restarted on one
    finds it free again), and held until their server has bound them: a
    TCP socket of this script stays bound to each, with SO_REUSEADDR and
    never listening. Another program's bind() fails on a held port and the
    kernel picks no held port for a connection, while the server, which
    binds with SO_REUSEADDR too (Go's net.Listen does), takes it.
    Alertmanager's cluster port is UDP as well, and its UDP listener does
    not set SO_REUSEADDR, so UDP is not held: nothing binds UDP there by
    itself, the range being below the kernel's. release() once the server
    is ready."""

    def __init__(self, host="127.0.0.1"):
        self.host = host
        self.held = {}

    def take(self):
        while True:
            port = random.randrange(20000, 32000)
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            try:
                s.bind((self.host, port))
            except OSError:
                s.close()
                continue
            self.held[port] = s
            return port

    def release(self, *ports):
        for port in ports:
            s = self.held.pop(port, None)
            if s is not None:
                s.close()

    def release_all(self):
        self.release(*list(self.held))


def seconds(duration):
    """A Prometheus duration of one unit (1500ms, 30s, 5m) in seconds."""
    m = re.fullmatch(r"(\d+(?:\.\d+)?)(ms|s|m|h)", duration)
    if not m:
        raise Failed(f"not a duration: {duration}")
    return float(m.group(1)) * {"ms": 0.001, "s": 1, "m": 60, "h": 3600}[m.group(2)]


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
        self.discovered = True  # in the service-discovery file
        self.counted = True  # scraped: the driver advances it
        self.holds = 0  # times its traffic was held: a resume for an older hold is void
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


class Driver(threading.Thread):
    """Advances the first `active` LUNs of every appliance once a second by
    known amounts and keeps the ledger of what it added."""

    def __init__(self, appliances, active):
        super().__init__(daemon=True)
        self.appliances, self.active = appliances, active
        self.lock = threading.Lock()
        self.added = {a.name: 0 for a in appliances}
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
                            # A LUN that is not there, or a core that is
                            # not, serves no I/O. An appliance that leaves
                            # discovery is held still around its absence
                            # (Fleet.discover): what nothing scrapes cannot
                            # be counted, and so its totals stay checked.
                            if lun.removed or a.core_removed or not a.counted:
                                continue
                            inc = self.step(a, lun)
                            lun.read += inc
                            lun.written += inc // 2
                            lun.rcmd += inc // 4096
                            lun.wcmd += 1
                            self.added[a.name] += inc
                            lun.write()
            nxt += 1.0
            time.sleep(max(0.0, nxt - time.time()))


# ---------------------------------------------------------------- webhook
class Webhook:
    """Records every notification the Alertmanager peers deliver, by the
    receiver (the URL's path) and the group it tells."""

    def __init__(self, logfile):
        # (time, receiver, group key, {alert: status}, {alert: labels})
        self.notifications = []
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
                states, labels = {}, {}
                for alert in msg.get("alerts", []):
                    key = json.dumps(alert.get("labels", {}), sort_keys=True)
                    states[key] = alert.get("status")
                    labels[key] = alert.get("labels", {})
                with hook.lock:
                    hook.notifications.append((now, self.path.strip("/"), msg.get("groupKey"), states, labels,
                                               msg.get("status")))
                    with open(logfile, "a") as f:
                        f.write(json.dumps({"received": now, "path": self.path, "message": msg}) + "\n")
                self.send_response(200)
                self.end_headers()

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def tellings(self, since=0.0, receiver=None):
        """(time, status, labels) each time a notification told an alert
        anew: its status differs from the group's notification before, or
        the notification repeats the one before whole (a peer telling what
        the other told). A group's notification lists every alert of the
        group, so one that adds an alert re-lists the others unchanged:
        those are not told again."""
        out = []
        with self.lock:
            last = {}
            for t, r, group, states, labels, _ in self.notifications:
                before = last.get((r, group))
                last[(r, group)] = states
                if t < since or (receiver is not None and r != receiver):
                    continue
                for key, status in states.items():
                    if before is None or before == states or before.get(key) != status:
                        out.append((t, status, labels[key]))
        return out

    def groups(self, since, wanted, until=float("inf")):
        """{group key: [notifications that opened it, that resolved it, the
        others]} of each group told, from `since` until `until`, in a
        notification listing an alert that matches one of `wanted` (label
        sets): what a receiver makes of them. A notification opens its group
        when it says "firing" and the group's one before, if any, said
        "resolved"; it resolves it when it says "resolved" (every alert of
        the group resolved). The others say "firing" of a group already
        firing: alerts added or resolved while others fire."""
        out = {}
        with self.lock:
            last = {}
            for t, r, group, states, labels, status in self.notifications:
                before = last.get((r, group))
                last[(r, group)] = status
                if t < since or t >= until:
                    continue
                if not any(all(labels[key].get(k) == v for k, v in w.items()) for key in states for w in wanted):
                    continue
                counts = out.setdefault(group, [0, 0, 0])
                if status == "resolved":
                    counts[1] += 1
                elif before in (None, "resolved"):
                    counts[0] += 1
                else:
                    counts[2] += 1
        return out

    def matching(self, status, labels, since=0.0):
        return [t for t, s, l in self.tellings(since)
                if s == status and all(l.get(k) == v for k, v in labels.items())]

    def all_since(self, since, receiver=None):
        return self.tellings(since, receiver)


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
        self.replicas = []  # the second server of each shard, when HA pairs run
        self.alertmanagers = []
        self.vm = None
        self.failures = []
        self.fault_rows = []
        self.fault_ends = []  # when each run of faults ended
        self.jobless = set()  # shards whose discovery file is emptied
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

    def fleet_config(self):
        """The mixin's settings for the fleet: every `for` and the rate
        window shortened, so that faults show in seconds; expressions and
        thresholds are the shipped ones. The window still spans any gap in
        a target's scrapes that a fault makes (a killed exporter is back
        within it), so the per-LUN rates miss no byte."""
        fors = ["exporterDownFor", "scrapeFailingFor", "lunUnreadableFor", "latencyFor", "queueFor",
                "lunsDisappearedFor", "reportRetriedFor", "applianceVanishedFor", "jobAbsentFor",
                "prometheusFor", "alertmanagerFor"]
        config = {k: self.args.alert_for for k in fors}
        # A server's first discovery reaches its scrapes within 5 to 10 s:
        # with the others' `for` the job would be absent at every start
        # (Alertmanager then keeps that alert, resolved, and lists it in
        # the group's next notification).
        config["jobAbsentFor"] = f"{max(seconds(self.args.alert_for), 15):g}s"
        config["rateWindow"] = self.args.rate_window
        return json.dumps(config)

    def write_configs(self):
        subprocess.run(["bash", os.path.join(MONITORING, "render.sh"), self.work, self.fleet_config()],
                       check=True, env=dict(os.environ, JSONNET=self.args.jsonnet))
        os.rename(os.path.join(self.work, "alerts.yml"), os.path.join(self.work, "alerts-fleet.yml"))
        with open(os.path.join(HERE, "prometheus-shard.yml")) as f:
            template = f.read()
        self.write_discovery()
        for i, shard, replica in self.servers():
            text = (template.replace("SHARD_INDEX", str(i)).replace("SHARD_COUNT", str(len(self.shards)))
                    .replace("REPLICA", replica)
                    .replace("SCRAPE_INTERVAL", self.args.scrape_interval)
                    .replace("SCRAPE_TIMEOUT", self.args.scrape_timeout)
                    .replace("SELF_ADDRESS", f"127.0.0.1:{shard['port']}")
                    .replace("ALERTMANAGERS", ", ".join(f"'127.0.0.1:{m['port']}'" for m in self.alertmanagers))
                    .replace("GLOBAL_WRITE_URL", f"{self.vm}/api/v1/write"))
            shard["config"] = os.path.join(self.work, f"{shard['name']}.yml")
            with open(shard["config"], "w") as f:
                f.write(text)

    def write_discovery(self):
        """Each shard's copy of the service-discovery file, as on machines
        of their own: the appliances discovered, or none for a shard whose
        job is gone. Replaced whole, so that no shard reads half of one."""
        targets = [{"targets": [a.address], "labels": {"appliance": a.name, "luns": str(a.size)}}
                   for a in self.appliances if a.discovered]
        for i in range(len(self.shards)):
            path = os.path.join(self.work, f"appliances-{i}.json")
            with open(path + ".new", "w") as f:
                json.dump([] if i in self.jobless else targets, f)
            os.rename(path + ".new", path)

    def servers(self):
        """(shard index, server, replica) of every Prometheus server."""
        out = [(i, s, "a") for i, s in enumerate(self.shards)]
        out += [(i, s, "b") for i, s in enumerate(self.replicas)]
        return out

    def start_shard(self, i, replica="a"):
        s = (self.shards if replica == "a" else self.replicas)[i]
        # Alerts are resent every 2 s and hold for four times that: the
        # alerts of a Prometheus that died resolve in Alertmanager 8 s later
        # (with the default of 1m, 4 minutes later).
        self.procs.start(s["name"], [
            self.args.prometheus, f"--config.file={s['config']}",
            f"--storage.tsdb.path={os.path.join(self.work, s['name'] + '-data')}",
            f"--web.listen-address=127.0.0.1:{s['port']}", "--rules.alert.resend-delay=2s", "--log.level=warn"],
            os.path.join(self.work, f"{s['name']}.log"))
        wait_until(f"prometheus {s['name']} ready", 60, lambda: reachable(s["url"] + "/-/ready"))
        self.ports.release(s["port"])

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
        self.ports.release(m["port"], m["cluster"])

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
        self.ports = Ports()
        vm_port = self.ports.take()
        self.vm = f"http://127.0.0.1:{vm_port}"
        self.procs.start("victoria-metrics", [
            self.args.victoria_metrics, f"-httpListenAddr=127.0.0.1:{vm_port}",
            f"-storageDataPath={os.path.join(self.work, 'vm-data')}", "-retentionPeriod=1",
            "-search.latencyOffset=0s", "-search.disableCache", "-loggerLevel=ERROR",
            # The two replicas of a shard write the same series (their
            # replica label dropped): one sample a second is kept.
            f"-dedup.minScrapeInterval={self.args.scrape_interval}"],
            os.path.join(self.work, "victoria-metrics.log"))
        wait_until("victoria-metrics ready", 30, lambda: reachable(self.vm + "/health"))
        self.ports.release(vm_port)
        for i in range(2):
            p = self.ports.take()
            self.alertmanagers.append({"port": p, "cluster": self.ports.take(), "url": f"http://127.0.0.1:{p}"})
        for i in range(2):
            p = self.ports.take()
            self.shards.append({"name": f"prometheus-{i}", "port": p, "url": f"http://127.0.0.1:{p}"})
            if self.args.replicas == 2:
                p = self.ports.take()
                self.replicas.append({"name": f"prometheus-{i}b", "port": p, "url": f"http://127.0.0.1:{p}"})
        with open(os.path.join(self.work, "alertmanager.yml"), "w") as f:
            f.write(self.alertmanager_config())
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
        for i, _, replica in self.servers():
            self.start_shard(i, replica)
        self.assign_shards()
        # The driver starts once the global store holds every appliance's
        # read rate, so that all it adds is integrated there.
        wait_until("every appliance's read rate in the global store", 120, self.global_has_rates, 0.5)
        # A shard that scraped nothing for its first seconds (discovery
        # reaches its scrapes within 5 to 10 s) may have told that its job
        # was absent: the faults start once no alert but Watchdog is
        # pending or firing, every one told has been told resolved, and
        # the peers have had the time to tell it again.
        wait_until("no alert left from the start", 60, self.quiet_start, 0.5)
        self.t_start = time.time()
        self.driver.start()
        self.driver.running.set()
        log("driver running")

    def quiet_start(self):
        for _, s, _ in self.servers():
            if query(s["url"], 'ALERTS{alertname!="Watchdog"}'):
                return False
        last, latest = {}, 0.0
        for t, status, labels in self.webhook.tellings():
            if labels.get("alertname") != "Watchdog":
                last[json.dumps(labels, sort_keys=True)] = status
                latest = max(latest, t)
        # The peers' timeout (2 s), a group interval (5 s) and a margin.
        return all(v == "resolved" for v in last.values()) and time.time() - latest > 8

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

    def alertmanager_config(self):
        """monitoring/alertmanager.yml with the receivers in this script and
        the fleet's timers (the production ones are minutes). A peer tells
        an alert only after the other has had --cluster.peer-timeout (2 s)
        to tell it first, and it decides on what it held when its group's
        timer went off: group_interval stays above that timeout, and the
        timers go off half a second away from the moments Prometheus sends
        (right after each evaluation, every second), or a change that
        reached one peer just before its timer and the other just after
        would be told twice."""
        with open(os.path.join(MONITORING, "alertmanager.yml")) as f:
            text = f.read()
        for old, new in (("http://127.0.0.1:9095/", self.webhook.url),
                         ("\n  group_wait: 30s\n", "\n  group_wait: 1500ms\n"),
                         ("\n  group_interval: 5m\n", "\n  group_interval: 5s\n"),
                         ("\n  repeat_interval: 4h\n", "\n  repeat_interval: 24h\n")):
            if old not in text:
                raise Failed(f"monitoring/alertmanager.yml has no {old.strip()!r} to replace")
            text = text.replace(old, new)
        return text

    def rate_series(self):
        return f"instance:tarniscsitop_lun_read_bytes:rate{self.args.rate_window}"

    def global_has_rates(self):
        got = query(self.vm, self.rate_series())
        names = {r["metric"].get("appliance") for r in got}
        return all(a.name in names for a in self.appliances)

    # -- faults
    def appliance(self, shard=None, size=None, exclude=(), name=None):
        for a in self.appliances:
            if (shard is None or a.shard == shard) and (size is None or a.size == size) and a not in exclude \
                    and (name is None or a.name == name):
                return a
        raise Failed(f"no appliance on shard {shard} of size {size}")

    def fault_actions(self, kind, a):
        """(inject, repair, alert labels) of one fault on appliance a."""
        d = self.driver
        if kind in ("exporter-killed", "exporter-stopped", "core-removed"):
            self.gaps[a.name] = kind
        if kind == "exporter-killed":
            return (lambda: self.procs.kill(f"exporter-{a.name}"), lambda: self.start_exporter(a),
                    [{"alertname": "TarniscsitopExporterDown", "appliance": a.name}])
        if kind == "exporter-stopped":
            p = lambda: self.procs.live[f"exporter-{a.name}"]
            return (lambda: p().send_signal(signal.SIGSTOP), lambda: p().send_signal(signal.SIGCONT),
                    [{"alertname": "TarniscsitopExporterDown", "appliance": a.name}])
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
            return inject, repair, [{"alertname": "TarniscsitopScrapeFailing", "appliance": a.name}]
        if kind == "latency-raised":
            lun = a.luns[0]

            def setlat(us):
                with d.lock:
                    lun.latency = us
                    lun.write()
            return (lambda: setlat(LATENCY_RAISED_US), lambda: setlat(LATENCY_NORMAL_US),
                    [{"alertname": "TarniscsitopLunLatencyHigh", "appliance": a.name, "device": "lun-0000"}])
        if kind == "luns-removed":
            self.luns_churned = a.name
            # Ten LUNs, four of them busy, go away; half come back as they
            # were, half are recreated: counters from zero, a new uuid.
            start = max(0, min(self.args.active_luns - 4, a.size - 10))
            gone = a.luns[start:start + 10]
            stash = os.path.join(self.work, f"removed-{a.name}")

            def inject():
                with d.lock:
                    os.makedirs(stash, exist_ok=True)
                    for lun in gone:
                        os.rename(lun.dir, os.path.join(stash, str(lun.index)))
                        lun.removed = True

            def repair():
                with d.lock:
                    for n, lun in enumerate(gone):
                        os.rename(os.path.join(stash, str(lun.index)), lun.dir)
                        if n % 2:
                            lun.read = lun.written = lun.rcmd = lun.wcmd = 0
                            with open(os.path.join(lun.dir, "attrib", "uuid"), "w") as f:
                                f.write(hashlib.md5(f"{a.name}/{lun.index}/again".encode()).hexdigest() + "\n")
                        lun.removed = False
                        lun.write()
            return inject, repair, [{"alertname": "TarniscsitopLunsDisappeared", "appliance": a.name}]
        if kind == "target-gone":
            # The appliance taken out of every shard's discovery file, then
            # put back.
            return (lambda: self.discover([a], False), lambda: self.discover([a], True),
                    [{"alertname": "TarniscsitopApplianceVanished", "appliance": a.name}])
        if kind == "job-gone":
            # The discovery file of a's shard emptied (a copy that did not
            # reach it): that shard has no target of the job, and each of its
            # appliances has vanished from it.
            gone = [x for x in self.appliances if x.shard == a.shard]

            def jobless(yes):
                if yes:
                    self.jobless.add(a.shard)
                else:
                    self.jobless.discard(a.shard)
            return (lambda: (jobless(True), self.discover(gone, False)),
                    lambda: (jobless(False), self.discover(gone, True)),
                    [{"alertname": "TarniscsitopJobAbsent", "job": "tarniscsitop", "shard": str(a.shard)}]
                    + [{"alertname": "TarniscsitopApplianceVanished", "appliance": x.name} for x in gone])
        raise Failed(f"unknown fault {kind}")

    def discover(self, appliances, yes):
        """Takes the appliances out of the discovery files or puts them back;
        their traffic, held a rate window before (quiet()), resumes a rate
        window after every server of their shard has scraped each of them
        again. rate() over a window that reaches into a gap in the scrapes
        extrapolates what it saw over a span it did not see: the traffic in
        it was over-read by 1% to 3% of an appliance's total (a gap of
        25 s in a 30 s window), and the traffic while nothing scrapes is
        lost. So none passes then; even so the series that end and start
        again left the totals of 100 appliances up to 3% high, so those
        appliances are reported with the other gaps, not held to the
        bound."""
        with self.driver.lock:
            for a in appliances:
                a.discovered = yes
                if not yes:
                    a.counted = False  # held already (quiet()): this hold is the one to end
                    a.holds += 1
                    self.gaps.setdefault(a.name, "left service discovery")
        self.write_discovery()
        if not yes:
            return
        t_back = time.time()
        holds = {a.name: a.holds for a in appliances}

        def resume():
            servers = [(i, s["url"]) for i, s, _ in self.servers()]

            def scraped():
                for i, url in servers:
                    got = {r["metric"].get("appliance"): float(r["value"][1])
                           for r in query(url, 'timestamp(up{job="tarniscsitop"})')}
                    if any(got.get(a.name, 0) <= t_back for a in appliances if a.shard == i):
                        return False
                return True
            try:
                wait_until("appliances back in discovery scraped again", 60, scraped, 0.2)
            except Failed as e:
                self.failures.append(str(e))
            time.sleep(seconds(self.args.rate_window) + 2 * seconds(self.args.scrape_interval))
            with self.driver.lock:
                for a in appliances:
                    if a.holds == holds[a.name]:
                        a.counted = True
        threading.Thread(target=resume, daemon=True).start()

    def quiet(self, appliances):
        """Holds the appliances' traffic for a rate window and a little
        more: the windows over their coming gap see none."""
        with self.driver.lock:
            for a in appliances:
                a.counted = False
                a.holds += 1
        log(f"traffic of {len(appliances)} appliance(s) held before they leave discovery")
        time.sleep(seconds(self.args.rate_window) + 2 * seconds(self.args.scrape_interval))

    def run_faults(self, faults, label, during=None):
        """Injects the faults at once, waits for each one's alerts, repairs
        them all and waits for each to resolve; one delivery each, both
        ways. A fault's delays are those of the last of its alerts."""
        t_inject = {}
        for kind, a in faults:
            inject, repair, alerts = self.fault_actions(kind, a)
            t_inject[kind] = (time.time(), repair, alerts, a)
            inject()
            log(f"{label}: {kind} on " + (f"shard {a.shard}" if kind == "job-gone" else f"{a.name} (shard {a.shard})"))

        def every(status, alerts, since):
            def check():
                times = []
                for labels in alerts:
                    got = self.webhook.matching(status, labels, since)
                    if not got:
                        return None
                    times.append(got[0])
                return max(times)
            return check
        fired = {}
        for kind, (t0, _, alerts, a) in t_inject.items():
            try:
                got = wait_until(f"{alerts[0]['alertname']} for {kind}", self.args.alert_bound,
                                 every("firing", alerts, t0))
                fired[kind] = got - t0
            except Failed as e:
                self.failures.append(str(e))
        # An alert that resolves sooner than the peers' timeout would be told
        # by both (each saw it firing before the other's word came in): real
        # faults last longer than that, so these do too.
        time.sleep(self.args.hold)
        if during is not None:
            during()
        t_repair = {}
        for kind, (t0, repair, alerts, a) in t_inject.items():
            repair()
            t_repair[kind] = time.time()
        for kind, (t0, _, alerts, a) in t_inject.items():
            resolved = None
            try:
                got = wait_until(f"{alerts[0]['alertname']} resolved after {kind}", self.args.alert_bound,
                                 every("resolved", alerts, t_repair[kind]))
                resolved = got - t_repair[kind]
            except Failed as e:
                self.failures.append(str(e))
            names = sorted({x["alertname"] for x in alerts})
            self.fault_rows.append((label, kind, a.name, ", ".join(names), fired.get(kind), resolved, alerts, t0))
        # What each of these faults is told is counted up to the next
        # fault's injection: a later fault may raise the same alert again.
        self.fault_ends.append(time.time())

    def check_once(self):
        """Every fault's alerts arrived once firing and once resolved, however
        many peers and shards carried them; for the faults of service
        discovery, which raise alerts in groups of their own, each group
        was opened by one notification and resolved by one."""
        for label, kind, name, alert, fired, resolved, alerts, t0 in self.fault_rows:
            until = min([r[7] for r in self.fault_rows if r[7] > min(e for e in self.fault_ends if e > t0)],
                        default=float("inf"))
            for labels in alerts:
                f = len([t for t in self.webhook.matching("firing", labels, t0) if t < until])
                r = len([t for t in self.webhook.matching("resolved", labels, t0) if t < until])
                what = labels["alertname"] + (f" of shard {labels['shard']}" if "shard" in labels else "")
                if fired is not None and f != 1:
                    self.failures.append(f"{kind} on {name}: {what} delivered firing {f} times, not once")
                if resolved is not None and r != 1:
                    self.failures.append(f"{kind} on {name}: {what} delivered resolved {r} times, not once")
            groups = self.webhook.groups(t0, alerts, until)
            told = "; ".join(f"{len([x for x in alerts if x['alertname'] == n])} x {n}: "
                             f"{c[0]} notification firing, {c[1]} resolved, {c[2]} between"
                             for n, c in sorted(self.group_names(groups).items()))
            if kind in ("target-gone", "job-gone"):
                self.figures.append(f"{kind} ({label}): {len(groups)} group(s); {told}")
                for group, (f, r, _) in groups.items():
                    if fired is not None and resolved is not None and (f, r) != (1, 1):
                        self.failures.append(f"{kind}: group {group} opened by {f} notifications and "
                                             f"resolved by {r}, not one each")
        expected = [x for r in self.fault_rows for x in r[6]]
        for t, status, labels in self.webhook.all_since(self.t_start):
            if labels.get("alertname") == "Watchdog":
                continue
            if not any(all(labels.get(k) == v for k, v in e.items()) for e in expected):
                self.failures.append(f"unexpected alert delivered ({status}): {labels}")
        # The dead man's switch reaches its own receiver, and only it.
        watchdog = [l for _, _, l in self.webhook.all_since(0, "deadman") if l.get("alertname") == "Watchdog"]
        stray = [l for _, _, l in self.webhook.all_since(0) if l.get("alertname") == "Watchdog"]
        if not watchdog or len(stray) != len(watchdog):
            self.failures.append(f"Watchdog told {len(watchdog)} times to the deadman receiver, "
                                 f"{len(stray) - len(watchdog)} times elsewhere")
        else:
            self.figures.append(f"Watchdog: told {len(watchdog)} times, to the deadman receiver only")

    @staticmethod
    def group_names(groups):
        """The counts of groups keyed by the alert name in their key."""
        out = {}
        for group, counts in groups.items():
            m = re.search(r'alertname="([^"]+)"', group or "")
            out[m.group(1) if m else str(group)] = counts
        return out

    def shard_restart(self):
        """One Prometheus of shard 0 killed while an alert of its shard is
        firing, and restarted: with HA pairs the other replica keeps the
        alert firing (nothing is resolved while the fault lasts) and the
        aggregates flowing; the other shard scrapes on; and an appliance of
        the shard still gets its alert after the restart."""
        other = self.shards[1]["url"]
        a = self.appliance(shard=0, exclude=self.used)
        self.used.append(a)
        # A single server's death is a gap in its appliances' scrapes. With
        # a pair there is none, but the restarted server's rates under-read
        # for a window (its own scrapes have the gap) and the global store
        # keeps either replica's samples: reported, not held to the bound.
        why = "a replica of its shard restarted" if self.replicas else "its shard down"
        self.gaps.update({x.name: why for x in self.appliances if x.shard == 0 and x.name not in self.gaps})
        t_out = {}

        def outage():
            t0 = t_out["killed"] = time.time()
            self.procs.kill("prometheus-0")
            log("shard 0, replica a, killed")
            time.sleep(self.args.shard_outage)
            self.start_shard(0)
            t_back = time.time()
            span = int(t_back - t0)
            log(f"shard 0, replica a, back after {span} s")
            got = query(other, f'min(count_over_time(up{{job="tarniscsitop"}}[{span}s]))')
            seen = float(got[0]["value"][1]) if got else 0
            if seen < 0.7 * span / seconds(self.args.scrape_interval):
                self.failures.append(f"shard 1 scraped only {seen:.0f} times in {span} s while shard 0 was down")
            else:
                log(f"shard 1 scraped on: at least {seen:.0f} scrapes per target in the {span} s outage")
            # Every target scraped anew (the killed exporter's too, with up 0).
            fresh = f'count(timestamp(up{{job="tarniscsitop"}}) > {t_back:.3f})'
            wait_until("shard 0 scraping again", 30, lambda: scalar(self.shards[0]["url"], fresh)
                       == sum(1 for x in self.appliances if x.shard == 0))
            if self.replicas:
                # The pair's other server kept the global store fed: a
                # sample of every appliance of the shard nearly every second.
                got = query(self.vm, f'min(count_over_time(up{{job="tarniscsitop",shard="0"}}[{span}s]))')
                seen = float(got[0]["value"][1]) if got else 0
                if seen < 0.7 * span / seconds(self.args.scrape_interval):
                    self.failures.append(f"the global store got only {seen:.0f} samples of an appliance of shard 0 "
                                         f"in the {span} s one of its servers was down")
                else:
                    self.figures.append(f"one server of shard 0 down {span} s: the global store got at least "
                                        f"{seen:.0f} samples of each of its appliances meanwhile")
            early = self.webhook.matching("resolved", {"alertname": "TarniscsitopExporterDown", "appliance": a.name}, t0)
            if early:
                self.failures.append(f"TarniscsitopExporterDown of {a.name} resolved {early[0] - t0:.1f} s after "
                                     "a Prometheus of its shard died, its exporter still dead")
            else:
                log(f"no resolution of {a.name}'s alert while a Prometheus of its shard was down")
        self.run_faults([("exporter-killed", a)], "a shard replica down", during=outage)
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
        self.gaps = {}  # appliance: why its scrapes had a gap
        self.luns_churned = None
        concurrent = []
        for kind in ("exporter-killed", "exporter-stopped", "core-removed", "latency-raised", "luns-removed"):
            if kind not in wanted:
                continue
            if kind == "core-removed" and not self.has_retries:
                log("SKIPPED core-removed: this exporter has no tarniscsitop_exporter_report_retries_total, "
                    "so it predates reporting a missing target core as a failed scrape")
                continue
            # The LUNs' coming and going on the shard that stays up, so that
            # its appliance's totals are checked to the percent.
            shard = 1 if kind == "luns-removed" and "shard-restart" in wanted else None
            a = self.appliance(shard=shard, exclude=self.used)
            self.used.append(a)
            concurrent.append((kind, a))
        time.sleep(self.args.warmup)
        if concurrent:
            self.run_faults(concurrent, "appliance faults")
        if "shard-restart" in wanted:
            self.shard_restart()
        if "alertmanager-killed" in wanted:
            self.alertmanager_peer_killed()
        # Faults of service discovery, one after the other and after the
        # rest: a target that leaves discovery ends its other alerts with
        # its series. The traffic of the appliances they take out is held
        # once, before both.
        gone = self.appliance(shard=1) if "target-gone" in wanted else None
        jobless = self.appliance(shard=0) if "job-gone" in wanted else None
        quiet = ([gone] if gone else []) + [x for x in self.appliances if jobless and x.shard == jobless.shard]
        if quiet:
            self.quiet(quiet)
        if gone:
            self.run_faults([("target-gone", gone)], "discovery")
        if jobless:
            self.run_faults([("job-gone", jobless)], "discovery")
        time.sleep(self.args.settle)
        self.measure()
        self.check_exact()
        self.check_once()

    # -- figures
    def check_exact(self):
        """What a user asks of the global store for an appliance's bytes
        read over the run: the integral of its recorded read rate. The
        driver stops; once the rates have fallen back to zero (a window
        later), every byte it added is in them."""
        with self.driver.lock:
            self.driver.running.clear()
        series = self.rate_series()
        window = seconds(self.args.rate_window)

        def settled():
            got = query(self.vm, series)
            return len(got) == len(self.appliances) and all(float(r["value"][1]) == 0 for r in got)
        wait_until("read rates back to zero in the global store", window + 60, settled, 0.5)
        span = int(time.time() - self.t_start) + 5
        got = query(self.vm, f"integrate({series}[{span}s])")
        vals = {r["metric"].get("appliance"): float(r["value"][1]) for r in got}
        # A gap in an appliance's scrapes (its exporter down, its shard
        # down, its target core gone and with it every LUN's series) is
        # traffic its rates do not see: while the last samples
        # age in the window the rate falls, by G^2 / 2W of the traffic for
        # a gap of G in a window of W, and a gap longer than the window
        # loses all of it. Those appliances are reported, not held to the
        # bound.
        rows = {}
        for a in self.appliances:
            added = self.driver.added[a.name]
            seen = vals.get(a.name)
            rows[a.name] = (abs(seen - added) / added if seen is not None and added else 1.0, seen, added)
        whole = [n for n in rows if n not in self.gaps]
        bad = [f"{n}: global store {rows[n][1] if rows[n][1] is None else round(rows[n][1])}, driver {rows[n][2]}"
               for n in whole if rows[n][0] > self.args.exact_within]
        total = sum(rows[n][2] for n in whole)
        seen_total = sum(rows[n][1] or 0 for n in whole)
        worst = max(whole, key=lambda n: rows[n][0]) if whole else None
        if worst is not None:
            self.figures.append(
                f"exactness: integrate({series}[{span}s]) in the global store against the driver's increments, "
                f"{len(whole)} appliances scraped throughout (the LUNs of {self.luns_churned or 'none'} removed, "
                f"restored and recreated): {seen_total:.0f} of {total} bytes ({(seen_total - total) / total:+.3%}), "
                f"worst {worst} off by {rows[worst][0]:.3%}")
        for why in sorted(set(self.gaps.values())):
            names = sorted(n for n, w in self.gaps.items() if w == why)
            errs = [rows[n][0] for n in names]
            self.figures.append(f"exactness with a gap in the scrapes ({why}): {len(names)} appliances "
                                f"({', '.join(names[:3])}{', ...' if len(names) > 3 else ''}) off by "
                                f"{min(errs):.1%}" + (f" to {max(errs):.1%}" if len(errs) > 1 else ""))
        if bad:
            self.failures.append(f"read bytes in the global store off by more than {self.args.exact_within:.0%}: "
                                 + "; ".join(bad[:5]))
        if self.luns_churned and self.luns_churned not in whole:
            self.failures.append(f"the appliance whose LUNs came and went ({self.luns_churned}) had a gap in its "
                                 "scrapes: its exactness is not checked")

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
        shares = [scalar(s["url"], 'sum(scrape_samples_scraped{job="tarniscsitop"})') or 0 for s in self.shards]
        f.append("shard balance by scraped series: " + ", ".join(
            f"shard {i} {v / max(sum(shares), 1):.0%}" for i, v in enumerate(shares))
            + (" (above 60% on one shard: monitoring/README.md, Scale-out)" if max(shares) > 0.6 * sum(shares) else ""))
        written = scalar(self.vm, 'count({__name__=~".+"})') or 0
        f.append(f"series written to the global store: {written:.0f}, scraped by the shards: {scraped:.0f} "
                 f"({scraped / max(written, 1):.0f} to 1)")
        f.append(self.remote_write_delay())

    def remote_write_delay(self):
        """From a rule evaluation on a shard (its sample's timestamp) to the
        moment the global store shows that sample."""
        delays = []
        q = f'timestamp({self.rate_series()}{{appliance="{self.appliances[-1].name}"}})'
        last = scalar(self.vm, q)
        for _ in range(5):
            try:
                newer = wait_until("a newer sample in the global store", 30, lambda: (
                    lambda t: t if t is not None and (last is None or t > last) else None)(scalar(self.vm, q)), 0.05)
                delays.append(time.time() - newer)
                last = newer
            except Failed as e:
                self.failures.append(str(e))
        if not delays:
            return "remote-write delay: not measured"
        return (f"remote-write delay (rule evaluation on a shard to the global store), {len(delays)} samples: "
                f"median {statistics.median(delays):.2f} s, max {max(delays):.2f} s")

    def report(self):
        print("\nfault                      | appliance | alert                         | fired after | resolved after")
        print("---------------------------+-----------+-------------------------------+-------------+---------------")
        for label, kind, name, alert, fired, resolved, _, _ in self.fault_rows:
            fs = f"{fired:.1f} s" if fired is not None else "MISSING"
            rs = f"{resolved:.1f} s" if resolved is not None else "MISSING"
            name = f"shard {self.appliance(name=name).shard}" if kind == "job-gone" else name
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
        if getattr(self, "ports", None) is not None:
            self.ports.release_all()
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
                                        "luns-removed,target-gone,shard-restart,alertmanager-killed,job-gone")
    ap.add_argument("--active-luns", type=int, default=8, help="LUNs per appliance the driver advances")
    ap.add_argument("--scrape-interval", default="1s")
    ap.add_argument("--scrape-timeout", default="900ms")
    ap.add_argument("--alert-for", default="4s", help="`for` of every alert in the fleet's copy")
    ap.add_argument("--alert-bound", type=float, default=45, help="seconds an alert may take to arrive")
    ap.add_argument("--rate-window", default="30s",
                    help="window of the recorded rates and smoothed latencies in the fleet's copy of the rules")
    ap.add_argument("--exact-within", type=float, default=0.01,
                    help="largest share by which an appliance's bytes in the global store may be off")
    ap.add_argument("--warmup", type=float, default=5)
    ap.add_argument("--hold", type=float, default=8, help="seconds a fault stays after its alert arrived")
    ap.add_argument("--settle", type=float, default=3)
    ap.add_argument("--shard-outage", type=float, default=15,
                    help="seconds one Prometheus of shard 0 stays dead (above the 8 s its alerts hold)")
    ap.add_argument("--replicas", type=int, choices=(1, 2), default=2, help="Prometheus servers per shard")
    ap.add_argument("--prometheus", default=shutil.which("prometheus"))
    ap.add_argument("--alertmanager", default=shutil.which("prometheus-alertmanager"))
    ap.add_argument("--victoria-metrics", default=shutil.which("victoria-metrics"))
    ap.add_argument("--jsonnet", default=shutil.which("jsonnet"))
    ap.add_argument("--keep", action="store_true", help="keep the work directory")
    args = ap.parse_args()
    for tool in ("prometheus", "alertmanager", "victoria_metrics", "jsonnet"):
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
