// One editable parameter: typed text is saved only when the operator confirms it (Enter, or
// leaving the field), and the server's answer is shown at the field.
import { save_value, sendable } from './api.js';
import { Unreachable } from './connection.js';
import { value_text, tidy_entry, same_entry } from './json_source.js';
import { with_captions } from './captions.js';
import { UI } from './ui_text.js';

const SAVED_MARK_MS = 4000;
let next_id = 0;

// A parameter may be on the page twice (among the daily values and in its node): a value
// saved in one field is shown in the other.
const fields_by_key = new Map();

function _key(k, subk) {
  return `${k}\u0000${subk}`;
}

// Takes a value read anew from the server into every field of the parameter; a field with
// typed, unconfirmed text keeps that text.
export function refresh_stored(k, subk, v) {
  for (const f of fields_by_key.get(_key(k, subk)) || []) f.take_stored(v);
}

export function fields_with_typed_text() {
  const out = [];
  for (const set of fields_by_key.values()) for (const f of set) if (f.has_typed_text()) out.push(f);
  return out;
}

// The allowed values of a parameter in words: "0 až 25 %".
export function range_text({ min, max, unit, is_list }) {
  const u = unit ? ` ${unit}` : '';
  if (is_list) return UI.numbers_list;
  if (min != null && max != null) return `${min} ${UI.to} ${max}${u}`;
  if (min != null) return `${UI.at_least} ${min}${u}`;
  if (max != null) return `${UI.at_most} ${max}${u}`;
  return UI.any_number;
}

function _el(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}

export class Field {
  // spec: k, subk, v (stored value), label, sublabel, hint, unit, min, max, nullable, is_list,
  // tooltip; label, sublabel and hint may hold caption words in braces.
  constructor(spec) {
    Object.assign(this, { min: null, max: null, nullable: null, unit: null, is_list: false }, spec);
    this.stored_text = value_text(this.v);
    this.state = 'idle';
    this.saving_ = false;
    this.again_ = false;
    this.mark_timer_ = null;
    this.build_();
    const key = _key(this.k, this.subk);
    if (!fields_by_key.has(key)) fields_by_key.set(key, new Set());
    fields_by_key.get(key).add(this);
  }

  build_() {
    const id = `field-${++next_id}`;
    this.element = _el('div', 'field');
    this.element.dataset.k = this.k;
    this.element.dataset.state = 'idle';
    this.element.dataset.subk = this.subk;

    const label = _el('label', 'field-label');
    label.htmlFor = id;
    label.append(_el('span', 'field-caption', with_captions(this.label)));
    if (this.sublabel) label.append(_el('span', 'field-sub', with_captions(this.sublabel)));
    if (this.tooltip) label.title = this.tooltip;

    const entry = _el('div', 'field-entry');
    this.input = _el('input', 'field-input');
    Object.assign(this.input, { id, type: 'text', value: this.stored_text, autocomplete: 'off', spellcheck: false });
    this.input.setAttribute('inputmode', this.input_mode_());
    this.input.setAttribute('enterkeyhint', 'done');
    this.input.setAttribute('aria-describedby', `${id}-info ${id}-status`);
    entry.append(this.input);
    // An empty unit keeps the entries of a node in one column.
    entry.append(_el('span', 'field-unit', this.unit || ''));

    const info = _el('div', 'field-info');
    info.id = `${id}-info`;
    const hint = this.hint && this.hint !== this.unit ? with_captions(this.hint) : '';
    const range = range_text(this);
    const range_info = this.is_list ? range : `${UI.range} ${range}`;
    info.textContent = hint ? `${hint} · ${range_info}` : range_info;
    this.allowed = `${UI.allowed.toLowerCase()} ${range}${this.nullable === false ? `, ${UI.not_empty}` : ''}`;

    this.status = _el('div', 'field-status');
    this.status.id = `${id}-status`;
    this.status.setAttribute('role', 'status');

    this.element.append(label, entry, info, this.status);
    this.input.addEventListener('input', () => this.on_input_());
    this.input.addEventListener('keydown', (e) => this.on_key_(e));
    this.input.addEventListener('blur', () => {
      if (this.state === 'dirty') this.commit();
    });
  }

