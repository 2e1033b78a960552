// Whether the server answers. Every request goes through here; a request that cannot reach
// the server switches the page to offline, and a probe brings it back once the server answers
// again (a restart of tevo, a cable pulled in the batch office).

const PROBE_ONLINE_MS = 10000;
const PROBE_OFFLINE_MS = 2000;
const PROBE_TIMEOUT_MS = 4000;
const REQUEST_TIMEOUT_MS = 10000;

export class Unreachable extends Error {
  constructor(url, cause) {
    super(`server unreachable: ${url}`);
    this.cause = cause;
  }
}

class Connection extends EventTarget {
  constructor() {
    super();
    this.online = true;
    this.timer_ = null;
  }

  async fetch(url, options = {}) {
    let res;
    try {
      res = await fetch(url, { cache: 'no-store', signal: AbortSignal.timeout(REQUEST_TIMEOUT_MS), ...options });
    } catch (e) {
      this.set_online_(false);
      throw new Unreachable(url, e);
    }
    this.set_online_(true);
    return res;
  }

  // Probes the server from now on, at a quicker pace while it is away.
  watch() {
    this.schedule_();
  }

  schedule_() {
    clearTimeout(this.timer_);
    this.timer_ = setTimeout(() => this.probe_(), this.online ? PROBE_ONLINE_MS : PROBE_OFFLINE_MS);
  }

  async probe_() {
    // A page left in a background tab asks nothing; it probes again when shown.
    if (document.visibilityState === 'hidden') {
      this.schedule_();
      return;
    }
    try {
      await fetch('/favicon.ico', { method: 'HEAD', cache: 'no-store', signal: AbortSignal.timeout(PROBE_TIMEOUT_MS) });
      this.set_online_(true);
    } catch (e) {
      this.set_online_(false);
    }
    this.schedule_();
  }

  set_online_(ok) {
    if (ok === this.online) return;
    this.online = ok;
    this.dispatchEvent(new CustomEvent('change', { detail: { online: ok } }));
    this.schedule_();
  }
}

export const connection = new Connection();
