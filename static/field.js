// One editable parameter: typed text is saved only when the operator confirms it (Enter, or
// leaving the field after editing), and the server's answer is shown at the field. A
// confirmed value is always sent, also when it looks like the value shown: another station
// may have changed the stored one since the page read it. Each save names the value the field
// showed; when another station saved another one meanwhile, the server refuses the save and the
// field says so (a conflict), and the next Enter saves over the value it now names, knowingly.
import { ServerError, refusal_reason, save_value, sendable } from './api.js';
import { Unreachable, connection } from './connection.js';
import { value_text, tidy_entry, same_entry } from './json_source.js';
import { with_captions } from './captions.js';
import { UI } from './ui_text.js';
import { el as _el } from './dom.js';

const SAVED_MARK_MS = 4000;
const CHANGED_MARK_MS = 8000;
let next_id = 0;

// A parameter may be on the page twice (among the daily values and in its node): a value
// saved in one field is shown in the other. Per parameter: its fields, the saves of it still
// waiting for an answer, and the tick when the last of them was answered.
const params_by_key = new Map();

// Ticks order the reads of values against the saves: a read that began before a save of the
// parameter was answered may hold the value from before that save.
let tick = 0;

export function read_started() {
  return ++tick;
}

// Whether values read from the tick read_at on may be older than the parameter's own saves.
export function read_is_stale(param, read_at) {
  return param.saving > 0 || param.answered_at > read_at;
}

function _key(k, subk) {
  return `${k}\u0000${subk}`;
}

function _param(k, subk) {
  const key = _key(k, subk);
  if (!params_by_key.has(key)) params_by_key.set(key, { fields: new Set(), saving: 0, answered_at: 0 });
  return params_by_key.get(key);
}

// Takes a value read anew from the server (by a read that began at the tick read_at) into
// every field of the parameter; a field being edited keeps its text.
export function refresh_stored(k, subk, v, read_at) {
  const param = params_by_key.get(_key(k, subk));
  if (!param || read_is_stale(param, read_at)) return;
  for (const f of param.fields) f.take_stored(v, { elsewhere: true });
}

// A change as the journal recorded it, pushed by the server the moment it was saved (by any
// station or program): its value in every field of the parameter, its time beside them.
export function take_change(r) {
  const param = params_by_key.get(_key(r.node, r.parameter));
  if (!param) return;
  for (const f of param.fields) f.show_last_change(r.t, r.station);
  refresh_stored(r.node, r.parameter, r.new ?? null, read_started());
}

// "24.12. 06:40": an instant (seconds since 1970) on the plant's clock, whatever zone the
// browser's computer is set to.
const PLANT_CLOCK = new Intl.DateTimeFormat('cs-CZ', {
  timeZone: 'Europe/Prague', day: '2-digit', month: '2-digit', hour: '2-digit', minute: '2-digit', hourCycle: 'h23',
});

export function plant_time_text(t) {
  const parts = {};
  for (const p of PLANT_CLOCK.formatToParts(new Date(Number(t) * 1000))) parts[p.type] = p.value;
  return `${parts.day}.${parts.month}. ${parts.hour}:${parts.minute}`;
}

// Shows the journal's last change of each value (records with node, parameter, t, station)
// beside every field of it.
export function show_last_changes(records) {
  for (const r of records || []) {
    const param = params_by_key.get(_key(r.node, r.parameter));
    if (param) for (const f of param.fields) f.show_last_change(r.t, r.station);
  }
}

// The note beside a value that waits to be sent since the server was unreachable.
export function unsent_text(online) {
  return online ? UI.unsent_back : UI.unsent;
}

// The server's answer to the page comes back: values whose save was lost can be saved now.
connection.addEventListener('change', () => {
  for (const param of params_by_key.values()) for (const f of param.fields) if (f.state === 'unsent') f.set_state_('unsent');
});

// The allowed values of a parameter in words: "0 až 25 %"; a list's bounds hold for each item.
export function range_text({ min, max, unit, is_list }) {
  const u = unit ? ` ${unit}` : '';
  let bounds = null;
  if (min != null && max != null) bounds = `${min} ${UI.to} ${max}${u}`;
  else if (min != null) bounds = `${UI.at_least} ${min}${u}`;
  else if (max != null) bounds = `${UI.at_most} ${max}${u}`;
  if (is_list) return bounds ? `${UI.numbers_list}, ${UI.each} ${bounds}` : UI.numbers_list;
  return bounds || UI.any_number;
}

