#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""What Prometheus pays for one large appliance's scrape, as the exporter
writes it and in the info-series layout.

One exporter replays a tree of --luns LUNs; its exposition is fetched once
and also rewritten so that every LUN family carries only the uuid label and
one tarniscsitop_lun_info{device,uuid,type} 1 series per LUN holds the rest.
Both texts are served from this script (the same server for both, so the
difference is Prometheus' alone), each scraped by its own Prometheus every
second for --seconds, beside a third Prometheus that scrapes nothing (the
baseline). Printed: bytes per scrape, scrape duration p50/p99, series, and
heap and resident memory per series above the baseline.
"""
import argparse
import http.server
import os
import re
import shutil
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fleet import Appliance, Procs, free_port, http_get, query, reachable, wait_until  # noqa: E402

LINE = re.compile(r'^(tarniscsitop_lun_[a-z_]+)\{device="((?:[^"\\]|\\.)*)",uuid="((?:[^"\\]|\\.)*)",'
                  r'type="((?:[^"\\]|\\.)*)"\} (\S+)$')


def info_layout(text):
    out, info, seen = [], [], set()
    for line in text.splitlines():
        m = LINE.match(line)
        if not m:
            out.append(line)
            continue
        name, device, uuid, kind, value = m.groups()
        out.append(f'{name}{{uuid="{uuid}"}} {value}')
        if uuid not in seen:
            seen.add(uuid)
            info.append(f'tarniscsitop_lun_info{{device="{device}",uuid="{uuid}",type="{kind}"}} 1')
    head = ["# HELP tarniscsitop_lun_info The LUN's name and kind.", "# TYPE tarniscsitop_lun_info gauge"]
    return "\n".join(out + head + info) + "\n"


def metric(base, name):
    for line in http_get(base + "/metrics").decode().splitlines():
        if line.startswith(name + " "):
            return float(line.split()[1])
    return 0.0


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--exporter", required=True)
    ap.add_argument("--luns", type=int, default=4096)
    ap.add_argument("--seconds", type=int, default=120)
    ap.add_argument("--prometheus", default=shutil.which("prometheus"))
    args = ap.parse_args()
    work = tempfile.mkdtemp(prefix="exposition.")
    procs = Procs()
    try:
        a = Appliance(1, args.luns, work, "127.0.0.1")
        log = os.path.join(work, "exporter.log")
        procs.start("exporter", [args.exporter, "--web.listen-address=127.0.0.1:0", "--root", a.root], log)
        a.port = wait_until("exporter listening", 20, lambda: (lambda m: int(m.group(1)) if m else None)(
            re.search(r"listening on 127\.0\.0\.1:(\d+)", open(log).read())), 0.05)
        texts = {"/labels": http_get(f"http://{a.address}/metrics", timeout=30)}
        texts["/info"] = info_layout(texts["/labels"].decode()).encode()

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                body = texts.get(self.path)
                if body is None:
                    self.send_error(404)
                    return
                self.send_response(200)
                self.send_header("Content-Type", "text/plain; version=0.0.4; charset=utf-8")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *a):
                pass
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        source = f"127.0.0.1:{server.server_address[1]}"
        proms = {}
        for layout in ("baseline", "/labels", "/info"):
            port = free_port()
            cfg = os.path.join(work, f"prom-{layout.strip('/')}.yml")
            scrape = "" if layout == "baseline" else (
                f"scrape_configs:\n  - job_name: lun\n    metrics_path: {layout}\n"
                f"    static_configs:\n      - targets: ['{source}']\n")
            with open(cfg, "w") as f:
                f.write(f"global:\n  scrape_interval: 1s\n  scrape_timeout: 900ms\n{scrape}")
            procs.start(f"prom-{layout}", [args.prometheus, f"--config.file={cfg}",
                                           f"--storage.tsdb.path={cfg}.data",
                                           f"--web.listen-address=127.0.0.1:{port}", "--log.level=warn"],
                        cfg + ".log")
            proms[layout] = f"http://127.0.0.1:{port}"
        for base in proms.values():
            wait_until("prometheus ready", 60, lambda: reachable(base + "/-/ready"))
        time.sleep(args.seconds)
        base_heap = metric(proms["baseline"], "go_memstats_heap_inuse_bytes")
        base_rss = metric(proms["baseline"], "process_resident_memory_bytes")
        print(f"{args.luns} LUNs, scraped every second for {args.seconds} s; baseline Prometheus: heap "
              f"{base_heap / 2**20:.0f} MiB, RSS {base_rss / 2**20:.0f} MiB")
        print("layout  | bytes/scrape | bytes/sample | scrape p50 | scrape p99 | series | heap/series | RSS/series")
        for layout in ("/labels", "/info"):
            base = proms[layout]
            d = sorted(float(v) for _, v in query(base, f"scrape_duration_seconds[{args.seconds}s]")[0]["values"])
            samples = query(base, "scrape_samples_scraped")[0]["value"][1]
            series = metric(base, "prometheus_tsdb_head_series")
            heap = metric(base, "go_memstats_heap_inuse_bytes") - base_heap
            rss = metric(base, "process_resident_memory_bytes") - base_rss
            size = len(texts[layout])
            print(f"{layout[1:]:7} | {size:12} | {size / float(samples):12.1f} | {d[len(d) // 2] * 1000:7.1f} ms |"
                  f" {d[min(len(d) - 1, int(0.99 * len(d)))] * 1000:7.1f} ms | {series:6.0f} |"
                  f" {heap / series:8.0f} B | {rss / series:7.0f} B")
    finally:
        procs.stop_all()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
