// Numbers from the server keep the text it wrote them in, so a stored 12.0 is shown as 12.0
// and not as 12: operators compare what they see with what the plant files hold.

export class Num {
  constructor(value, text) {
    this.value = value;
    this.text = text;
  }
  toString() {
    return this.text;
  }
}

export function parse_json(text) {
  return JSON.parse(text, (key, value, context) => {
    if (typeof value !== 'number') return value;
    const source = context && typeof context.source === 'string' ? context.source : String(value);
    return new Num(value, source);
  });
}

// The text an operator edits for a stored value: nothing for an empty value, a list as its
// items separated by single blanks (the form the server takes back).
export function value_text(v) {
  if (v === null || v === undefined) return '';
  if (Array.isArray(v)) return v.map(value_text).join(' ');
  return String(v);
}

// Typed text as it is sent: blanks at the ends dropped, and inside a list every run of blanks
// made one, since the server reads two blanks in a row as an empty item.
export function tidy_entry(text, is_list) {
  const t = text.trim();
  return is_list ? t.split(/\s+/).filter((s) => s !== '').join(' ') : t;
}

function _comparable(text) {
  return text.trim().replace(/,/g, '.').split(/\s+/).filter((s) => s !== '');
}

// Whether typed text means the stored value: 6,5 and 6.50 mean 6.5.
export function same_entry(typed, stored) {
  const a = _comparable(typed);
  const b = _comparable(stored);
  if (a.length !== b.length) return false;
  return a.every((x, i) => {
    if (x === b[i]) return true;
    const nx = Number(x);
    const ny = Number(b[i]);
    return x !== '' && b[i] !== '' && Number.isFinite(nx) && Number.isFinite(ny) && nx === ny;
  });
}
