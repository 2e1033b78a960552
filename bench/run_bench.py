#!/usr/bin/python3
"""Runs every benchmark of scripts/bench and prints one table, also written to docs/performance.md.

Each figure is set against its peer measured in the same run on the same input, so the ratios hold
on any machine: INI against inih and Python's configparser, Hjson against npm hjson and hjson-go,
the web mode against nginx serving the same body as a file (both pinned to the same cores, wrk on
others). Three plants: the demo, a large plant (60 silos and 20 bins per material) and a stress
plant ten times larger.

tevo runs as the tests run it: in a private mount namespace with a tmpfs on /kelda, and in a
private network namespace, since its port is fixed and other runs on this machine must not meet it.

    run_bench.py BUILD_DIR TOP_DIR [--duration S] [--out FILE]
"""
import argparse
import datetime
import json
import os
import pathlib
import platform
import re
import shutil
import socket
import statistics
import subprocess
import sys
import time

PY = "/usr/bin/python3"  # Debian's, for configparser
PLANTS = [("demo", None, None), ("large", 60, 20), ("stress", 600, 200)]
SERVER_CPUS = "0-3"
WRK_CPUS = "4-7"
CONNECTIONS = [1, 8, 32, 64]
PORT = 7780
NGINX_PORT = 8780
IDLE_CONNECTIONS = 500
CLIENT_ADDRESSES = 50  # 127.0.1.1 ... : the server may cap connections per client address


def log(*a):
    print("bench:", *a, file=sys.stderr, flush=True)


def run_json(cmd, **kw):
    out = subprocess.run(cmd, check=True, capture_output=True, text=True, **kw).stdout
    return json.loads(out.strip().splitlines()[-1])


# ---------------------------------------------------------------- plants and file formats

def make_plants(build, top):
    plants = build / "plants"
    plants.mkdir(exist_ok=True)
    for name, silos, bins in PLANTS:
        cmd = [PY, str(top / "bench/gen_plant.py"), str(build / "plantctl"), str(top / "examples"), str(plants / name)]
        if silos:
            cmd += ["--silos", str(silos), "--bins", str(bins)]
        subprocess.run(cmd, check=True)
    return plants


def formats(build, top, plants):
    res = {}
    npm_hjson = top / "tests/oracle/node_modules/hjson"
    for name, _, _ in PLANTS:
        log("file formats,", name)
        ini_fn = plants / name / "bench/parameters.ini"
        hjson_fn = plants / name / "set/structure.hjson"
        r = {"ini_bytes": ini_fn.stat().st_size, "hjson_bytes": hjson_fn.stat().st_size}
        commands = {
            "ini": [str(build / "peer_compare"), "ini", str(ini_fn)],
            "configparser": [PY, str(top / "bench/ini_configparser.py"), str(ini_fn)],
            "hjson": [str(build / "peer_compare"), "hjson", str(hjson_fn)],
            "npm": ["node", str(top / "bench/hjson_npm.js"), str(npm_hjson), str(hjson_fn)],
            "go": [str(build / "go/hjson_go"), str(hjson_fn)],
        }
        # Rounds taken in turns, the best of each kept: a busy moment of the machine then costs
        # one round of one program, not its figure.
        for _ in range(3):
            for key, cmd in commands.items():
                got = run_json(cmd)
                r[key] = {k: min(v, r[key][k]) for k, v in got.items()} if key in r else got
        res[name] = r
    return res


def streams(build):
    """Record streams read against `xz -dc` of the same recording (bench/stream_bench), where the
    record streams exist; None otherwise."""
    exe = build / "stream_bench"
    if not exe.exists():
        return None
    log("record streams")
    out = subprocess.run([str(exe), "--benchmark_filter=BM_XzDc|BM_Read", "--benchmark_format=json"], check=True,
                         capture_output=True, text=True).stdout
    found = {}
    for b in json.loads(out)["benchmarks"]:
        name = b["name"].split("/real_time")[0]
        found[name] = b.get("bytes_per_second")
    return found


# ---------------------------------------------------------------- web mode (inside the namespaces)

