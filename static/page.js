// What both pages share: the captions, the banner for an unreachable server or a failing one,
// the changes the server pushes as they are saved (by any station or program), and reading the
// values anew: when the server is back, at every check of the connection while the page is in
// use, and when the page is shown or focused again (what a lost push left out).
import { get_captions } from './api.js';
import { connection, Unreachable } from './connection.js';
import { set_captions } from './captions.js';
import { failure_reason, read_started, refresh_stored, take_change } from './field.js';
import { parse_json } from './json_source.js';
import { UI } from './ui_text.js';

const BACK_ONLINE_MS = 4000;
const RETRY_MS = 5000;

let banner_kind = null;

function _show_banner(text, kind) {
  const b = document.getElementById('banner');
  b.textContent = text;
  b.dataset.kind = kind;
  b.hidden = false;
  banner_kind = kind;
}

function _hide_banner(kind) {
  if (banner_kind !== kind) return;
  document.getElementById('banner').hidden = true;
  banner_kind = null;
}

function _paragraph(cls, text) {
  const p = document.createElement('p');
  p.className = cls;
  p.textContent = text;
  return p;
}

// Fills each field with the values read from the server by a read that began at the tick
// read_at (another station or program may have changed them, or the server restarted).
function _refresh_items(nodes, quick, read_at) {
  for (const node of nodes || []) for (const item of node.items || []) refresh_stored(item.k, item.subk, item.v, read_at);
  for (const g of quick || []) for (const item of g.items) refresh_stored(item.k, item.subk, item.v, read_at);
}

// One stream of changes per page; the browser connects it again by itself after a break, and
// each time it (re)connects the values are read anew for what changed meanwhile.
function _listen(check) {
  if (typeof EventSource === 'undefined') return;
  const events = new EventSource('/events');
  events.addEventListener('open', () => {
    document.body.dataset.events = 'open';
    check();
  });
  events.addEventListener('error', () => {
    document.body.dataset.events = 'closed';
  });
  events.addEventListener('message', (e) => {
    let r;
    try {
      r = parse_json(e.data);
    } catch {
      return;
    }
    if (r && typeof r.node === 'string' && typeof r.parameter === 'string') take_change(r);
  });
}

// load(): reads what the page shows and builds it (once); read(): reads the values anew as
// {nodes, quick}.
export function start_page({ load, read }) {
  const content = document.getElementById('content');
  let loaded = false;
  let hide_timer = null;
  let checking = null;
  let loading = false;

  async function first_load() {
    if (loading || loaded) return;
    loading = true;
    content.setAttribute('aria-busy', 'true');
    try {
      set_captions(await get_captions());
      await load(content);
      loaded = true;
      document.body.dataset.loaded = 'true';
      _listen(check);
    } catch (e) {
      // An unreachable server is retried when it answers again; a failing route by time.
      if (e instanceof Unreachable) {
        content.replaceChildren(_paragraph('load-failed', UI.load_failed));
      } else {
        console.error(e);
        content.replaceChildren(_paragraph('load-failed', UI.load_failed_server),
          _paragraph('load-reason', failure_reason(e)), _paragraph('load-retry', UI.retry_soon));
        setTimeout(first_load, RETRY_MS);
      }
    } finally {
      loading = false;
      content.removeAttribute('aria-busy');
    }
  }

  async function read_values() {
    const read_at = read_started();
    try {
      const { nodes, quick } = await read();
      _refresh_items(nodes, quick, read_at);
      _hide_banner('error');
    } catch (e) {
      // An unreachable server has its own banner already.
      if (!(e instanceof Unreachable)) _show_banner(`${UI.refresh_failed} ${failure_reason(e)}`, 'error');
    }
  }

  // Resolves to whether it asked the server; one read at a time, later wishes share it.
  function check() {
    if (!loaded) return Promise.resolve(false);
    if (!checking) checking = read_values().finally(() => (checking = null));
    return checking.then(() => true);
  }

  connection.addEventListener('change', (e) => {
    clearTimeout(hide_timer);
    if (!e.detail.online) {
      _show_banner(UI.offline, 'offline');
      document.body.dataset.online = 'false';
      return;
    }
    document.body.dataset.online = 'true';
    _show_banner(UI.back_online, 'online');
    hide_timer = setTimeout(() => _hide_banner('online'), BACK_ONLINE_MS);
    if (!loaded) first_load();
    else check();
  });

  // Values shown again after a while in a background tab or another window are read anew.
  const again = () => {
    if (document.visibilityState === 'visible' && connection.online) check();
  };
  document.addEventListener('visibilitychange', again);
  window.addEventListener('focus', again);

  document.body.dataset.online = 'true';
  connection.set_check(check);
  connection.watch();
  return first_load();
}
