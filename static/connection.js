// Whether the server answers. Every request goes through here; a request that cannot reach
// the server switches the page to offline, and a probe brings it back once the server answers
// again (a restart of tevo, a cable pulled in the batch office). Only a request that gets no
// answer counts: an error answer comes from a server that is there.

const PROBE_ONLINE_MS = 10000;
const PROBE_OFFLINE_MS = 2000;
const PROBE_TIMEOUT_MS = 4000;
const REQUEST_TIMEOUT_MS = 10000;
// tevo logs every request: a panel left showing the page all day nobody touches asks nothing
// while the server answers, and probes again as soon as someone uses it.
const IDLE_AFTER_MS = 10 * 60 * 1000;
const ACTIVITY_EVENTS = ['keydown', 'pointerdown', 'focusin', 'visibilitychange'];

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
    this.last_activity_ = Date.now();
    this.probing_ = false;
    this.check_ = null;
  }

  // check(): reads the page's values anew and resolves to whether it asked the server (it
  // handles its own failures); while the server answers, the probe is such a check, so the
  // values shown follow what other stations save.
  set_check(check) {
    this.check_ = check;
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
    for (const name of ACTIVITY_EVENTS) {
      document.addEventListener(name, () => this.on_activity_(), { capture: true, passive: true });
    }
    this.schedule_();
  }

  idle_() {
    return document.visibilityState === 'hidden' || Date.now() - this.last_activity_ > IDLE_AFTER_MS;
  }

  // Someone back at a quiet page learns at once whether the server is there.
  on_activity_() {
    const quiet_for = Date.now() - this.last_activity_;
    this.last_activity_ = Date.now();
    if (quiet_for > PROBE_ONLINE_MS && document.visibilityState !== 'hidden') this.probe_();
  }

  schedule_() {
    clearTimeout(this.timer_);
    this.timer_ = setTimeout(() => this.probe_(), this.online ? PROBE_ONLINE_MS : PROBE_OFFLINE_MS);
  }

  async probe_() {
    if (this.probing_) return;
    if (this.online && this.idle_()) {
      this.schedule_();
      return;
    }
    this.probing_ = true;
    try {
      const checked = this.online && this.check_ ? await this.check_() : false;
      if (!checked) await this.fetch('/favicon.ico', { method: 'HEAD', signal: AbortSignal.timeout(PROBE_TIMEOUT_MS) });
    } catch (e) {
      // this.fetch has set the state; any other failure is the check's to show
    } finally {
      this.probing_ = false;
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
