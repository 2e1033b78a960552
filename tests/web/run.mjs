// The web mode's pages in headless Chromium against the real tevo --morva on a copy of the demo
// morva plant: what an operator sees, types and gets back.
//
//   node run.mjs [--tevo build/tevo] [--screenshots docs]
//
// Ends with status 77 (skipped) where Chromium, playwright-core or a private /kelda is missing.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { parseArgs } from 'node:util';
import {
  BASE_URL, SKIP, SOURCE_DIR, TempPlant, TevoWeb, find_chromium, launch_browser, missing_prerequisite,
  playwright_available, rerun_in_own_network,
} from './support.mjs';

const inner_status = await rerun_in_own_network();
if (inner_status !== null) process.exit(inner_status);

const { values: opts } = parseArgs({
  options: { tevo: { type: 'string' }, screenshots: { type: 'string' } },
});
const TEVO = path.resolve(opts.tevo || process.env.TEVO_BINARY || path.join(SOURCE_DIR, 'build/tevo'));
const PLANTCTL = path.join(path.dirname(TEVO), 'plantctl');
const SHOTS = opts.screenshots ? path.resolve(opts.screenshots) : null;
const CHROMIUM = find_chromium();

const why_not = missing_prerequisite({ tevo: TEVO, chromium: CHROMIUM }) ||
  (!(await playwright_available()) ? 'playwright-core is not installed (npm install in tests/web)' : null);
if (why_not) {
  console.log(`SKIP: ${why_not}`);
  process.exit(SKIP);
}

// The value text stored for a node's parameter in parameters.hjson, whatever Hjson layout the
// writer chose (quoted or bare keys, one item per line or a list on one line).
function stored_text(hjson, k, subk) {
  const node = new RegExp(`(?:^|[\\s{,])"?${k}"?\\s*:\\s*\\{([^}]*)\\}`).exec(hjson);
  assert.ok(node, `node ${k} not in parameters.hjson:\n${hjson}`);
  const item = new RegExp(`(?:^|[\\s{,])"?${subk}"?\\s*:\\s*(\\[[^\\]]*\\]|[^\\n,}]*)`).exec(node[1]);
  assert.ok(item, `${k}.${subk} not in parameters.hjson:\n${node[0]}`);
  const v = item[1].trim();
  return v.startsWith('[') ? `[${v.slice(1, -1).split(/[\s,]+/).filter((s) => s).join(', ')}]` : v;
}

const quick_field = (page, k, subk) => page.locator(`.quick .field[data-k="${k}"][data-subk="${subk}"]`);
const node_field = (page, k, subk) => page.locator(`#node-${k} .field[data-subk="${subk}"]`);
const in_state = (field, state) => field.and(field.page().locator(`[data-state="${state}"]`));

// Loaded, and listening to the server's changes.
async function open(page, url = '/') {
  await page.goto(`${BASE_URL}${url}`);
  await page.locator('body[data-loaded="true"][data-events="open"]').waitFor();
}

async function shot(page, name) {
  if (!SHOTS) return;
  fs.mkdirSync(SHOTS, { recursive: true });
  await page.screenshot({ path: path.join(SHOTS, name) });
}

