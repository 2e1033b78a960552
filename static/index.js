// The start page: the daily values first, then every node grouped by material type.
import { get_fill_data, get_fill_data_quick, get_last_changes } from './api.js';
import { show_last_changes } from './field.js';
import { start_page } from './page.js';
import { node_groups, quick_groups } from './render.js';
import { UI } from './ui_text.js';

function _heading(text, id) {
  const h = document.createElement('h2');
  h.className = 'section-title';
  h.id = id;
  h.textContent = text;
  return h;
}

// The values and, beside them, when each was last changed (also from other stations).
async function read() {
  const [quick, nodes, changes] = await Promise.all([get_fill_data_quick(), get_fill_data(), get_last_changes()]);
  show_last_changes(changes);
  return { nodes, quick, changes };
}

async function load(content) {
  const { quick, nodes, changes } = await read();
  const quick_section = document.createElement('section');
  quick_section.className = 'quick';
  quick_section.setAttribute('aria-labelledby', 'quick-heading');
  quick_section.append(_heading(UI.quick_heading, 'quick-heading'), quick_groups(quick, nodes));

  const nodes_section = document.createElement('section');
  nodes_section.className = 'nodes';
  nodes_section.setAttribute('aria-labelledby', 'nodes-heading');
  const { nav, sections } = node_groups(nodes);
  nodes_section.append(_heading(UI.nodes_heading, 'nodes-heading'), nav, ...sections);
  content.replaceChildren(quick_section, nodes_section);
  show_last_changes(changes);
}

start_page({ load, read });
