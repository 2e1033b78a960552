#!/usr/bin/python3
"""Runs every benchmark of scripts/bench and prints one table, also written to docs/performance.md.

Each figure is set against its peer measured in the same run on the same input, so the ratios hold
on any machine: INI against inih and Python's configparser, Hjson against npm hjson and hjson-go,
the web mode against nginx serving the same body as a file (both pinned to the same cores, wrk on
others). Three plants: the demo, a large plant (60 silos and 20 bins per material) and a stress
plant ten times larger.

tevo runs as the tests run it: in a private mount namespace with a tmpfs on /kelda, and in a
private network namespace, since its port is fixed and other runs on this machine must not meet it.

Every wait is bounded: a peer or a tevo that does not answer ends the run with an error, never a
hang. Working files (plants, recordings, nginx's prefix, the raw results) stay under BUILD_DIR.

    run_bench.py BUILD_DIR TOP_DIR [--duration S] [--cpus SERVER,CLIENT] [--docs FILE]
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
SERVER_CPUS = "0-3"  # tevo, nginx and the file-format programs; --cpus changes both sets
WRK_CPUS = "4-7"  # wrk and the operator's reader
CONNECTIONS = [1, 8, 32, 64]
PORT = 7780
NGINX_PORT = 8780
IDLE_CONNECTIONS = 500
CLIENT_ADDRESSES = 50  # 127.0.1.1 ... : the server may cap connections per client address


def cpu_set(text):
    """The CPUs of a taskset list such as 0-3,8."""
    cpus = set()
    for part in text.split(","):
        a, _, b = part.partition("-")
        cpus.update(range(int(a), int(b or a) + 1))
    return cpus


def log(*a):
    print("bench:", *a, file=sys.stderr, flush=True)


def run(cmd, timeout=600, **kw):
    """A command that must end within timeout seconds."""
    return subprocess.run(cmd, check=True, timeout=timeout, **kw)


def pinned(cmd):
    return ["taskset", "-c", SERVER_CPUS] + cmd


def run_json(cmd, **kw):
    out = run(cmd, capture_output=True, text=True, **kw).stdout
    return json.loads(out.strip().splitlines()[-1])


# ---------------------------------------------------------------- plants and file formats

def make_plants(build, top):
    plants = build / "plants"
    plants.mkdir(exist_ok=True)
    for name, silos, bins in PLANTS:
        cmd = [PY, str(top / "bench/gen_plant.py"), str(build / "plantctl"), str(top / "examples"), str(plants / name)]
        if silos:
            cmd += ["--silos", str(silos), "--bins", str(bins)]
        run(cmd)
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
            "ini": pinned([str(build / "peer_compare"), "ini", str(ini_fn)]),
            "configparser": pinned([PY, str(top / "bench/ini_configparser.py"), str(ini_fn)]),
            "hjson": pinned([str(build / "peer_compare"), "hjson", str(hjson_fn)]),
            "npm": pinned(["node", str(top / "bench/hjson_npm.js"), str(npm_hjson), str(hjson_fn)]),
            "go": pinned([str(build / "go/hjson_go"), str(hjson_fn)]),
        }
        # Rounds taken in turns, the best of each kept: a busy moment of the machine then costs
        # one round of one program, not its figure.
        for _ in range(3):
            for key, cmd in commands.items():
                got = run_json(cmd)
                r[key] = {k: min(v, r[key][k]) for k, v in got.items()} if key in r else got
        res[name] = r
    return res


def best_seconds(cmd, rounds=3, timeout=600):
    """The best wall time of rounds runs of a command whose output is thrown away."""
    best = float("inf")
    for _ in range(rounds):
        t0 = time.perf_counter()
        run(cmd, timeout=timeout, stdout=subprocess.DEVNULL)
        best = min(best, time.perf_counter() - t0)
    return best


def streams(build):
    """Record streams read against `xz -dc` of the same recording (bench/stream_bench, with its
    recordings under the build folder), and `plantctl stream` of one file against `xz -dc` of
    it, both on one pinned set of CPUs."""
    exe = build / "stream_bench"
    if not exe.exists():
        return None
    log("record streams")
    tmp = build / "tmp"
    tmp.mkdir(exist_ok=True)
    env = dict(os.environ, TMPDIR=str(tmp))
    out = run(pinned([str(exe), "--benchmark_filter=BM_XzDc|BM_Read|BM_MsgpackCxx", "--benchmark_format=json"]),
              timeout=1800, capture_output=True, text=True, env=env).stdout
    found = {}
    for b in json.loads(out)["benchmarks"]:
        name = b["name"].split("/real_time")[0]
        found[name] = b.get("bytes_per_second")
    recording = tmp / "tevo-stream-bench-1/signals.jsons.xz"
    if recording.exists():
        log("plantctl stream against xz -dc")
        found["xz_dc_s"] = best_seconds(pinned(["xz", "-dc", str(recording)]))
        found["plantctl_stream_s"] = best_seconds(pinned([str(build / "plantctl"), "stream", str(recording)]))
    return found


# ---------------------------------------------------------------- web mode (inside the namespaces)

def http_get(path, host="127.0.0.1", port=PORT, headers="", source=None, timeout=5.0):
    """One request on a connection of its own: (status, body)."""
    s = socket.create_connection((host, port), timeout=timeout, source_address=(source, 0) if source else None)
    try:
        # The site guard answers a Host that names this computer: an IP literal does.
        s.sendall(("GET %s HTTP/1.1\r\nHost: %s:%d\r\nConnection: close\r\n%s\r\n" % (path, host, port, headers)).encode())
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


class KeepAlive:
    """One persistent connection, as a browser's: GET after GET, each answer read whole."""

    def __init__(self, port=PORT, gzip=True, timeout=10.0):
        self.s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.req = ("GET /get_fill_data HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n%s\r\n" % (
            port, "Accept-Encoding: gzip\r\n" if gzip else "")).encode()
        self.buf = b""

    def get(self):
        self.s.sendall(self.req)
        while b"\r\n\r\n" not in self.buf:
            chunk = self.s.recv(1 << 20)
            if not chunk:
                raise OSError("connection closed")
            self.buf += chunk
        head, _, rest = self.buf.partition(b"\r\n\r\n")
        length = int(re.search(rb"Content-Length: (\d+)", head, re.I).group(1))
        while len(rest) < length:
            chunk = self.s.recv(1 << 20)
            if not chunk:
                raise OSError("connection closed")
            rest += chunk
        self.buf = rest[length:]
        return int(head.split(b" ", 2)[1])

    def close(self):
        self.s.close()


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

    def first_answer(self, limit=30):
        """Seconds from the start to the first whole answer of /get_fill_data."""
        while True:
            if time.perf_counter() - self.t0 > limit:
                self.p.kill()
                raise RuntimeError("tevo did not answer within %d s" % limit)
            try:
                status, _ = http_get("/get_fill_data", timeout=limit)
                if status == 200:
                    return time.perf_counter() - self.t0
                self.p.kill()
                raise RuntimeError("tevo answered /get_fill_data with status %d" % status)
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
    out = run(cmd + [url], timeout=duration + 60, capture_output=True, text=True).stdout
    r = parse_wrk(out)
    if r["errors"]:
        raise RuntimeError("%s answered %d requests with an error status" % (url, r["errors"]))
    return r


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
    gzip_static {gzip_static};
    gzip_comp_level 6;
    gzip_min_length 1024;
    gzip_types application/json;
    gzip_vary on;
    location = /get_fill_data {{ default_type application/json; }}
  }}
}}
"""


class Nginx:
    """nginx serving tevo's answer as a file: "plain" with sendfile, "static" the same with
    gzip_static and a precompressed copy (tevo's own gzip bytes), "anew" compressing the file for
    every request at tevo's level (a measure of its compressor, not of serving)."""

    def __init__(self, prefix, body, packed, mode):
        self.prefix = prefix
        if prefix.exists():
            shutil.rmtree(prefix)
        (prefix / "root").mkdir(parents=True)
        (prefix / "logs").mkdir()
        (prefix / "root/get_fill_data").write_bytes(body)
        (prefix / "root/get_fill_data.gz").write_bytes(packed)
        conf = prefix / "nginx.conf"
        conf.write_text(NGINX_CONF.format(prefix=prefix, port=NGINX_PORT, gzip="on" if mode == "anew" else "off",
                                          gzip_static="on" if mode == "static" else "off"))
        run(pinned(["nginx", "-p", str(prefix), "-c", str(conf)]), timeout=30)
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
    req = b"GET /get_fill_data HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nAccept-Encoding: gzip\r\n\r\n" % PORT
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


def reads_while_saving(save_url, post_lua, savers, duration):
    """An operator's reads of /get_fill_data (one keep-alive connection, gzip) while savers post
    saves as fast as they are answered: read latencies, and the saves' own figures."""
    cmd = ["taskset", "-c", WRK_CPUS, "wrk", "-t%d" % min(3, savers), "-c%d" % savers, "-d%ds" % duration,
           "--latency", "-s", str(post_lua), save_url]
    saver = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    lat, asked = [], 0
    try:
        time.sleep(0.3)  # the savers are under way
        reader = KeepAlive()
        t_end = time.perf_counter() + duration - 0.6
        try:
            while time.perf_counter() < t_end:
                asked += 1
                t0 = time.perf_counter()
                if reader.get() != 200:
                    raise RuntimeError("a read while saving was not answered 200")
                lat.append((time.perf_counter() - t0) * 1000)
                time.sleep(0.005)  # an operator's browser, not a load of its own
        finally:
            reader.close()
        out, _ = saver.communicate(timeout=duration + 60)
    finally:
        if saver.poll() is None:
            saver.kill()
            saver.wait()
    lat.sort()
    pick = lambda q: lat[min(len(lat) - 1, int(q * len(lat)))] if lat else None
    return {"reads": len(lat), "asked": asked, "p50": pick(0.5), "p99": pick(0.99), "saves": parse_wrk(out)}


def web_phase(build, plants, duration, out_fn):
    run(["mount", "-t", "tmpfs", "tmpfs", "/kelda"])
    run(["ip", "link", "set", "lo", "up"])
    os.sched_setaffinity(0, cpu_set(WRK_CPUS))  # this process is a client, as wrk is
    res = {}
    post_lua = build / "bench_post.lua"
    post_lua.write_text('wrk.method = "POST"\nwrk.headers["Content-Length"] = "0"\n')
    for name, _, _ in PLANTS:
        log("web mode,", name)
        plant_run = build / "run" / name
        if plant_run.exists():
            shutil.rmtree(plant_run)
        shutil.copytree(plants / name, plant_run)
        work = plant_run / "work"
        r = {}
        starts = []
        for _ in range(5):
            t = Tevo(build, work)
            starts.append(t.first_answer())
            t.stop()
        r["startup_ms"] = statistics.median(starts) * 1000
        t = Tevo(build, work)
        try:
            t.first_answer()
            time.sleep(1)
            r["idle_kib"] = rss_kib(t.p.pid)
            status, body = http_get("/get_fill_data")
            r["body_bytes"] = len(body)
            _, packed = http_get("/get_fill_data", headers="Accept-Encoding: gzip\r\n")
            r["gzip_bytes"] = len(packed)
            web = {}
            url, nginx_url = "http://127.0.0.1:%d/get_fill_data" % PORT, "http://127.0.0.1:%d/get_fill_data" % NGINX_PORT
            for mode, nginx_mode, gzip in (("plain", "plain", False), ("gzip", "static", True)):
                ng = Nginx(build / "nginx", body, packed, nginx_mode)
                try:
                    for c in CONNECTIONS:
                        log("  %s, %d connections" % (mode, c))
                        web["%s/%d" % (mode, c)] = {"tevo": wrk(url, c, duration, gzip),
                                                    "nginx": wrk(nginx_url, c, duration, gzip)}
                finally:
                    ng.stop()
            ng = Nginx(build / "nginx", body, packed, "anew")
            try:
                for c in (1, 32):
                    log("  nginx compressing anew, %d connections" % c)
                    web["gzip/%d" % c]["nginx_anew"] = wrk(nginx_url, c, duration, True)
            finally:
                ng.stop()
            r["web"] = web
            r["loaded_kib"] = rss_kib(t.p.pid, "VmHWM")
            time.sleep(6)  # the load's keep-alive connections end
            r["idle"] = idle_connections(t.p.pid)
            time.sleep(6)
            save_url = "http://127.0.0.1:%d/validate_and_save/AggregateSilo1/humidity_theoretical/4,5" % PORT
            log("  saves")
            r["save"] = {str(c): wrk(save_url, c, duration, script=post_lua) for c in (1, 8)}
            log("  reads while saving")
            r["reads_while_saving"] = {str(c): reads_while_saving(save_url, post_lua, c, duration) for c in (8, 64)}
            r["fsync_per_s"] = fsync_ceiling(plant_run / "set", (plant_run / "set/parameters.hjson").stat().st_size)
        finally:
            t.stop()
        res[name] = r
    out_fn.write_text(json.dumps(res))


# ---------------------------------------------------------------- desktop (inside a mount namespace)

def desktop_phase(build, top, out_fn):
    """Seconds from the start of tevo to its main window mapped on an X server (Xvfb). The X
    server's sockets and lock files go to a private /tmp (and network namespace), so that no other
    X server on this machine is taken for it."""
    run(["mount", "-t", "tmpfs", "tmpfs", "/kelda"])
    run(["mount", "-t", "tmpfs", "tmpfs", "/tmp"])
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
                                       capture_output=True, timeout=10).returncode == 0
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
    "web_plain": "a kept answer leaves the server's own work per request: a thread per connection that blocks "
                 "in its read with a deadline, so a thread switch per request, and the DEBUG "
                 "access line formatted and written (no longer flushed) per request, as the plant's log level "
                 "asks; nginx's 4 event-loop workers hand the file to sendfile. From 8 connections on tevo's "
                 "threads outnumber the 4 cores they share. On this shared machine (see its load above) single "
                 "ratios move by about 0.2 from run to run",
    "web_gzip": "as for plain answers: the gzip form is made once and sent from memory, so what is left "
                "against gzip_static is the request loop's own cost per request",
    "read_while_save": "reads no longer wait for a save, but every save replaces parameters.hjson, so the read "
                       "after it builds the answer anew (parses the file, reads the placements, writes the "
                       "JSON and compresses it) on the 4 server cores that the savers' threads share; tevo's "
                       "own save does not yet hand the cache what it wrote",
    "saves": "each save takes the plant file's cross-process lock, reads the whole parameters.hjson back (it "
             "parses it only when another writer changed it since this process's last write), writes it whole "
             "and journals under that lock, so saves are serial and each costs reading and writing besides the "
             "disk's own replacement; the disk's "
             "ceiling itself moves severalfold between plants in one run on this shared disk",
    "startup": "exec and the dynamic loading of the libraries, the structure and schema read, and the first "
               "build of /get_fill_data",
    "idle": "the web mode maps no Qt any more (the desktop windows are a library of their own); on the stress "
            "plant the idle process holds the kept 5.2 MiB /get_fill_data answer that the first request built, "
            "beside the structure and schema of some 4,000 nodes",
    "ini_read": "the document's model owns a text per key and value, one allocation each, where inih's callback "
                "hands out pointers into its line buffer",
    "hjson_read": "the tree is nlohmann's ordered_json: every member a heap node with its own key text, built "
                  "one allocation at a time, and freed the same way",
    "stream": "one file without a time window is copied line by line as simdjson validates it (no tree is "
              "built or printed); what is left is liblzma decompressing on the read-ahead thread, the "
              "validation of each line and the write, where `xz -dc` only decompresses and copies",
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
            note = "met" if not missed else "missed" if where == ["one"] else "missed on " + ", ".join(missed)
            if missed and key and LIMITS.get(key):
                MISSED.append((figure, LIMITS[key]))
        rows.append("| %s | %s | %s | %s |" % (figure, " | ".join(cells), target, note))

    def per(fn):
        return [fn(n) for n in names]

    def load_ratios(n, mode, peer="nginx"):
        return [ratio(web[n]["web"]["%s/%d" % (mode, c)]["tevo"]["rps"], web[n]["web"]["%s/%d" % (mode, c)][peer]["rps"])
                for c in CONNECTIONS]

    for mode, peer in (("plain", "nginx sendfile"), ("gzip", "nginx gzip_static (precompressed copy)")):
        row("/get_fill_data %s vs %s, req/s ratio at %s connections (lowest)" % (
            mode, peer, "/".join(str(c) for c in CONNECTIONS)),
            per(lambda n, m=mode: "%s (**%.2f**)" % (" / ".join("%.2f" % x for x in load_ratios(n, m)),
                                                     min(load_ratios(n, m)))),
            "≥ 0.8 at every load, large", lambda n, m=mode: min(load_ratios(n, m)) >= 0.8, ["large"],
            key="web_" + mode)
    row("/get_fill_data gzip vs nginx compressing every answer anew (gzip on, level 6), 1/32 connections",
        per(lambda n: " / ".join("%.1f" % ratio(web[n]["web"]["gzip/%d" % c]["tevo"]["rps"],
                                                web[n]["web"]["gzip/%d" % c]["nginx_anew"]["rps"]) for c in (1, 32))),
        "reported (measures nginx's compressor, not serving)")
    for savers in ("8", "64"):
        row("an operator's reads while %s clients save: p50 / p99 ms (reads answered)" % savers,
            per(lambda n, s=savers: "%s / %s (%d)" % (fmt_ms(web[n]["reads_while_saving"][s]["p50"]),
                                                      fmt_ms(web[n]["reads_while_saving"][s]["p99"]),
                                                      web[n]["reads_while_saving"][s]["reads"])),
            "p99 < 10 ms, large" if savers == "8" else "reported",
            (lambda n: (web[n]["reads_while_saving"]["8"]["p99"] or 1e9) < 10) if savers == "8" else None, ["large"],
            key="read_while_save")
    row("saves/s, 8 connections, against what the disk allows (sibling written, fsynced, renamed, folder fsynced)",
        per(lambda n: "%s / %s (**%.2f**)" % (fmt_rate(web[n]["save"]["8"]["rps"]), fmt_rate(web[n]["fsync_per_s"]),
                                              ratio(web[n]["save"]["8"]["rps"], web[n]["fsync_per_s"]))),
        "≥ 0.8, large", lambda n: ratio(web[n]["save"]["8"]["rps"], web[n]["fsync_per_s"]) >= 0.8, ["large"],
        key="saves")
    for c in ("1", "8"):
        row("POST save, %s connection%s: saves/s, p50 / p99 ms" % (c, "" if c == "1" else "s"),
            per(lambda n, c=c: "%s, %s / %s" % (fmt_rate(web[n]["save"][c]["rps"]), fmt_ms(web[n]["save"][c]["p50"]),
                                                fmt_ms(web[n]["save"][c]["p99"]))), "reported")
    row("start-up to the first /get_fill_data answer (median of 5)",
        per(lambda n: "%.1f ms" % web[n]["startup_ms"]), "< 50 ms, large", lambda n: web[n]["startup_ms"] < 50,
        ["large"], key="startup")
    idle_target = {"large": 12, "stress": 20}
    row("web mode resident, idle / loaded (peak)",
        per(lambda n: "%s / %s" % (mib(web[n]["idle_kib"]), mib(web[n]["loaded_kib"]))), "idle < 12 / < 20 MiB, large / stress",
        lambda n: web[n]["idle_kib"] / 1024 < idle_target[n], ["large", "stress"], key="idle")
    row("resident memory per idle keep-alive connection (%d, over %d client addresses)" % (IDLE_CONNECTIONS, CLIENT_ADDRESSES),
        per(lambda n: "%.0f KiB (%d served)" % (web[n]["idle"]["per_connection_kib"] or float("nan"),
                                                web[n]["idle"]["connections"])), "reported")
    # formats
    row("INI read, parameters.ini (%s): tevo MB/s; × inih C, × INIReader, × configparser" % "/".join(
        "%.0f KB" % (fmt[n]["ini_bytes"] / 1000) for n in names),
        per(lambda n: "%.0f; **%.2f×**, %.1f×, %.1f×" % (
            fmt[n]["ini_bytes"] / fmt[n]["ini"]["tevo_read"] / 1e6,
            ratio(fmt[n]["ini"]["inih_read"], fmt[n]["ini"]["tevo_read"]),
            ratio(fmt[n]["ini"]["inireader_read"], fmt[n]["ini"]["tevo_read"]),
            ratio(fmt[n]["configparser"]["read"], fmt[n]["ini"]["tevo_read"]))), "≥ 1.2× inih C, large",
        lambda n: ratio(fmt[n]["ini"]["inih_read"], fmt[n]["ini"]["tevo_read"]) >= 1.2, ["large"], key="ini_read")
    row("INI write: tevo MB/s; × configparser",
        per(lambda n: "%.0f; %.1f×" % (fmt[n]["ini_bytes"] / fmt[n]["ini"]["tevo_write"] / 1e6,
                                       ratio(fmt[n]["configparser"]["write"], fmt[n]["ini"]["tevo_write"]))), "reported")
    row("Hjson read, structure.hjson (%s): tevo MB/s; × hjson-go, × npm hjson" % "/".join(
        "%.0f KB" % (fmt[n]["hjson_bytes"] / 1000) for n in names),
        per(lambda n: "%.0f; **%.2f×**, %.1f×" % (fmt[n]["hjson_bytes"] / fmt[n]["hjson"]["tevo_read"] / 1e6,
                                                 ratio(fmt[n]["go"]["read"], fmt[n]["hjson"]["tevo_read"]),
                                                 ratio(fmt[n]["npm"]["read"], fmt[n]["hjson"]["tevo_read"]))),
        "≥ 4× hjson-go, large", lambda n: ratio(fmt[n]["go"]["read"], fmt[n]["hjson"]["tevo_read"]) >= 4, ["large"],
        key="hjson_read")
    row("Hjson write: tevo MB/s; × hjson-go, × npm hjson",
        per(lambda n: "%.0f; %.1f×, %.1f×" % (fmt[n]["hjson_bytes"] / fmt[n]["hjson"]["tevo_write"] / 1e6,
                                              ratio(fmt[n]["go"]["write"], fmt[n]["hjson"]["tevo_write"]),
                                              ratio(fmt[n]["npm"]["write"], fmt[n]["hjson"]["tevo_write"]))), "reported")
    if desk:
        row("desktop: start-up to the main window mapped (demo kelda plant, Xvfb); resident",
            ["%.0f ms; %s" % (desk["window_ms"], mib(desk["idle_kib"])), "—", "—"], "reported")
    if strm and strm.get("xz_dc_s"):
        r = strm["xz_dc_s"] / strm["plantctl_stream_s"]
        row("`plantctl stream` of one .jsons.xz (a million records) to /dev/null against `xz -dc` of it: s / s (ratio)",
            ["%.2f / %.2f (**%.2f**)" % (strm["plantctl_stream_s"], strm["xz_dc_s"], r), "—", "—"], "≥ 0.8",
            lambda n: r >= 0.8, ["one"], key="stream")
    if strm and strm.get("BM_XzDc"):
        xz = strm["BM_XzDc"]
        cells = []
        for key, label in (("BM_Read/jsons_xz", "JSON lines .xz"), ("BM_Read/msgpack_xz", "MessagePack .xz"),
                           ("BM_Read/jsons", "JSON lines")):
            if strm.get(key):
                cells.append("%s %.0f MB/s (%.2f× xz)" % (label, strm[key] / 1e6, strm[key] / xz))
        if strm.get("BM_Read/msgpack") and strm.get("BM_MsgpackCxx"):
            cells.append("MessagePack %.0f MB/s (%.2f× msgpack-cxx unpacking per record)" % (
                strm["BM_Read/msgpack"] / 1e6, strm["BM_Read/msgpack"] / strm["BM_MsgpackCxx"]))
        row("record readers, a million records, against `xz -dc` at %.0f MB/s of text" % (xz / 1e6),
            ["; ".join(cells), "—", "—"], "reported")
    elif not strm:
        row("record streams against `xz -dc`", ["not measured: no stream_bench in this build", "—", "—"], "reported")

    head = ["| figure | demo | large (60 silos, 20 bins per material) | stress (600, 200) | target | in this run |",
            "|---|---|---|---|---|---|"]
    out = head + rows

    detail = ["", "### The web mode against nginx, every load",
              "", "req/s, then p50 / p99 in ms; the ratio is tevo's throughput over nginx's: plain against nginx "
              "with sendfile, gzip against nginx's gzip_static serving a precompressed copy (tevo's own gzip "
              "bytes); the last column is nginx compressing every answer anew.", ""]
    for n in names:
        detail += ["", "%s plant: /get_fill_data %s bytes, %s gzipped" % (n, fmt_rate(web[n]["body_bytes"]),
                                                                         fmt_rate(web[n]["gzip_bytes"])), "",
                   "| load | tevo | nginx | ratio | nginx compressing anew |", "|---|---|---|---|---|"]
        for mode in ("plain", "gzip"):
            for c in CONNECTIONS:
                w = web[n]["web"]["%s/%d" % (mode, c)]
                cell = lambda x: "%s (%s / %s)%s" % (fmt_rate(x["rps"]), fmt_ms(x["p50"]), fmt_ms(x["p99"]),
                                                      ", %d errors" % x["errors"] if x["errors"] else "")
                detail.append("| %s, %d connection%s | %s | %s | %.2f | %s |" % (
                    mode, c, "" if c == 1 else "s", cell(w["tevo"]), cell(w["nginx"]),
                    ratio(w["tevo"]["rps"], w["nginx"]["rps"]), cell(w["nginx_anew"]) if "nginx_anew" in w else ""))
    return "\n".join(out + detail)