  // Phones show a number pad with a decimal comma; a list needs blanks and a negative
  // bound needs a minus sign, which such pads lack.
  input_mode_() {
    if (this.is_list) return 'text';
    if (this.min == null || this.min.value < 0) return 'text';
    return 'decimal';
  }

  has_typed_text() {
    return this.state === 'dirty' || this.state === 'unsent' || this.state === 'refused';
  }

  on_key_(e) {
    if (e.key === 'Enter') {
      e.preventDefault();
      this.commit();
    } else if (e.key === 'Escape') {
      e.preventDefault();
      this.input.value = this.stored_text;
      this.set_state_('idle');
    }
  }

  on_input_() {
    if (same_entry(this.input.value, this.stored_text)) this.set_state_('idle');
    else this.set_state_('dirty');
  }

  async commit() {
    if (this.saving_) {
      this.again_ = true;
      return;
    }
    const text = tidy_entry(this.input.value, this.is_list);
    if (same_entry(text, this.stored_text)) {
      this.input.value = this.stored_text;
      this.set_state_('idle');
      return;
    }
    if (!sendable(text)) {
      this.show_refused_(text);
      return;
    }
    this.saving_ = true;
    this.set_state_('saving');
    try {
      const answer = await save_value(this.k, this.subk, text);
      const unchanged_since = tidy_entry(this.input.value, this.is_list) === text;
      if (answer.err) {
        if (unchanged_since) this.show_refused_(text);
        else this.on_input_();
      } else {
        for (const f of fields_by_key.get(_key(this.k, this.subk))) if (f !== this) f.take_stored(answer.ret);
        this.v = answer.ret;
        this.stored_text = value_text(answer.ret);
        if (unchanged_since) {
          this.input.value = this.stored_text;
          this.show_saved_();
        } else {
          this.on_input_();
        }
      }
    } catch (e) {
      this.set_state_(e instanceof Unreachable ? 'unsent' : 'error');
    } finally {
      this.saving_ = false;
    }
    if (this.again_) {
      this.again_ = false;
      if (tidy_entry(this.input.value, this.is_list) !== text) this.commit();
    }
  }

  take_stored(v) {
    this.v = v;
    this.stored_text = value_text(v);
    if (this.state === 'idle' || this.state === 'saved' || this.state === 'error') {
      this.input.value = this.stored_text;
      if (this.state === 'error') this.set_state_('idle');
    } else if (!this.saving_ && same_entry(this.input.value, this.stored_text)) {
      this.input.value = this.stored_text;
      this.set_state_('idle');
    }
  }

  show_saved_() {
    this.set_state_('saved', `${UI.saved}: ${this.stored_text === '' ? UI.empty : this.stored_text}`);
    this.mark_timer_ = setTimeout(() => {
      if (this.state === 'saved') this.set_state_('idle');
    }, SAVED_MARK_MS);
  }

  show_refused_(text) {
    const previous = this.stored_text === '' ? UI.empty : this.stored_text;
    const typed = text === '' ? UI.empty : `„${text}“`;
    this.set_state_('refused', `${UI.refused} ${typed} – ${this.allowed}. ${UI.still_valid} ${previous}.`);
  }

  set_state_(state, message) {
    clearTimeout(this.mark_timer_);
    this.state = state;
    this.element.dataset.state = state;
    if (state === 'refused') this.input.setAttribute('aria-invalid', 'true');
    else this.input.removeAttribute('aria-invalid');
    const texts = { idle: '', dirty: UI.unsaved, saving: UI.saving, unsent: UI.unsent, error: UI.server_error };
    this.status.textContent = message !== undefined ? message : texts[state] || '';
  }
}
