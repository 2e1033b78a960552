// The real tevo --morva on a throw-away copy of a plant, in a private mount namespace with a
// tmpfs on /kelda (the host's plant root is never written), and a headless Chromium to drive.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const SKIP = 77;
export const PORT = 7780;
export const BASE_URL = `http://127.0.0.1:${PORT}`;

const here = path.dirname(fileURLToPath(import.meta.url));
export const SOURCE_DIR = path.resolve(here, '../..');

// Port 7780 is fixed, so the whole run moves into a network namespace of its own, with only a
// loopback device, where no other program on the machine (another checkout's tests, a demo
// plant left running) can hold the port or answer on it. Resolves to the inner run's status,
// or to null where no such namespace can be made (the run then stays where it is).
export async function rerun_in_own_network() {
  if (process.env.TEVO_WEB_OWN_NETWORK) return null;
  if (typeof process.getuid !== 'function' || process.getuid() !== 0) return null;
  if (spawnSync('unshare', ['-n', 'ip', 'link', 'set', 'lo', 'up']).status !== 0) return null;
  const child = spawn('unshare', ['-n', 'sh', '-c', 'ip link set lo up && exec "$@"', 'sh', process.execPath,
    ...process.argv.slice(1)], { stdio: 'inherit', env: { ...process.env, TEVO_WEB_OWN_NETWORK: '1' } });
  for (const sig of ['SIGINT', 'SIGTERM']) process.on(sig, () => child.kill(sig));
  const [code, signal] = await new Promise((resolve) => child.once('exit', (c, s) => resolve([c, s])));
  return signal ? 1 : code;
}

// Why these tests cannot run here, or null when they can.
export function missing_prerequisite({ tevo, chromium }) {
  if (typeof process.getuid !== 'function' || process.getuid() !== 0)
    return 'tevo needs a private /kelda, which takes root';
  if (spawnSync('unshare', ['-m', 'true']).status !== 0) return 'unshare -m does not work here';
  if (!tevo || !fs.existsSync(tevo)) return `no tevo binary at ${tevo}`;
  if (!chromium) return 'no chromium on PATH (set TEVO_CHROMIUM to its path)';
  return null;
}

// The browser: TEVO_CHROMIUM when set, else Debian's chromium found on PATH.
export function find_chromium() {
  if (process.env.TEVO_CHROMIUM) return fs.existsSync(process.env.TEVO_CHROMIUM) ? process.env.TEVO_CHROMIUM : null;
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const p = path.join(dir, name);
      try {
        fs.accessSync(p, fs.constants.X_OK);
        return p;
      } catch {
        // not here
      }
    }
  }
  return null;
}