// Why a save failed, for the operator.
export function failure_reason(e) {
  if (e instanceof ServerError) return e.reason;
  return e && e.message ? e.message : String(e);
}

export class Field {
  // props: k, subk, v (stored value), label, sublabel, hint, unit, min, max, nullable, is_list,
  // tooltip; label, sublabel and hint may hold caption words in braces.
  constructor(props) {
    Object.assign(this, { min: null, max: null, nullable: null, unit: null, is_list: false }, props);
    this.stored_text = value_text(this.v);
    // The stored value the input last showed: what the operator saw before typing, which the
    // server must still hold for a save to go ahead.
    this.shown_ = this.stored_text;
    this.was_ = null;  // after a conflict: the value the operator has been told of
    this.state = 'idle';
    this.saving_ = false;
    this.again_ = false;
    this.mark_timer_ = null;
    this.refusal_ = null;
    this.failure_ = null;
    this.build_();
    this.param_ = _param(this.k, this.subk);
    this.param_.fields.add(this);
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

    this.changed = _el('div', 'field-changed');

    this.element.append(label, entry, info, this.changed, this.status);
    this.input.addEventListener('input', () => this.set_state_('dirty'));
    this.input.addEventListener('keydown', (e) => this.on_key_(e));
    this.input.addEventListener('blur', () => {
      if (this.state === 'dirty') this.commit();
      else if (!this.saving_ && !this.has_typed_text()) this.show_stored_();
    });
  }

  // Phones show a number pad with a decimal comma; a list needs blanks and a negative
  // bound needs a minus sign, which such pads lack.
  input_mode_() {
    if (this.is_list) return 'text';
    if (this.min == null || this.min.value < 0) return 'text';
    return 'decimal';
  }

  // Text the operator typed and the server has not stored: never replaced by a value read.
  has_typed_text() {
    return ['dirty', 'unsent', 'refused', 'error', 'conflict'].includes(this.state);
  }

  show_stored_() {
    this.input.value = this.stored_text;
    this.shown_ = this.stored_text;
  }

  on_key_(e) {
    if (e.key === 'Enter') {
      e.preventDefault();
      // Nothing typed, but another station's value came in while the operator was on the
      // field: Enter shows it rather than sending back the text it replaced.
      if (!this.has_typed_text() && !this.saving_ && this.input.value !== this.stored_text) {
        this.show_stored_();
        this.input.select();
        return;
      }
      this.commit();
    } else if (e.key === 'Escape') {
      e.preventDefault();
      this.was_ = null;
      this.show_stored_();
      this.set_state_('idle');
    }
  }

  async commit() {
    if (this.saving_) {
      this.again_ = true;
      return;
    }
    const text = tidy_entry(this.input.value, this.is_list);
    if (!sendable(text)) {
      this.show_refused_(text, null);
      return;
    }
    this.saving_ = true;
    this.param_.saving += 1;
    this.set_state_('saving');
    const was = this.was_ ?? this.shown_;
    try {
      const answer = await save_value(this.k, this.subk, text, was);
      const unchanged_since = tidy_entry(this.input.value, this.is_list) === text;
      if (answer.err && answer.current !== undefined) {
        this.take_conflict_(text, was, answer.current, unchanged_since);
      } else if (answer.err) {
        if (unchanged_since) this.show_refused_(text, refusal_reason(answer));
        else this.set_state_('dirty');
      } else {
        for (const f of this.param_.fields) if (f !== this) f.take_stored(answer.ret, { elsewhere: false });
        // The server journals a save that changed the value as it answers.
        if (!same_entry(value_text(answer.ret), this.stored_text)) {
          for (const f of this.param_.fields) f.show_last_change(Date.now() / 1000, null);
        }
        this.v = answer.ret;
        this.stored_text = value_text(answer.ret);
        // The operator's own value, known to them whether or not they typed on since.
        this.shown_ = this.stored_text;
        this.was_ = null;
        if (unchanged_since) {
          this.input.value = this.stored_text;
          this.show_saved_();
        } else {
          this.set_state_('dirty');
        }
      }
    } catch (e) {
      if (e instanceof Unreachable) {
        this.set_state_('unsent');
      } else {
        if (!(e instanceof ServerError)) console.error(e);
        this.failure_ = failure_reason(e);
        this.set_state_('error');
      }
    } finally {
      this.saving_ = false;
      this.param_.saving -= 1;
      this.param_.answered_at = ++tick;
    }
    if (this.again_) {
      this.again_ = false;
      if (tidy_entry(this.input.value, this.is_list) !== text) this.commit();
    }
  }