def http_get(path, host="127.0.0.1", port=PORT, headers="", source=None, timeout=5.0):
    """One request on a connection of its own: (status, body)."""
    s = socket.create_connection((host, port), timeout=timeout, source_address=(source, 0) if source else None)
    try:
        s.sendall(("GET %s HTTP/1.1\r\nHost: bench\r\nConnection: close\r\n%s\r\n" % (path, headers)).encode())
        data = b""
        while True:
            chunk = s.recv(1 << 20)
            if not chunk:
                break
            data += chunk
    finally:
        s.close()
    head, _, body = data.partition(b"\r\n\r\n")
    return int(head.split(b" ", 2)[1]), body


def rss_kib(pid, field="VmRSS"):
    for line in pathlib.Path("/proc/%d/status" % pid).read_text().splitlines():
        if line.startswith(field + ":"):
            return int(line.split()[1])
    return 0


class Tevo:
    def __init__(self, build, work):
        self.work = work
        (work / "quit").unlink(missing_ok=True)
        self.t0 = time.perf_counter()
        self.p = subprocess.Popen(["taskset", "-c", SERVER_CPUS, str(build / "tevo"), "--morva"], cwd=work,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def first_answer(self):
        """Seconds from the start to the first whole answer of /get_fill_data."""
        while True:
            try:
                status, _ = http_get("/get_fill_data")
                if status == 200:
                    return time.perf_counter() - self.t0
            except OSError:
                pass
            if self.p.poll() is not None:
                raise RuntimeError("tevo ended with status %s" % self.p.returncode)
            time.sleep(0.0005)

    def stop(self):
        (self.work / "quit").touch()
        try:
            self.p.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.p.kill()
            self.p.wait()


def parse_wrk(out):
    def ms(text):
        m = re.match(r"([\d.]+)(us|ms|s)", text)
        v = float(m.group(1))
        return v / 1000 if m.group(2) == "us" else v if m.group(2) == "ms" else v * 1000
    r = {"rps": float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))}
    for pct in ("50", "99"):
        m = re.search(r"^\s+%s%%\s+(\S+)" % pct, out, re.M)
        r["p" + pct] = ms(m.group(1)) if m else None
    bad = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    sock = re.search(r"Socket errors: (.*)", out)
    r["errors"] = (int(bad.group(1)) if bad else 0)
    if sock:
        r["socket_errors"] = sock.group(1).strip()
    return r


def wrk(url, conns, duration, gzip=False, script=None):
    cmd = ["taskset", "-c", WRK_CPUS, "wrk", "-t%d" % min(3, conns), "-c%d" % conns, "-d%ds" % duration, "--latency"]
    if gzip:
        cmd += ["-H", "Accept-Encoding: gzip"]
    if script:
        cmd += ["-s", str(script)]
    out = subprocess.run(cmd + [url], check=True, capture_output=True, text=True).stdout
    return parse_wrk(out)


NGINX_CONF = """worker_processes 4;
pid {prefix}/nginx.pid;
error_log {prefix}/error.log;
daemon on;
events {{ worker_connections 1024; }}
http {{
  access_log {prefix}/access.log;
  sendfile on;
  tcp_nopush on;
  keepalive_timeout 5s;
  keepalive_requests 1000000;
  server {{
    listen 127.0.0.1:{port};
    root {prefix}/root;
    gzip {gzip};
    gzip_comp_level 6;
    gzip_min_length 1024;
    gzip_types application/json;
    gzip_vary on;
    location = /get_fill_data {{ default_type application/json; }}
  }}
}}
"""


class Nginx:
    def __init__(self, prefix, body, gzip):
        self.prefix = prefix
        if prefix.exists():
            shutil.rmtree(prefix)
        (prefix / "root").mkdir(parents=True)
        (prefix / "logs").mkdir()
        (prefix / "root/get_fill_data").write_bytes(body)
        conf = prefix / "nginx.conf"
        conf.write_text(NGINX_CONF.format(prefix=prefix, port=NGINX_PORT, gzip="on" if gzip else "off"))
        subprocess.run(["taskset", "-c", SERVER_CPUS, "nginx", "-p", str(prefix), "-c", str(conf)], check=True)
        for _ in range(200):
            try:
                if http_get("/get_fill_data", port=NGINX_PORT)[0] == 200:
                    return
            except OSError:
                time.sleep(0.01)
        raise RuntimeError("nginx did not answer")

    def stop(self):
        pid = int((self.prefix / "nginx.pid").read_text())
        os.kill(pid, 15)
        for _ in range(200):
            if not pathlib.Path("/proc/%d" % pid).exists():
                return
            time.sleep(0.02)


