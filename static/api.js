// The routes of tevo's web mode, as the pages use them.
import { connection } from './connection.js';
import { parse_json } from './json_source.js';

// The server answered, but with an error status; `reason` is what its answer says about it.
export class ServerError extends Error {
  constructor(status, url, reason) {
    super(`server answered ${status} for ${url}${reason ? `: ${reason}` : ''}`);
    this.status = status;
    this.reason = reason || `HTTP ${status}`;
  }
}

const ENTITIES = { amp: '&', lt: '<', gt: '>', quot: '"', apos: "'", nbsp: '\u00a0' };
const REASON_MAX = 400;

function _decode_html(text) {
  return text.replace(/&(#x[0-9a-f]+|#[0-9]+|[a-z]+);/gi, (whole, name) => {
    if (name[0] !== '#') return ENTITIES[name.toLowerCase()] ?? whole;
    const code = name[1] === 'x' || name[1] === 'X' ? parseInt(name.slice(2), 16) : parseInt(name.slice(1), 10);
    return code <= 0x10ffff ? String.fromCodePoint(code) : whole;
  });
}

// The reason an error answer gives, in one line: a JSON answer's reason or message, the
// failure that tevo's error page quotes (without the C++ type names an operator cannot use),
// or the page's title. Empty when the answer says nothing.
export function error_reason(body, content_type) {
  const text = String(body ?? '');
  if (/json/i.test(content_type || '')) {
    try {
      const r = JSON.parse(text);
      for (const name of ['reason', 'message', 'error']) {
        if (typeof r?.[name] === 'string' && r[name].trim()) return r[name].trim().slice(0, REASON_MAX);
      }
    } catch {
      // not JSON after all: read it as text
    }
  }
  const quoted = /<pre[^>]*>([\s\S]*?)<\/pre>/i.exec(text) || /<title[^>]*>([\s\S]*?)<\/title>/i.exec(text);
  const raw = quoted ? quoted[1] : /<[a-z!/]/i.test(text) ? '' : text;
  const lines = _decode_html(raw.replace(/<[^>]*>/g, ''))
    .split('\n')
    .map((line) => line.trim().replace(/^(?:[A-Za-z_]\w*::)+[A-Za-z_]\w*: /, ''))
    .filter((line) => line !== '');
  const reason = lines.join(' ');
  return reason.length > REASON_MAX ? `${reason.slice(0, REASON_MAX - 1)}…` : reason;
}

// What a refused value's answer says about why, when it says anything.
export function refusal_reason(answer) {
  const r = answer && typeof answer.reason === 'string' ? answer.reason.trim() : '';
  return r || null;
}

async function _json(url, options) {
  const res = await connection.fetch(url, options);
  if (!res.ok) {
    const body = await res.text().catch(() => '');
    throw new ServerError(res.status, url, error_reason(body, res.headers.get('Content-Type')));
  }
  return parse_json(await res.text());
}

export function get_captions() {
  return _json('/captions');
}

export function get_fill_data() {
  return _json('/get_fill_data');
}

export function get_fill_data_quick() {
  return _json('/get_fill_data_quick');
}

// The path that saves one value; an empty value goes by the form without a value segment.
export function save_path(k, subk, text) {
  const base = `/validate_and_save/${encodeURIComponent(k)}/${encodeURIComponent(subk)}`;
  return text === '' ? base : `${base}/${encodeURIComponent(text)}`;
}

// Path segments "." and ".." (also percent-encoded) are folded away by every URL parser, so
// such a value would reach the server as another request; it is never a number anyway.
export function sendable(text) {
  return text !== '.' && text !== '..';
}

// The path with the value the page showed, which the server must still hold for the save to
// go ahead (an empty text for the empty value).
export function save_url(k, subk, text, was) {
  return `${save_path(k, subk, text)}?was=${encodeURIComponent(was)}`;
}

// Resolves to {err, ret}: err true when the server refused the value; with `current` too when
// it refused it because the stored value is no longer `was` (another station changed it).
export function save_value(k, subk, text, was) {
  return _json(save_url(k, subk, text, was), { method: 'POST' });
}

// The last change of every value, newest first, from the server's journal; an empty list from
// a server that keeps none. filter: more of the query, "&node=Mixer1".
export async function get_last_changes(filter = '') {
  try {
    return await _json(`/changes?last=1&limit=100000${filter}`);
  } catch (e) {
    if (e instanceof ServerError) return [];
    throw e;
  }
}