  // The server holds another value than the one this field showed when the operator typed:
  // every field of the parameter takes it; this one keeps the typed text and tells of it.
  take_conflict_(text, was, current, unchanged_since) {
    for (const f of this.param_.fields) if (f !== this) f.take_stored(current, { elsewhere: true });
    this.v = current;
    this.stored_text = value_text(current);
    if (!unchanged_since) {
      // Typed on during the save: the next Enter meets the conflict and shows it.
      this.set_state_('dirty');
    } else if (same_entry(text, this.stored_text)) {
      // The other station stored what this operator wanted.
      this.show_stored_();
      this.show_changed_(was);
    } else {
      this.conflict_seen_ = was;
      this.was_ = this.stored_text;
      this.show_conflict_();
    }
  }

  show_conflict_() {
    const shown = (t) => (t === '' ? UI.empty : t);
    this.set_state_('conflict',
      `${UI.conflict}: ${shown(this.conflict_seen_)} → ${shown(this.stored_text)}; ${UI.conflict_enter}`);
  }

  // When the value was last changed (seconds since 1970) and from which station, when known.
  show_last_change(t, station) {
    this.changed.textContent = `${UI.last_changed} ${plant_time_text(t)}`;
    if (station) this.changed.title = String(station);
    else this.changed.removeAttribute('title');
  }

  // A stored value, read from the server (elsewhere: true) or saved by another field of the
  // page: shown unless the operator is editing the field, marked when it changed. A field
  // the operator is on keeps its text until it is left: a text replaced under the cursor or
  // selection would join what is typed next (12.0 selected to be overwritten, 20.0 coming
  // in, 15 typed: 20.015).
  take_stored(v, { elsewhere }) {
    const before = this.stored_text;
    this.v = v;
    this.stored_text = value_text(v);
    if (this.saving_ || this.has_typed_text()) {
      if (this.state === 'refused') this.show_refused_(this.refusal_.text, this.refusal_.reason);
      if (this.state === 'conflict') {
        // Told of the newest value: the next Enter saves over that one.
        this.was_ = this.stored_text;
        this.show_conflict_();
      }
      return;
    }
    if (document.activeElement !== this.input) this.show_stored_();
    if (elsewhere && !same_entry(this.stored_text, before)) this.show_changed_(before);
  }

  show_saved_() {
    this.set_state_('saved', `${UI.saved}: ${this.stored_text === '' ? UI.empty : this.stored_text}`);
    this.mark_timer_ = setTimeout(() => {
      if (this.state === 'saved') this.set_state_('idle');
    }, SAVED_MARK_MS);
  }

  show_changed_(before) {
    const shown = (t) => (t === '' ? UI.empty : t);
    this.set_state_('changed', `${UI.changed_elsewhere}: ${shown(before)} → ${shown(this.stored_text)}`);
    this.mark_timer_ = setTimeout(() => {
      if (this.state === 'changed') this.set_state_('idle');
    }, CHANGED_MARK_MS);
  }

  show_refused_(text, reason) {
    this.refusal_ = { text, reason };
    const previous = this.stored_text === '' ? UI.empty : this.stored_text;
    const typed = text === '' ? UI.empty : `„${text}“`;
    const why = reason ? `${reason}; ${this.allowed}` : this.allowed;
    this.set_state_('refused', `${UI.refused} ${typed} – ${why}. ${UI.still_valid} ${previous}.`);
  }

  set_state_(state, message) {
    clearTimeout(this.mark_timer_);
    this.state = state;
    this.element.dataset.state = state;
    if (state === 'refused') this.input.setAttribute('aria-invalid', 'true');
    else this.input.removeAttribute('aria-invalid');
    const texts = {
      dirty: UI.unsaved,
      saving: UI.saving,
      unsent: unsent_text(connection.online),
      error: `${UI.server_error}: ${String(this.failure_).replace(/[.\s]+$/, '')}. ${UI.confirm_again}`,
    };
    this.status.textContent = message !== undefined ? message : texts[state] || '';
  }
}