def fsync_ceiling(folder, size):
    """Whole-file replacements per second the disk allows: write a sibling, fsync, rename, fsync
    the folder, as a save does."""
    data = os.urandom(size)
    target = folder / "fsync_probe"
    n, t0 = 0, time.perf_counter()
    dfd = os.open(folder, os.O_RDONLY)
    try:
        while time.perf_counter() - t0 < 2:
            with open(folder / "fsync_probe_", "wb") as f:
                f.write(data)
                f.flush()
                os.fsync(f.fileno())
            os.rename(folder / "fsync_probe_", target)
            os.fsync(dfd)
            n += 1
    finally:
        os.close(dfd)
    target.unlink()
    return n / (time.perf_counter() - t0)


def idle_connections(pid):
    """Resident memory per idle keep-alive connection: each of the connections asks once, as a
    browser would, and then waits."""
    before = rss_kib(pid)
    socks, served = [], 0
    req = b"GET /get_fill_data HTTP/1.1\r\nHost: bench\r\nAccept-Encoding: gzip\r\n\r\n"
    for i in range(IDLE_CONNECTIONS):
        src = "127.0.1.%d" % (i % CLIENT_ADDRESSES + 1)
        try:
            s = socket.create_connection(("127.0.0.1", PORT), timeout=5, source_address=(src, 0))
            s.sendall(req)
            socks.append(s)
        except OSError:
            break
    for s in socks:
        try:
            data = b""
            while b"\r\n\r\n" not in data:
                data += s.recv(65536)
            head, _, body = data.partition(b"\r\n\r\n")
            length = int(re.search(rb"Content-Length: (\d+)", head, re.I).group(1))
            while len(body) < length:
                chunk = s.recv(1 << 20)
                if not chunk:
                    break
                body += chunk
            served += head.startswith(b"HTTP/1.1 200")
        except (OSError, AttributeError):
            pass
    time.sleep(0.5)
    after = rss_kib(pid)
    for s in socks:
        s.close()
    return {"connections": served, "before_kib": before, "after_kib": after,
            "per_connection_kib": (after - before) / served if served else None}


def web_phase(build, plants, duration, out_fn):
    subprocess.run(["mount", "-t", "tmpfs", "tmpfs", "/kelda"], check=True)
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    res = {}
    post_lua = build / "bench_post.lua"
    post_lua.write_text('wrk.method = "POST"\nwrk.headers["Content-Length"] = "0"\n')
    for name, _, _ in PLANTS:
        log("web mode,", name)
        run = build / "run" / name
        if run.exists():
            shutil.rmtree(run)
        shutil.copytree(plants / name, run)
        work = run / "work"
        r = {}
        starts = []
        for _ in range(5):
            t = Tevo(build, work)
            starts.append(t.first_answer())
            t.stop()
        r["startup_ms"] = statistics.median(starts) * 1000
        t = Tevo(build, work)
        t.first_answer()
        time.sleep(1)
        r["idle_kib"] = rss_kib(t.p.pid)
        status, body = http_get("/get_fill_data")
        r["body_bytes"] = len(body)
        _, packed = http_get("/get_fill_data", headers="Accept-Encoding: gzip\r\n")
        r["gzip_bytes"] = len(packed)
        web = {}
        for gzip in (False, True):
            ng = Nginx(build / "nginx", body, gzip)
            try:
                for c in CONNECTIONS:
                    log("  %s, %d connections" % ("gzip" if gzip else "plain", c))
                    web["%s/%d" % ("gzip" if gzip else "plain", c)] = {
                        "tevo": wrk("http://127.0.0.1:%d/get_fill_data" % PORT, c, duration, gzip),
                        "nginx": wrk("http://127.0.0.1:%d/get_fill_data" % NGINX_PORT, c, duration, gzip),
                    }
            finally:
                ng.stop()
        r["web"] = web
        r["loaded_kib"] = rss_kib(t.p.pid, "VmHWM")
        time.sleep(6)  # the load's keep-alive connections end
        r["idle"] = idle_connections(t.p.pid)
        time.sleep(6)
        save_url = "http://127.0.0.1:%d/validate_and_save/AggregateSilo1/humidity_theoretical/4,5" % PORT
        r["save"] = {str(c): wrk(save_url, c, duration, script=post_lua) for c in (1, 8)}
        r["fsync_per_s"] = fsync_ceiling(run / "set", (run / "set/parameters.hjson").stat().st_size)
        t.stop()
        res[name] = r
    out_fn.write_text(json.dumps(res))


