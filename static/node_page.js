// The page of one node (/node_dialog/<key>): its parameters, edited as on the start page.
import { get_fill_data } from './api.js';
import { with_captions } from './captions.js';
import { start_page } from './page.js';
import { node_card } from './render.js';
import { UI } from './ui_text.js';

const node_key = document.getElementById('content').dataset.nodeKey;

async function load(content) {
  const nodes = await get_fill_data();
  const node = nodes.find((n) => n.k === node_key);
  if (!node) {
    const p = document.createElement('p');
    p.className = 'load-failed';
    p.textContent = `${UI.no_node} ${node_key}`;
    content.replaceChildren(p);
    return;
  }
  document.title = `${with_captions(node.title)} – tevo`;
  content.replaceChildren(node_card(node, { heading_level: 2, link: false }));
}

async function read() {
  return { nodes: await get_fill_data() };
}

start_page({ load, read });
