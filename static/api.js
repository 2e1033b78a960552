// The routes of tevo's web mode, as the pages use them.
import { connection } from './connection.js';
import { parse_json } from './json_source.js';

export class ServerError extends Error {
  constructor(status, url) {
    super(`server answered ${status} for ${url}`);
    this.status = status;
  }
}

async function _json(url, options) {
  const res = await connection.fetch(url, options);
  if (!res.ok) throw new ServerError(res.status, url);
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

// Resolves to {err, ret}: err true when the server refused the value.
export function save_value(k, subk, text) {
  return _json(save_path(k, subk, text), { method: 'POST' });
}
