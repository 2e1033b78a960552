// The page of one node (/node_dialog/<key>): its parameters, edited as on the start page.
import { get_fill_data, get_last_changes } from './api.js';
import { with_captions } from './captions.js';
import { show_last_changes } from './field.js';
import { start_page } from './page.js';
import { node_card } from './render.js';
import { UI } from './ui_text.js';

const node_key = document.getElementById('content').dataset.nodeKey;

// The node's values, and when each was last changed.
function _node_changes() {
  return get_last_changes(`&node=${encodeURIComponent(node_key)}`);
}

async function load(content) {
  const [nodes, changes] = await Promise.all([get_fill_data(), _node_changes()]);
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
  show_last_changes(changes);
}

async function read() {
  const [nodes, changes] = await Promise.all([get_fill_data(), _node_changes()]);
  show_last_changes(changes);
  return { nodes };
}

start_page({ load, read });