LOAD_AT_START = os.getloadavg()
MISSED = []  # (figure, what limits it), filled by table()


def set_cpus(text):
    global SERVER_CPUS, WRK_CPUS
    server, sep, client = text.partition(",")
    if not sep or not server or not client or "," in client:
        raise SystemExit("bench: --cpus takes SERVER,CLIENT, each a CPU or a range (0-3,4-7); join more with +")
    SERVER_CPUS, WRK_CPUS = server.replace("+", ","), client.replace("+", ",")
    if cpu_set(SERVER_CPUS) & cpu_set(WRK_CPUS):
        raise SystemExit("bench: the server's and the client's CPUs overlap")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("top")
    ap.add_argument("--duration", type=int, default=3)
    ap.add_argument("--cpus", default="0-3,4-7")
    ap.add_argument("--docs", help="also write the page here (scripts/bench gives docs/performance.md)")
    ap.add_argument("--out")
    ap.add_argument("--phase")
    ap.add_argument("--render", action="store_true",
                    help="only write the page again from the last run's BUILD_DIR/bench_results.json")
    a = ap.parse_args()
    set_cpus(a.cpus)
    build, top = pathlib.Path(a.build).resolve(), pathlib.Path(a.top).resolve()
    if a.render:
        global LOAD_AT_START, SERVER_CPUS, WRK_CPUS
        r = json.loads((build / "bench_results.json").read_text())
        LOAD_AT_START, load_at_end = tuple(r["load"][0]), tuple(r["load"][1])
        SERVER_CPUS, WRK_CPUS = r["cpus"]
        text = render(r["formats"], r["web"], r["desktop"], r["streams"], r["duration"], load_at_end, r["when"])
        (build / "performance.md").write_text(text + "\n")
        if a.docs:
            pathlib.Path(a.docs).write_text(text + "\n")
        return
    if a.phase == "web":
        return web_phase(build, build / "plants", a.duration, pathlib.Path(a.out))
    if a.phase == "desktop":
        return desktop_phase(build, top, pathlib.Path(a.out))

    plants = make_plants(build, top)
    fmt = formats(build, top, plants)
    strm = streams(build)
    # The phases write where their private /tmp does not hide it.
    web_fn, desk_fn = build / "bench_web.json", build / "bench_desktop.json"
    me = [PY, os.path.abspath(__file__), str(build), str(top), "--duration", str(a.duration), "--cpus", a.cpus]
    run(["unshare", "-m", "-n"] + me + ["--phase", "web", "--out", str(web_fn)], timeout=3600)
    web = json.loads(web_fn.read_text())
    desk = None
    try:
        run(["unshare", "-m", "-n"] + me + ["--phase", "desktop", "--out", str(desk_fn)], timeout=600)
        desk = json.loads(desk_fn.read_text())
    except (subprocess.CalledProcessError, subprocess.TimeoutExpired):
        log("desktop start-up not measured")
    load_at_end = os.getloadavg()
    when = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    (build / "bench_results.json").write_text(json.dumps({"formats": fmt, "web": web, "desktop": desk,
                                                         "streams": strm, "load": [LOAD_AT_START, load_at_end],
                                                         "cpus": [SERVER_CPUS, WRK_CPUS], "duration": a.duration,
                                                         "when": when}, indent=1))
    text = render(fmt, web, desk, strm, a.duration, load_at_end, when)
    print(text)
    (build / "performance.md").write_text(text + "\n")
    if a.docs:
        pathlib.Path(a.docs).write_text(text + "\n")


def render(fmt, web, desk, strm, duration, load_at_end, when):
    load = lambda l: "%.1f / %.1f / %.1f" % l
    parts = ["# Performance", "",
             "Made by `scripts/bench` in one run (%s) on %s. tevo, nginx and the file-format programs pinned "
             "to CPUs %s; wrk (-t3) and the operator's reader on CPUs %s; each wrk run %d s. Load average of "
             "the machine (1 / 5 / 15 minutes) when the run began: %s; when it ended: %s. Every ratio sets "
             "tevo against its peer measured in the same run on the same input (above 1: tevo is faster); "
             "**bold** ratios have a target." % (
                 when, machine(), SERVER_CPUS, WRK_CPUS, duration, load(LOAD_AT_START), load(load_at_end)), "",
             table(fmt, web, desk, strm), ""]
    if MISSED:
        parts += ["## What holds back the figures that missed their targets", ""]
        parts += ["- %s: %s." % (figure, why) for figure, why in MISSED]
    else:
        parts += ["Every target was met in this run."]
    return "\n".join(parts)


if __name__ == "__main__":
    main()