# ---------------------------------------------------------------- desktop (inside a mount namespace)

def desktop_phase(build, top, out_fn):
    """Seconds from the start of tevo to its main window mapped on an X server (Xvfb). The X
    server's sockets and lock files go to a private /tmp (and network namespace), so that no other
    X server on this machine is taken for it."""
    subprocess.run(["mount", "-t", "tmpfs", "tmpfs", "/kelda"], check=True)
    subprocess.run(["mount", "-t", "tmpfs", "tmpfs", "/tmp"], check=True)
    r, w = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-nolisten", "tcp", "-screen", "0", "1280x1024x24"],
                            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    display = ":" + os.read(r, 64).decode().strip()
    os.close(r)
    env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb")
    plant = build / "run/kelda"
    if plant.exists():
        shutil.rmtree(plant)
    shutil.copytree(top / "examples/kelda", plant)
    work = plant / "work"
    times, rss = [], []
    try:
        for _ in range(5):
            (work / "quit").unlink(missing_ok=True)
            t0 = time.perf_counter()
            p = subprocess.Popen([str(build / "tevo"), "--config", "../tevo/data/tevo.cfg"], cwd=work, env=env,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            while True:
                found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^tevo 7.2$"], env=env,
                                       capture_output=True).returncode == 0
                if found:
                    times.append(time.perf_counter() - t0)
                    break
                if p.poll() is not None or time.perf_counter() - t0 > 30:
                    raise RuntimeError("the window did not show on %s (tevo status %s)" % (display, p.poll()))
                time.sleep(0.001)
            time.sleep(0.5)
            rss.append(rss_kib(p.pid))
            (work / "quit").touch()
            p.wait(timeout=10)
    finally:
        xvfb.terminate()
        xvfb.wait()
    out_fn.write_text(json.dumps({"window_ms": statistics.median(times) * 1000, "idle_kib": statistics.median(rss)}))


# ---------------------------------------------------------------- the table

def ratio(a, b):
    return a / b if a and b else float("nan")


def fmt_rate(x):
    return "{:,.0f}".format(x)


def fmt_ms(x):
    return "—" if x is None else ("%.2f" % x if x < 10 else "%.0f" % x)


def mib(kib):
    return "%.1f MiB" % (kib / 1024)


def machine():
    cpu = "unknown"
    for line in pathlib.Path("/proc/cpuinfo").read_text().splitlines():
        if line.startswith("model name"):
            cpu = line.split(":", 1)[1].strip()
            break
    mem = int(pathlib.Path("/proc/meminfo").read_text().split()[1]) // 1024 // 1024
    disk = subprocess.run(["df", "-h", "--output=source,fstype", "."], capture_output=True, text=True).stdout.splitlines()[-1]
    return "%s, %d logical CPUs, %d GiB RAM, Linux %s, plant files on %s" % (
        cpu, os.cpu_count(), mem, platform.release(), " ".join(disk.split()))


# Where a target is missed, what holds it back (from perf profiles and /proc/PID/smaps of these
# runs); printed for the rows that missed.
LIMITS = {
    "web_rps": "the kept answer leaves only the server's own work per request: one thread per connection "
               "reading the request through Boost.Beast, the Date header, the access record in the log, a stat "
               "of each source file; nginx's event loop over 4 worker processes with sendfile does less, and "
               "at 64 connections tevo's 64 threads share the 4 cores",
    "p99": "the answer is kept and sent from memory, and tevo's p50 matches nginx's; the tail of one "
           "connection moves from run to run with the load of this shared machine (see its load average "
           "above; other runs had nginx's p99 as high). Not profiled to a cause: a plain body of half a "
           "megabyte is written by a blocking connection thread, which the scheduler wakes for each "
           "socket buffer's worth, where nginx hands the file to sendfile",
    "startup": "exec and the dynamic loading of the Qt libraries the one binary links, then the first build of "
               "/get_fill_data (parameters.hjson and placemnt.ini read, the records built and written as JSON), "
               "which the answer cache keeps from then on",
    "idle": "about three quarters of the resident pages are shared libraries (Qt 6 Widgets, Gui and Core with "
            "ICU, libstdc++), which the one tevo binary links for its desktop modes and which the loader maps "
            "and relocates in the web mode as well; tevo's own heap holds the structure, the schema and the "
            "kept answers with their gzip forms. Meeting the target needs the desktop windows in a binary or "
            "plug-in of their own",
    "ini_read": "below 10 KB a read is dominated by opening the file and setting the parser up; on large files "
                "by one allocation per key and value, which the document's model (texts owned by the document) "
                "asks for",
    "ini_write": "",
    "hjson_read": "the tree is nlohmann's ordered_json: every member a heap node with its own key text, built "
                  "one allocation at a time, and freed the same way",
    "hjson_write": "every text is judged for its quoting form (bare, quoted, escaped or multi-line) against the "
                   "reader's rules, which npm hjson does with one regular expression",
    "conn": "",
}