describe('tevo web mode in a browser', () => {
  let plant;
  let tevo;
  let browser;
  let page;
  const parameters = () => plant.read('set/parameters.hjson');

  before(async () => {
    plant = new TempPlant(path.join(SOURCE_DIR, 'examples/morva'));
    // One word without a caption, which the pages show as the word itself.
    const caps = JSON.parse(plant.read('work/captions.json'));
    delete caps.vibration_amount;
    plant.write('work/captions.json', JSON.stringify(caps, null, 2));
    // A list with bounds, which hold for each of its items.
    const schema = plant.read('set/schema.hjson');
    const list_entry = 'water_dosing_phases: {\n    type: "list"\n';
    assert.ok(schema.includes(list_entry), 'the demo schema has no water_dosing_phases list');
    plant.write('set/schema.hjson', schema.replace(list_entry, `${list_entry}    min: 0\n    max: 100\n`));
    // A change from another station before this run, which the start page shows from the journal.
    plant.write('log/tevo-changes.jsons', '{"t": 1766554800.5, "mode": "web", "station": "192.168.1.20:51544", ' +
      '"node": "WaterSilo2", "parameter": "density_current", "old": 1.0, "new": 1.01}\n');
    tevo = new TevoWeb(TEVO, plant);
    await tevo.start();
    browser = await launch_browser(CHROMIUM);
    browser.context.setDefaultTimeout(15000);
    page = browser.context.pages()[0] || (await browser.context.newPage());
    page.on('pageerror', (e) => console.log(`page error: ${e.message}`));
  });

  after(async () => {
    await browser?.close();
    await tevo?.stop();
    if (process.env.TEVO_KEEP) console.log(`plant kept in ${plant.root}`);
    else plant?.remove();
  });

  test('the start page loads with every caption applied', async () => {
    await open(page);
    const text = await page.locator('#content').innerText();
    assert.doesNotMatch(text, /[{}]/, 'a caption placeholder is left in the page');
    assert.deepEqual(await page.locator('.quick-title').allInnerTexts(), ['Vlhkosti', 'Teploty', 'Hustoty']);
    const moisture = quick_field(page, 'AggregateSilo1', 'humidity_theoretical');
    assert.match(await moisture.locator('label').innerText(), /Kamenivo 1\s+Písek 0\/4 \[praný, Bratčice\]/);
    assert.equal(await moisture.locator('input').inputValue(), '4.5');
    assert.equal(await moisture.locator('.field-unit').innerText(), '%');
    assert.equal(await page.locator('#group-Aggregate .group-title').innerText(), 'Kamenivo');
    assert.equal(await page.locator('#node-Mixer1 .node-title').innerText(), 'Míchačka');
    assert.equal(await node_field(page, 'Mixer1', 'volume').locator('label').innerText(), 'Objem');
    assert.equal(await node_field(page, 'WaterSilo1', 'temperature').locator('input').inputValue(), '12.0');
    assert.equal(await node_field(page, 'Mixer1', 'water_dosing_phases').locator('input').inputValue(), '60 30 10');
    assert.equal(await node_field(page, 'AggregateBin1', 'vibration_amount').locator('label').innerText(),
      'vibration_amount');
    // The quick values come first, then the groups in the desktop editor's order.
    const groups = await page.locator('.group').evaluateAll((els) => els.map((e) => e.id));
    assert.deepEqual(groups, ['group-Aggregate', 'group-Cement', 'group-Admixture', 'group-Water', 'group-Mixer',
      'group-Lift', 'group-Other']);
    await shot(page, 'web-start.png');
  });

  test('a list shows the range of its items beside the list rule', async () => {
    await open(page);
    const phases = node_field(page, 'Mixer1', 'water_dosing_phases');
    assert.match(await phases.locator('.field-info').innerText(), /čísla oddělená mezerou, každé 0 až 100 %/);
    // A list without bounds says only how to write it.
    assert.match(await node_field(page, 'WaterFlowmeter1', 'flow_corrections').locator('.field-info').innerText(),
      /čísla oddělená mezerou$/);
  });

  test('a moisture typed by keyboard as 6,5 and confirmed with Enter is stored as 6.5', async () => {
    await open(page);
    await page.keyboard.press('Tab');  // the skip link
    await page.keyboard.press('Tab');
    const moisture = quick_field(page, 'AggregateSilo1', 'humidity_theoretical');
    assert.ok(await moisture.locator('input').evaluate((e) => e === document.activeElement),
      'the first daily value is not the first field reached by Tab');
    await page.keyboard.press('Control+A');
    await page.keyboard.type('6,5');
    assert.equal(await moisture.getAttribute('data-state'), 'dirty');
    assert.equal(stored_text(parameters(), 'AggregateSilo1', 'humidity_theoretical'), '4.5', 'saved while typing');
    await page.keyboard.press('Enter');
    await in_state(moisture, 'saved').waitFor();
    assert.equal(await moisture.locator('input').inputValue(), '6.5');
    assert.equal(stored_text(parameters(), 'AggregateSilo1', 'humidity_theoretical'), '6.5');
    // The same parameter in its node's card shows the new value too.
    assert.equal(await node_field(page, 'AggregateSilo1', 'humidity_theoretical').locator('input').inputValue(), '6.5');
  });

  test('leaving a field saves it; empty and list values go as the schema allows', async () => {
    await open(page);
    const temperature = quick_field(page, 'WaterSilo2', 'temperature');
    await temperature.locator('input').fill('14,5');
    await page.keyboard.press('Tab');
    await in_state(temperature, 'saved').waitFor();
    assert.equal(stored_text(parameters(), 'WaterSilo2', 'temperature'), '14.5');

    const distance = node_field(page, 'AggregateSilo2', 'time_distance_to_conveyer_end');
    await distance.locator('input').fill('');
    await distance.locator('input').press('Enter');
    await in_state(distance, 'saved').waitFor();
    assert.equal(stored_text(parameters(), 'AggregateSilo2', 'time_distance_to_conveyer_end'), 'null');

    const phases = node_field(page, 'Mixer1', 'water_dosing_phases');
    await phases.locator('input').fill(' 50  30 20 ');
    await phases.locator('input').press('Enter');
    await in_state(phases, 'saved').waitFor();
    assert.equal(await phases.locator('input').inputValue(), '50 30 20');
    assert.equal(stored_text(parameters(), 'Mixer1', 'water_dosing_phases'), '[50, 30, 20]');
  });

  test('a refused value is marked with its range, the file stays as it was, Escape restores', async () => {
    await open(page);
    const moisture = quick_field(page, 'AggregateSilo3', 'humidity_theoretical');
    const input = moisture.locator('input');
    const before_text = parameters();
    await input.fill('30');
    await input.press('Enter');
    await in_state(moisture, 'refused').waitFor();
    assert.equal(await input.getAttribute('aria-invalid'), 'true');
    assert.equal(await input.inputValue(), '30', 'the typed text is kept for correcting');
    const status = await moisture.locator('.field-status').innerText();
    assert.match(status, /0 až 25 %/);
    assert.match(status, /Platí dál 2\.1/);
    assert.equal(parameters(), before_text);
    await shot(page, 'web-refused.png');

    await input.press('Escape');
    assert.equal(await input.inputValue(), '2.1');
    assert.equal(await moisture.getAttribute('data-state'), 'idle');
    assert.equal(await input.getAttribute('aria-invalid'), null);

    // A moisture may not be empty.
    await input.fill('');
    await input.press('Enter');
    await in_state(moisture, 'refused').waitFor();
    assert.equal(parameters(), before_text);
  });

  test('the node page shows its node and saves as the start page does', async () => {
    await open(page, '/node_dialog/Mixer1');
    assert.equal(await page.locator('.node').count(), 1);
    assert.equal(await page.locator('.node-title').innerText(), 'Míchačka');
    assert.equal(await page.locator('.node-key').innerText(), 'Mixer1');
    const volume = page.locator('.field[data-subk="volume"]');
    assert.equal(await volume.locator('input').inputValue(), '1.0');
    await volume.locator('input').fill('1,25');
    await volume.locator('input').press('Enter');
    await in_state(volume, 'saved').waitFor();
    assert.equal(stored_text(parameters(), 'Mixer1', 'volume'), '1.25');
    // Read again, the page shows when the value was changed.
    await open(page, '/node_dialog/Mixer1');
    await volume.locator('.field-changed').filter({ hasText: 'změněno' }).waitFor();

    await open(page, `/node_dialog/${encodeURIComponent('<b>Nothing</b>')}`);
    assert.match(await page.locator('.load-failed').innerText(), /<b>Nothing<\/b>/);
    assert.equal(await page.locator('#content b').count(), 0);
  });

  test('a change saved on one page shows on the other at once, by the server\'s push', async () => {
    const saved = async (k, subk, v) => {
      const res = await fetch(`${BASE_URL}/validate_and_save/${k}/${subk}/${v}`, { method: 'POST' });
      assert.deepEqual(await res.json(), { err: false, ret: Number(v) });
    };
    await saved('WaterSilo1', 'temperature', '12.0');
    await saved('WaterSilo1', 'density_current', '1.0');
    const b = page;
    await open(b);
    // Every read of the values by B: a change that comes without one came by the push.
    let b_reads = 0;
    const count_reads = (r) => {
      if (/\/get_fill_data/.test(r.url())) b_reads += 1;
    };
    b.on('request', count_reads);
    const a = await browser.context.newPage();
    try {
      await open(a);
      const a_temperature = quick_field(a, 'WaterSilo1', 'temperature');
      const b_temperature = quick_field(b, 'WaterSilo1', 'temperature');
      const b_density = quick_field(b, 'WaterSilo1', 'density_current');
      await b_density.locator('input').fill('1,1');
      const reads_before = b_reads;
      await a_temperature.locator('input').fill('20');
      await a_temperature.locator('input').press('Enter');
      await in_state(a_temperature, 'saved').waitFor();
      assert.equal(stored_text(parameters(), 'WaterSilo1', 'temperature'), '20.0');
      // Well before B's own check of the server, every 10 s.
      await in_state(b_temperature, 'changed').waitFor({ timeout: 3000 });
      assert.equal(b_reads, reads_before, 'B read the values instead of taking the pushed change');
      assert.equal(await b_temperature.locator('input').inputValue(), '20.0');
      assert.match(await b_temperature.locator('.field-status').innerText(), /Změněno jinde: 12\.0 → 20\.0/);
      assert.match(await b_temperature.locator('.field-changed').innerText(), /^změněno \d\d\.\d\d\. \d\d:\d\d$/);
      assert.equal(await node_field(b, 'WaterSilo1', 'temperature').locator('input').inputValue(), '20.0');
      // The value being typed on B stays as typed; Escape shows the one A saved meanwhile.
      const a_density = quick_field(a, 'WaterSilo1', 'density_current');
      await a_density.locator('input').fill('1,05');
      await a_density.locator('input').press('Enter');
      await in_state(a_density, 'saved').waitFor();
      await in_state(node_field(b, 'WaterSilo1', 'density_current'), 'changed').waitFor({ timeout: 3000 });
      assert.equal(await b_density.locator('input').inputValue(), '1,1');
      assert.equal(await b_density.getAttribute('data-state'), 'dirty');
      await shot(b, 'web-changed.png');
      await b_density.locator('input').press('Escape');
      assert.equal(await b_density.locator('input').inputValue(), '1.05');
    } finally {
      b.off('request', count_reads);
      await a.close();
    }
  });

  test('a value typed over another station\'s save is refused at the field; a second Enter saves it', async () => {
    const b = page;
    await open(b);
    const a = await browser.context.newPage();
    try {
      await open(a);
      const a_temperature = quick_field(a, 'WaterSilo1', 'temperature');
      const b_temperature = quick_field(b, 'WaterSilo1', 'temperature');
      const b_input = b_temperature.locator('input');
      const shown = await b_input.inputValue();
      const other = shown === '21.0' ? '22' : '21';
      // B's operator begins to type while A saves the same value.
      await b_input.fill('15');
      await a_temperature.locator('input').fill(other);
      await a_temperature.locator('input').press('Enter');
      await in_state(a_temperature, 'saved').waitFor();
      await a_temperature.locator('input').blur();  // a field being used keeps its text
      await b_input.press('Enter');
      await in_state(b_temperature, 'conflict').waitFor();
      assert.equal(await b_temperature.locator('.field-status').innerText(),
        `Mezitím změněno na jiné stanici: ${shown} → ${other}.0; Enter uloží vaši hodnotu`);
      assert.equal(await b_input.inputValue(), '15', 'the typed text is kept');
      assert.equal(stored_text(parameters(), 'WaterSilo1', 'temperature'), `${other}.0`);
      // B's other field of the value shows A's save.
      assert.equal(await node_field(b, 'WaterSilo1', 'temperature').locator('input').inputValue(), `${other}.0`);
      await shot(b, 'web-conflict.png');
      await b_input.press('Enter');
      await in_state(b_temperature, 'saved').waitFor();
      assert.equal(stored_text(parameters(), 'WaterSilo1', 'temperature'), '15.0');
      // And A learns of B's value at once.
      await in_state(a_temperature, 'changed').waitFor({ timeout: 3000 });
      assert.equal(await a_temperature.locator('input').inputValue(), '15.0');

      // B's operator is on the temperature, its text selected to be typed over, when A's change
      // comes in: what B types replaces what B saw, never joins the text that came in; the save
      // of it meets the conflict, since B's field still showed the older value.
      // A's operator types once A shows the value stored now, as an operator would.
      const a_saves = async (text, mark) => {
        await a.waitForFunction((shown) => document.querySelector(
          '.quick .field[data-k="WaterSilo1"][data-subk="temperature"] input').value === shown, mark.split(' → ')[0]);
        await a_temperature.locator('input').fill(text);
        await a_temperature.locator('input').press('Enter');
        await in_state(a_temperature, 'saved').waitFor();
        await a_temperature.locator('input').blur();
        await b_temperature.locator('.field-status', { hasText: mark }).waitFor({ timeout: 3000 });
      };
      await b_input.focus();
      await b_input.selectText();
      await a_saves('16', '15.0 → 16.0');
      await b.keyboard.type('17');
      assert.equal(await b_input.inputValue(), '17');
      await b_input.press('Enter');
      await in_state(b_temperature, 'conflict').waitFor();
      await b_input.press('Enter');
      await in_state(b_temperature, 'saved').waitFor();
      assert.equal(stored_text(parameters(), 'WaterSilo1', 'temperature'), '17.0');
      // Enter without typing, or leaving the field, shows what came in while the operator was
      // on it; the text it replaced is not sent back.
      await b_input.focus();
      await a_saves('18', '17.0 → 18.0');
      assert.equal(await b_input.inputValue(), '17.0');
      await b_input.press('Enter');
      assert.equal(await b_input.inputValue(), '18.0');
      assert.equal(stored_text(parameters(), 'WaterSilo1', 'temperature'), '18.0');
      await a_saves('19', '18.0 → 19.0');
      await b_input.blur();
      assert.equal(await b_input.inputValue(), '19.0');
    } finally {
      await a.close();
    }
  });

  test('a plantctl import on the plant shows on the open page at once', async () => {
    await open(page);
    const moisture = quick_field(page, 'AggregateSilo1', 'humidity_theoretical');
    const before = await moisture.locator('input').inputValue();
    const value = before === '3.5' ? '3.75' : '3.5';
    plant.write('work/import.csv', `node;parameter;value\nAggregateSilo1;humidity_theoretical;${value.replace('.', ',')}\n`);
    const out = plant.run(PLANTCTL, ['import', 'import.csv', '--morva']);
    assert.match(out, /"written":true/);
    await in_state(moisture, 'changed').waitFor({ timeout: 3000 });
    assert.equal(await moisture.locator('input').inputValue(), value);
    assert.match(await moisture.locator('.field-changed').innerText(), /^změněno \d\d\.\d\d\. \d\d:\d\d$/);
  });

  test('an error answer shows the server\'s reason, not the unreachable text', async () => {
    const good = parameters();
    await open(page);
    const moisture = quick_field(page, 'AggregateSilo2', 'humidity_theoretical');
    try {
      plant.write('set/parameters.hjson', good.slice(0, good.indexOf('AggregateSilo2')));
      await moisture.locator('input').fill('3,3');
      await moisture.locator('input').press('Enter');
      await in_state(moisture, 'error').waitFor();
      const status = await moisture.locator('.field-status').innerText();
      assert.match(status, /Chyba serveru, hodnota neuložena: .*parameters\.hjson, line \d+/);
      assert.doesNotMatch(status, /nedostupný|HjsonSyntaxError/);
      assert.equal(await moisture.locator('input').inputValue(), '3,3', 'the typed text is kept');
      // The page's own check of the values meets the same failure and says so.
      await page.locator('#banner[data-kind="error"]').waitFor({ state: 'visible', timeout: 15000 });
      assert.match(await page.locator('#banner').innerText(), /server ohlásil chybu: .*parameters\.hjson/);
      assert.equal(await page.locator('body').getAttribute('data-online'), 'true');

      await page.goto(`${BASE_URL}/`);
      await page.locator('.load-reason').waitFor();
      assert.match(await page.locator('#content').innerText(), /server ohlásil chybu:[\s\S]*parameters\.hjson, line \d+/);
      assert.doesNotMatch(await page.locator('#content').innerText(), /dostupný/);
      await shot(page, 'web-server-error.png');
    } finally {
      plant.write('set/parameters.hjson', good);
    }
    // Mended, the page loads by itself.
    await page.locator('body[data-loaded="true"]').waitFor();
    assert.equal(stored_text(parameters(), 'AggregateSilo2', 'humidity_theoretical'), '3.2');
  });

  test('the page survives a server restart and keeps what was typed', async () => {
    await open(page);
    const temperature = quick_field(page, 'WaterSilo1', 'temperature');
    const moisture = quick_field(page, 'AggregateSilo4', 'humidity_theoretical');
    await temperature.locator('input').fill('13,5');

    await tevo.stop();
    await page.locator('#banner[data-kind="offline"]').waitFor({ state: 'visible' });
    assert.match(await page.locator('#banner').innerText(), /není dostupný/);
    assert.equal(await temperature.locator('input').inputValue(), '13,5');
    await moisture.locator('input').fill('2,2');
    await moisture.locator('input').press('Enter');
    await in_state(moisture, 'unsent').waitFor();

    assert.match(await moisture.locator('.field-status').innerText(), /server je nedostupný/);

    await tevo.start();
    await page.locator('body[data-online="true"]').waitFor();
    assert.equal(await temperature.locator('input').inputValue(), '13,5');
    assert.equal(await moisture.locator('input').inputValue(), '2,2');
    assert.equal(stored_text(parameters(), 'AggregateSilo4', 'humidity_theoretical'), '1.8');
    // The lost save now says what to do, not that the server is away.
    const note = await moisture.locator('.field-status').innerText();
    assert.doesNotMatch(note, /nedostupný/);
    assert.match(note, /Zatím neuloženo.*Enter/);

    await temperature.locator('input').press('Enter');
    await in_state(temperature, 'saved').waitFor();
    await moisture.locator('input').press('Enter');
    await in_state(moisture, 'saved').waitFor();
    assert.equal(stored_text(parameters(), 'WaterSilo1', 'temperature'), '13.5');
    assert.equal(stored_text(parameters(), 'AggregateSilo4', 'humidity_theoretical'), '2.2');
  });

  test('each value shows when it was last changed, from the journal that a restart reads again', async () => {
    const changed = (field) => field.locator('.field-changed');
    const density = quick_field(page, 'WaterSilo2', 'density_current');
    const moisture = quick_field(page, 'AggregateSilo3', 'humidity_theoretical');
    const in_node = node_field(page, 'AggregateSilo3', 'humidity_theoretical');
    await tevo.stop();
    await tevo.start();
    await open(page);
    await changed(density).filter({ hasText: 'změněno' }).waitFor();
    assert.equal(await changed(density).innerText(), 'změněno 24.12. 06:40');
    assert.equal(await changed(density).getAttribute('title'), '192.168.1.20:51544');
    assert.equal(await changed(moisture).innerText(), '');
    // Saved earlier in this run, before the restart.
    assert.match(await changed(quick_field(page, 'AggregateSilo4', 'humidity_theoretical')).innerText(),
      /^změněno \d\d\.\d\d\. \d\d:\d\d$/);

    const before = await moisture.locator('input').inputValue();
    const typed = before === '7.5' ? '7,25' : '7,5';
    await moisture.locator('input').fill(typed);
    await moisture.locator('input').press('Enter');
    await in_state(moisture, 'saved').waitFor();
    assert.match(await changed(moisture).innerText(), /^změněno \d\d\.\d\d\. \d\d:\d\d$/);
    assert.equal(await changed(in_node).innerText(), await changed(moisture).innerText());
    const lines = plant.read('log/tevo-changes.jsons').trim().split('\n').map((l) => JSON.parse(l));
    const last = lines[lines.length - 1];
    assert.deepEqual([last.mode, last.node, last.parameter, last.new], ['web', 'AggregateSilo3', 'humidity_theoretical',
      Number(typed.replace(',', '.'))]);
    assert.match(last.station, /^(\[::1\]|127\.0\.0\.1|\[::ffff:127\.0\.0\.1\]):\d+$/);
    // The same time after a reload, now from the server's index, with the station.
    await open(page);
    await changed(moisture).filter({ hasText: 'změněno' }).waitFor();
    assert.equal(await changed(moisture).getAttribute('title'), last.station);
    await shot(page, 'web-last-change.png');
  });
});