function _shell_quote(s) {
  return `'${String(s).replace(/'/g, `'\\''`)}'`;
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function _answers(url) {
  try {
    await fetch(url, { signal: AbortSignal.timeout(1000) });
    return true;
  } catch {
    return false;
  }
}

// A copy of a plant folder (set/, comm/, work/) that tevo may write.
export class TempPlant {
  constructor(source) {
    this.root = fs.mkdtempSync(path.join(os.tmpdir(), 'tevo-web-'));
    fs.cpSync(source, this.root, { recursive: true });
    fs.mkdirSync(path.join(this.root, 'log'), { recursive: true });
  }
  path(rel) {
    return path.join(this.root, rel);
  }
  read(rel) {
    return fs.readFileSync(this.path(rel), 'utf8');
  }
  write(rel, text) {
    fs.writeFileSync(this.path(rel), text);
  }
  remove() {
    fs.rmSync(this.root, { recursive: true, force: true });
  }
  // Another of the plant's programs (plantctl) run from work/ as tevo runs, with the same
  // private /kelda, so that it writes the journal tevo follows. Answers its standard output;
  // throws when it fails.
  run(binary, args) {
    const script = [
      'set -e',
      'mount -t tmpfs tevo-web-tool /kelda',
      'mkdir -p /kelda/log',
      `mount --bind ${_shell_quote(this.path('log'))} /kelda/log`,
      `cd ${_shell_quote(this.path('work'))}`,
      `exec ${[binary, ...args].map(_shell_quote).join(' ')}`,
    ].join('\n');
    const r = spawnSync('unshare', ['-m', '--propagation', 'private', 'sh', '-c', script], { encoding: 'utf8' });
    if (r.status !== 0) throw new Error(`${binary} ${args.join(' ')} failed (${r.status}):\n${r.stdout}\n${r.stderr}`);
    return r.stdout;
  }
}

// tevo --morva started from the plant's work/ folder. The log of every run is kept in the
// plant's log/ folder, bind-mounted over /kelda/log inside the namespace.
export class TevoWeb {
  constructor(binary, plant) {
    this.binary = binary;
    this.plant = plant;
    this.proc = null;
    this.runs = 0;
  }

  async start() {
    if (await _answers(`${BASE_URL}/favicon.ico`)) throw new Error(`port ${PORT} is taken by another server`);
    const run = ++this.runs;
    const script = [
      'set -e',
      'mount -t tmpfs tevo-web-test /kelda',
      'mkdir -p /kelda/log',
      `mount --bind ${_shell_quote(this.plant.path('log'))} /kelda/log`,
      `cd ${_shell_quote(this.plant.path('work'))}`,
      `exec ${_shell_quote(this.binary)} --morva`,
    ].join('\n');
    const sh = this.plant.path(`run${run}.sh`);
    fs.writeFileSync(sh, script + '\n');
    this.out_fn = this.plant.path(`tevo${run}.out`);
    const out = fs.openSync(this.out_fn, 'w');
    // unshare and sh both exec, so the child's pid is tevo's own and a signal reaches it.
    this.proc = spawn('unshare', ['-m', '--propagation', 'private', 'sh', sh], { stdio: ['ignore', out, out] });
    fs.closeSync(out);
    this.exited = new Promise((resolve) => this.proc.once('exit', (code, signal) => resolve({ code, signal })));
    let gone = null;
    this.exited.then((e) => (gone = e));
    const until = Date.now() + 20000;
    while (Date.now() < until) {
      if (gone) throw new Error(`tevo ended at start (${JSON.stringify(gone)}):\n${this.output()}`);
      if (await _answers(`${BASE_URL}/captions`)) return;
      await sleep(100);
    }
    throw new Error(`tevo did not answer on port ${PORT}:\n${this.output()}`);
  }

  output() {
    const read = (p) => (fs.existsSync(p) ? fs.readFileSync(p, 'utf8') : '');
    return `${read(this.out_fn)}\n--- tevo.log ---\n${read(this.plant.path('log/tevo.log'))}`.slice(-6000);
  }

  // An interrupt from the terminal, which tevo takes as a request to stop in order.
  async stop() {
    if (!this.proc || this.proc.exitCode !== null || this.proc.signalCode !== null) return;
    this.proc.kill('SIGINT');
    const ended = await Promise.race([this.exited, sleep(15000).then(() => null)]);
    if (!ended) {
      this.proc.kill('SIGKILL');
      await this.exited;
      throw new Error(`tevo did not stop on SIGINT:\n${this.output()}`);
    }
  }
}

// Chromium as on the plant LAN: nothing fetched from outside, a fresh profile each run.
export async function launch_browser(chromium_path) {
  const { chromium } = await import('playwright-core');
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'tevo-web-profile-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromium_path,
    headless: true,
    // The sandbox cannot run as root; playwright then passes --no-sandbox.
    chromiumSandbox: process.getuid() !== 0,
    args: [
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
    viewport: { width: 1024, height: 768 },
    locale: 'cs-CZ',
  });
  return {
    context,
    async close() {
      await context.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

export async function playwright_available() {
  try {
    await import('playwright-core');
    return true;
  } catch {
    return false;
  }
}