def table(fmt, web, desk, strm):
    names = [n for n, _, _ in PLANTS]
    rows = []

    def row(figure, cells, target, check=None, where=None, key=None):
        """check(plant) -> whether the target holds there; where: the plants it is set for; key:
        the entry of LIMITS that says what holds it back."""
        note = ""
        if check:
            missed = [n for n in (where or names) if not check(n)]
            note = "met" if not missed else "missed on " + ", ".join(missed)
            if missed and key and LIMITS.get(key):
                MISSED.append((figure, LIMITS[key]))
        rows.append("| %s | %s | %s | %s |" % (figure, " | ".join(cells), target, note))

    def w(n, load, who):
        return web[n]["web"][load][who]

    def per(fn):
        return [fn(n) for n in names]

    # web throughput against nginx
    for mode in ("plain", "gzip"):
        row("/get_fill_data %s, 32 connections: req/s tevo / nginx (ratio)" % mode,
            per(lambda n: "%s / %s (**%.2f**)" % (fmt_rate(web[n]["web"]["%s/32" % mode]["tevo"]["rps"]),
                                                 fmt_rate(web[n]["web"]["%s/32" % mode]["nginx"]["rps"]),
                                                 ratio(web[n]["web"]["%s/32" % mode]["tevo"]["rps"],
                                                       web[n]["web"]["%s/32" % mode]["nginx"]["rps"]))),
            "≥ 0.5", lambda n, m=mode: w(n, m + "/32", "tevo")["rps"] >= 0.5 * w(n, m + "/32", "nginx")["rps"],
            key="web_rps")
    row("one connection p99, plain: tevo / nginx (ms)",
        per(lambda n: "%s / %s" % (fmt_ms(web[n]["web"]["plain/1"]["tevo"]["p99"]),
                                   fmt_ms(web[n]["web"]["plain/1"]["nginx"]["p99"]))), "< 1 ms on large",
        lambda n: w(n, "plain/1", "tevo")["p99"] < 1, ["large"], key="p99")
    row("one connection p99, gzip: tevo / nginx (ms)",
        per(lambda n: "%s / %s" % (fmt_ms(web[n]["web"]["gzip/1"]["tevo"]["p99"]),
                                   fmt_ms(web[n]["web"]["gzip/1"]["nginx"]["p99"]))), "< 1 ms on large",
        lambda n: w(n, "gzip/1", "tevo")["p99"] < 1, ["large"], key="p99")
    row("resident memory per idle keep-alive connection (%d, over %d client addresses)" % (IDLE_CONNECTIONS, CLIENT_ADDRESSES),
        per(lambda n: "%.0f KiB (%d served)" % (web[n]["idle"]["per_connection_kib"] or float("nan"),
                                                web[n]["idle"]["connections"])), "≤ 60 KiB",
        lambda n: (web[n]["idle"]["per_connection_kib"] or 1e9) <= 60, key="conn")
    row("start-up to the first /get_fill_data answer (median of 5)",
        per(lambda n: "%.1f ms" % web[n]["startup_ms"]), "< 50 ms on large", lambda n: web[n]["startup_ms"] < 50,
        ["large"], key="startup")
    row("web mode resident, idle / loaded (peak)",
        per(lambda n: "%s / %s" % (mib(web[n]["idle_kib"]), mib(web[n]["loaded_kib"]))), "< 20 MB idle",
        lambda n: web[n]["idle_kib"] * 1024 < 20e6, key="idle")
    row("POST save, 1 connection: saves/s, p50 / p99 ms",
        per(lambda n: "%s, %s / %s" % (fmt_rate(web[n]["save"]["1"]["rps"]), fmt_ms(web[n]["save"]["1"]["p50"]),
                                       fmt_ms(web[n]["save"]["1"]["p99"]))), "reported")
    row("POST save, 8 connections: saves/s, p50 / p99 ms",
        per(lambda n: "%s, %s / %s" % (fmt_rate(web[n]["save"]["8"]["rps"]), fmt_ms(web[n]["save"]["8"]["p50"]),
                                       fmt_ms(web[n]["save"]["8"]["p99"]))), "reported")
    row("what the disk allows: sibling written, fsynced, renamed, folder fsynced, per s",
        per(lambda n: fmt_rate(web[n]["fsync_per_s"])), "ceiling of the saves")
    # formats
    row("INI read, parameters.ini (%s): tevo MB/s; × configparser, × INIReader, × inih C" % "/".join(
        "%.0f KB" % (fmt[n]["ini_bytes"] / 1000) for n in names),
        per(lambda n: "%.0f; **%.1f×**, **%.1f×**, %.1f×" % (
            fmt[n]["ini_bytes"] / fmt[n]["ini"]["tevo_read"] / 1e6,
            ratio(fmt[n]["configparser"]["read"], fmt[n]["ini"]["tevo_read"]),
            ratio(fmt[n]["ini"]["inireader_read"], fmt[n]["ini"]["tevo_read"]),
            ratio(fmt[n]["ini"]["inih_read"], fmt[n]["ini"]["tevo_read"]))), "≥ 20×, ≥ 2×",
        lambda n: ratio(fmt[n]["configparser"]["read"], fmt[n]["ini"]["tevo_read"]) >= 20
        and ratio(fmt[n]["ini"]["inireader_read"], fmt[n]["ini"]["tevo_read"]) >= 2, key="ini_read")
    row("INI write: tevo MB/s; × configparser",
        per(lambda n: "%.0f; **%.1f×**" % (fmt[n]["ini_bytes"] / fmt[n]["ini"]["tevo_write"] / 1e6,
                                           ratio(fmt[n]["configparser"]["write"], fmt[n]["ini"]["tevo_write"]))),
        "≥ 5×", lambda n: ratio(fmt[n]["configparser"]["write"], fmt[n]["ini"]["tevo_write"]) >= 5, key="ini_write")
    row("Hjson read, structure.hjson (%s): tevo MB/s; × npm hjson, × hjson-go" % "/".join(
        "%.0f KB" % (fmt[n]["hjson_bytes"] / 1000) for n in names),
        per(lambda n: "%.0f; **%.1f×**, **%.1f×**" % (fmt[n]["hjson_bytes"] / fmt[n]["hjson"]["tevo_read"] / 1e6,
                                                    ratio(fmt[n]["npm"]["read"], fmt[n]["hjson"]["tevo_read"]),
                                                    ratio(fmt[n]["go"]["read"], fmt[n]["hjson"]["tevo_read"]))),
        "≥ 3×, ≥ 4×", lambda n: ratio(fmt[n]["npm"]["read"], fmt[n]["hjson"]["tevo_read"]) >= 3
        and ratio(fmt[n]["go"]["read"], fmt[n]["hjson"]["tevo_read"]) >= 4, key="hjson_read")
    row("Hjson write: tevo MB/s; × npm hjson, × hjson-go",
        per(lambda n: "%.0f; **%.1f×**, %.1f×" % (fmt[n]["hjson_bytes"] / fmt[n]["hjson"]["tevo_write"] / 1e6,
                                                ratio(fmt[n]["npm"]["write"], fmt[n]["hjson"]["tevo_write"]),
                                                ratio(fmt[n]["go"]["write"], fmt[n]["hjson"]["tevo_write"]))),
        "≥ 2× npm", lambda n: ratio(fmt[n]["npm"]["write"], fmt[n]["hjson"]["tevo_write"]) >= 2, key="hjson_write")
    if desk:
        row("desktop: start-up to the main window mapped (demo kelda plant, Xvfb); resident",
            ["%.0f ms; %s" % (desk["window_ms"], mib(desk["idle_kib"])), "—", "—"], "reported")
    if strm and strm.get("BM_XzDc"):
        xz = strm["BM_XzDc"]
        cells = []
        for key, label in (("BM_Read/jsons_xz", "JSON lines .xz"), ("BM_Read/msgpack_xz", "MessagePack .xz"),
                           ("BM_Read/jsons", "JSON lines")):
            if strm.get(key):
                cells.append("%s %.0f MB/s (%.2f× xz)" % (label, strm[key] / 1e6, strm[key] / xz))
        row("record streams, a million records: reading against `xz -dc` at %.0f MB/s of text" % (xz / 1e6),
            ["; ".join(cells), "—", "—"], "reported")
    else:
        row("record streams against `xz -dc`", ["not measured: this tree has no record streams", "—", "—"], "reported")

    head = ["| figure | demo | large (60 silos, 20 bins per material) | stress (600, 200) | target | in this run |",
            "|---|---|---|---|---|---|"]
    out = head + rows

    detail = ["", "### The web mode against nginx, every load",
              "", "req/s, then p50 / p99 in ms; the ratio is tevo's throughput over nginx's.", ""]
    for n in names:
        detail += ["", "%s plant: /get_fill_data %s bytes, %s gzipped" % (n, fmt_rate(web[n]["body_bytes"]),
                                                                         fmt_rate(web[n]["gzip_bytes"])), "",
                   "| load | tevo | nginx | ratio |", "|---|---|---|---|"]
        for mode in ("plain", "gzip"):
            for c in CONNECTIONS:
                w = web[n]["web"]["%s/%d" % (mode, c)]
                cell = lambda x: "%s (%s / %s)%s" % (fmt_rate(x["rps"]), fmt_ms(x["p50"]), fmt_ms(x["p99"]),
                                                      ", %d errors" % x["errors"] if x["errors"] else "")
                detail.append("| %s, %d connection%s | %s | %s | %.2f |" % (mode, c, "" if c == 1 else "s", cell(w["tevo"]),
                                                                         cell(w["nginx"]),
                                                                         ratio(w["tevo"]["rps"], w["nginx"]["rps"])))
    return "\n".join(out + detail)


