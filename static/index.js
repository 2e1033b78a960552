// The start page: the daily values first, then every node grouped by material type.
import { get_fill_data, get_fill_data_quick } from './api.js';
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

async function read() {
  const [quick, nodes] = await Promise.all([get_fill_data_quick(), get_fill_data()]);
  return { nodes, quick };
}

async function load(content) {
  const { quick, nodes } = await read();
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
}

start_page({ load, read });
