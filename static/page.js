// What both pages share: the captions, the banner for an unreachable server, and reading the
// values anew once the server is back.
import { get_captions } from './api.js';
import { connection, Unreachable } from './connection.js';
import { set_captions } from './captions.js';
import { refresh_stored } from './field.js';
import { UI } from './ui_text.js';

const BACK_ONLINE_MS = 4000;
const RETRY_MS = 5000;

function _banner() {
  return document.getElementById('banner');
}

function _show_banner(text, kind) {
  const b = _banner();
  b.textContent = text;
  b.dataset.kind = kind;
  b.hidden = false;
}

// Fills each field with the values read now from the server (another program may have
// changed them, or the server restarted).
export function refresh_items(nodes, quick) {
  for (const node of nodes) for (const item of node.items || []) refresh_stored(item.k, item.subk, item.v);
  for (const g of quick || []) for (const item of g.items) refresh_stored(item.k, item.subk, item.v);
}

// load(): reads what the page shows and builds it (once); refresh(): reads the values anew.
export function start_page({ load, refresh }) {
  const content = document.getElementById('content');
  let loaded = false;
  let hide_timer = null;

  async function first_load() {
    content.setAttribute('aria-busy', 'true');
    try {
      set_captions(await get_captions());
      await load(content);
      loaded = true;
      document.body.dataset.loaded = 'true';
    } catch (e) {
      content.replaceChildren();
      const p = document.createElement('p');
      p.className = 'load-failed';
      p.textContent = UI.load_failed;
      content.append(p);
      // An unreachable server is retried when it answers again; a failing route by time.
      if (!(e instanceof Unreachable)) {
        console.error(e);
        setTimeout(first_load, RETRY_MS);
      }
    } finally {
      content.removeAttribute('aria-busy');
    }
  }

  connection.addEventListener('change', async (e) => {
    clearTimeout(hide_timer);
    if (!e.detail.online) {
      _show_banner(UI.offline, 'offline');
      document.body.dataset.online = 'false';
      return;
    }
    document.body.dataset.online = 'true';
    _show_banner(UI.back_online, 'online');
    hide_timer = setTimeout(() => {
      _banner().hidden = true;
    }, BACK_ONLINE_MS);
    try {
      if (!loaded) await first_load();
      else await refresh();
    } catch (err) {
      if (!(err instanceof Unreachable)) console.error(err);
    }
  });

  // Values shown again after hours in a background tab are read anew first.
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible' && loaded && connection.online) refresh().catch(() => {});
  });

  document.body.dataset.online = 'true';
  connection.watch();
  return first_load();
}
