// The pages' own rules, without a browser: what counts as a change, what is sent and how.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { save_path, sendable } from '../../static/api.js';
import { set_captions, with_captions } from '../../static/captions.js';
import { range_text } from '../../static/field.js';
import { Num, same_entry, tidy_entry, value_text } from '../../static/json_source.js';

const n = (text) => new Num(Number(text), text);

test('typed text that means the stored value is no change', () => {
  const cases = [
    ['6,5', '6.5', true], ['6.50', '6.5', true], [' 6.5 ', '6.5', true], ['7', '7.0', true],
    ['', '', true], ['1  2', '1 2', true], ['1,5 2', '1.5 2', true],
    ['', '0', false], ['0', '', false], ['6.6', '6.5', false], ['1 2', '1 2 3', false], ['x', '1', false],
  ];
  for (const [typed, stored, same] of cases) assert.equal(same_entry(typed, stored), same, `${typed} / ${stored}`);
});

test('typed text is sent trimmed, a list with single blanks between its items', () => {
  assert.equal(tidy_entry(' 50  30\t20 ', true), '50 30 20');
  assert.equal(tidy_entry('  6,5 ', false), '6,5');
  assert.equal(tidy_entry(' 1  2 ', false), '1  2');  // no list: the server refuses it, as it should
});

test('stored values become the text the operator edits', () => {
  assert.equal(value_text(null), '');
  assert.equal(value_text(n('12.0')), '12.0');
  assert.equal(value_text([n('1'), n('2.5')]), '1 2.5');
  assert.equal(value_text('60 30 10'), '60 30 10');
});

test('each path segment is percent-encoded; the empty value goes without one', () => {
  assert.equal(save_path('AggregateSilo1', 'humidity_theoretical', '6,5'),
    '/validate_and_save/AggregateSilo1/humidity_theoretical/6%2C5');
  assert.equal(save_path('AggregateSilo1', 'humidity_theoretical', ''), '/validate_and_save/AggregateSilo1/humidity_theoretical');
  assert.equal(save_path('Mixer1', 'water_dosing_phases', '50 30'), '/validate_and_save/Mixer1/water_dosing_phases/50%2030');
  assert.equal(save_path('A/B', 'x?', '1/2#'), '/validate_and_save/A%2FB/x%3F/1%2F2%23');
  // "." and ".." would be folded away by the URL parser into another request.
  assert.deepEqual(['.', '..', '.5', '5.'].map(sendable), [false, false, true, true]);
});

test('caption words in braces are replaced, a word without a caption stays itself', () => {
  set_captions({ Aggregate: 'Kamenivo', humidity_theoretical: 'Vlhkost', empty: '' });
  assert.equal(with_captions('{Aggregate} 3'), 'Kamenivo 3');
  assert.equal(with_captions('{humidity_theoretical} [%]'), 'Vlhkost [%]');
  assert.equal(with_captions('{Horn}'), 'Horn');
  assert.equal(with_captions('{empty}x'), 'x');
  assert.equal(with_captions('{unclosed'), '{unclosed');
  assert.equal(with_captions(null), '');
  set_captions([['Water', 'Voda']]);
  assert.equal(with_captions('{Water} 1 {Aggregate}'), 'Voda 1 Aggregate');
});

test('the range shown with a field follows the bounds it has', () => {
  assert.equal(range_text({ min: n('0'), max: n('25'), unit: '%' }), '0 až 25 %');
  assert.equal(range_text({ min: n('0.95'), max: null, unit: 'kg/l' }), 'nejméně 0.95 kg/l');
  assert.equal(range_text({ min: null, max: n('60'), unit: null }), 'nejvýše 60');
  assert.equal(range_text({ min: null, max: null }), 'číslo');
  assert.equal(range_text({ min: n('0'), max: n('9'), is_list: true }), 'čísla oddělená mezerou');
});
