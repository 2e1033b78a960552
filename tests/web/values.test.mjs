// The pages' own rules, without a browser: what counts as a change, what is sent and how.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { ServerError, error_reason, refusal_reason, save_path, save_url, sendable } from '../../static/api.js';
import { set_captions, with_captions } from '../../static/captions.js';
import { failure_reason, plant_time_text, range_text, read_is_stale, unsent_text } from '../../static/field.js';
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
  // With the value the page showed, which the server must still hold; empty for the empty value.
  assert.equal(save_url('WaterSilo1', 'temperature', '15', '12.0'), '/validate_and_save/WaterSilo1/temperature/15?was=12.0');
  assert.equal(save_url('Mixer1', 'water_dosing_phases', '', '60 30'), '/validate_and_save/Mixer1/water_dosing_phases?was=60%2030');
  assert.equal(save_url('AggregateSilo1', 'humidity_theoretical', '6,5', ''),
    '/validate_and_save/AggregateSilo1/humidity_theoretical/6%2C5?was=');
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
  // A list's bounds hold for each of its items.
  assert.equal(range_text({ min: n('0'), max: n('100'), unit: '%', is_list: true }), 'čísla oddělená mezerou, každé 0 až 100 %');
  assert.equal(range_text({ min: n('0.5'), max: null, unit: null, is_list: true }), 'čísla oddělená mezerou, každé nejméně 0.5');
  assert.equal(range_text({ min: null, max: null, is_list: true }), 'čísla oddělená mezerou');
});

// tevo's 500 page, as its error template writes it.
function error_page(path, message) {
  const esc = (t) => t.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;')
    .replace(/'/g, '&apos;');
  return `<!DOCTYPE html>\n<html>\n<head>\n<meta charset="utf-8">\n<title>Error: 500 Internal Server Error</title>\n`
    + `</head>\n<body>\n<h1>Error: 500 Internal Server Error</h1>\n<p>Sorry, the requested URL <tt>${esc(path)}</tt> `
    + `caused an error:</p>\n<pre>${esc(message)}</pre>\n</body>\n</html>\n`;
}

test('an error answer gives its reason in one line, without type names', () => {
  const html = 'text/html; charset=utf-8';
  const cases = [
    [error_page('/get_fill_data', "plantlib::HjsonSyntaxError: '{' without its closing '}' in ../set/parameters.hjson, line 2, column 19"),
      html, "'{' without its closing '}' in ../set/parameters.hjson, line 2, column 19"],
    [error_page('/validate_and_save/X/y/1', 'tevo::SchemaValuesError: node X is not in p.hjson\nwhich was caused by:\nstd::runtime_error: <a & b>'),
      html, 'node X is not in p.hjson which was caused by: <a & b>'],
    ['<html><head><title>Bad Gateway</title></head><body><p>upstream</p></body></html>', 'text/html', 'Bad Gateway'],
    ['<html><body><p>nothing named</p></body></html>', 'text/html', ''],
    ['{"err":true,"reason":"above 25"}', 'application/json', 'above 25'],
    ['{"message":"  no schema  "}', 'application/json', 'no schema'],
    ['{broken', 'application/json', '{broken'],
    ['plain words\n', 'text/plain', 'plain words'],
    ['', null, ''],
    ['<pre>&#x17e;&#382; &nbsp;&bogus; &#1114112;</pre>', 'text/html', 'žž \u00a0&bogus; &#1114112;'],
  ];
  for (const [body, type, reason] of cases) assert.equal(error_reason(body, type), reason, body);
  assert.match(error_reason(`<pre>${'x'.repeat(1000)}</pre>`, 'text/html'), /^x{399}…$/);
});

test('a failure is told by its reason; an error answer without one by its status', () => {
  assert.equal(failure_reason(new ServerError(500, '/get_fill_data', 'bad file')), 'bad file');
  assert.equal(failure_reason(new ServerError(502, '/get_fill_data', '')), 'HTTP 502');
  assert.equal(failure_reason(new SyntaxError('Unexpected token')), 'Unexpected token');
  assert.equal(refusal_reason({ err: true, ret: null }), null);
  assert.equal(refusal_reason({ err: true, ret: null, reason: ' above 25 ' }), 'above 25');
  assert.equal(refusal_reason({ err: true, ret: null, reason: 7 }), null);
});

test('values read while a save of the parameter was on its way are not taken', () => {
  // param: saves without an answer yet, the tick of the last answer; read_at: when the read began.
  const cases = [
    [{ saving: 0, answered_at: 0 }, 5, false],
    [{ saving: 0, answered_at: 4 }, 5, false],
    [{ saving: 0, answered_at: 6 }, 5, true],
    [{ saving: 1, answered_at: 0 }, 5, true],
  ];
  for (const [param, read_at, stale] of cases) assert.equal(read_is_stale(param, read_at), stale, JSON.stringify(param));
});

test('a value whose save was lost says how to save it once the server is back', () => {
  assert.match(unsent_text(false), /server je nedostupný/);
  assert.doesNotMatch(unsent_text(true), /nedostupný/);
  assert.match(unsent_text(true), /Zatím neuloženo.*Enter/);
});

test('a last change shows on the plant\'s clock, in winter and in summer time', () => {
  const cases = [
    [1766554800.5, '24.12. 06:40'], [1782887400, '01.07. 08:30'], [1774745999, '29.03. 01:59'],
    [1774746000, '29.03. 03:00'], [new Num(1766554800, '1766554800.0'), '24.12. 06:40'],
  ];
  for (const [t, shown] of cases) assert.equal(plant_time_text(t), shown, String(t));
});