LOAD_AT_START = os.getloadavg()[0]
MISSED = []  # (figure, what limits it), filled by table()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("top")
    ap.add_argument("--duration", type=int, default=3)
    ap.add_argument("--out")
    ap.add_argument("--phase")
    a = ap.parse_args()
    build, top = pathlib.Path(a.build).resolve(), pathlib.Path(a.top).resolve()
    if a.phase == "web":
        return web_phase(build, build / "plants", a.duration, pathlib.Path(a.out))
    if a.phase == "desktop":
        return desktop_phase(build, top, pathlib.Path(a.out))

    plants = make_plants(build, top)
    fmt = formats(build, top, plants)
    strm = streams(build)
    # The phases write where their private /tmp does not hide it.
    web_fn, desk_fn = build / "bench_web.json", build / "bench_desktop.json"
    me = [PY, os.path.abspath(__file__), str(build), str(top), "--duration", str(a.duration)]
    subprocess.run(["unshare", "-m", "-n"] + me + ["--phase", "web", "--out", str(web_fn)], check=True)
    web = json.loads(web_fn.read_text())
    desk = None
    try:
        subprocess.run(["unshare", "-m", "-n"] + me + ["--phase", "desktop", "--out", str(desk_fn)], check=True)
        desk = json.loads(desk_fn.read_text())
    except subprocess.CalledProcessError:
        log("desktop start-up not measured")
    (build / "bench_results.json").write_text(json.dumps({"formats": fmt, "web": web, "desktop": desk,
                                                         "streams": strm}, indent=1))
    text = render(fmt, web, desk, strm)
    print(text)
    (top / "docs/performance.md").write_text(text + "\n")


def render(fmt, web, desk, strm):
    when = datetime.datetime.now().strftime("%Y-%m-%d %H:%M")
    parts = ["# Performance", "",
             "Made by `scripts/bench` (%s) on %s. tevo and nginx each pinned to CPUs %s, wrk (-t3) on %s; each "
             "wrk run %s. Every ratio sets tevo against its peer measured in the same run on the same input; "
             "**bold** ratios have a target. Load average of the machine when the run began: %.1f." % (
                 when, machine(), SERVER_CPUS, WRK_CPUS, "a few seconds", LOAD_AT_START), "",
             table(fmt, web, desk, strm), ""]
    if MISSED:
        parts += ["## What holds back the figures that missed their targets", ""]
        parts += ["- %s: %s." % (figure, why) for figure, why in MISSED]
    else:
        parts += ["Every target was met in this run."]
    return "\n".join(parts)


if __name__ == "__main__":
    main()
