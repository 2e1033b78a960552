// The blocks of both pages, built from the fill data records of the web routes.
import { Field } from './field.js';
import { caption_of, with_captions } from './captions.js';
import { UI } from './ui_text.js';

function _el(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}

// A list value comes as its items' texts joined by blanks; a number comes as a number.
function _is_list(item) {
  return typeof item.v === 'string';
}

export function node_anchor(k) {
  return `node-${k}`;
}

export function node_field(item) {
  return new Field({
    k: item.k,
    subk: item.subk,
    v: item.v,
    label: item._cap || `{${item.subk}}`,
    hint: item.hint,
    unit: item.unit,
    min: item.min,
    max: item.max,
    nullable: item.nullable,
    is_list: _is_list(item),
    tooltip: item.tooltip,
  });
}

export function node_card(node, { heading_level = 3, link = true } = {}) {
  const card = _el('article', 'node');
  card.id = node_anchor(node.k);
  const head = _el('header', 'node-head');
  const title = _el(`h${heading_level}`, 'node-title', with_captions(node.title));
  title.id = `${card.id}-title`;
  card.setAttribute('aria-labelledby', title.id);
  head.append(title);
  head.append(_el('p', 'node-key', node.k));
  if (node.material_name) head.append(_el('p', 'node-material', node.material_name));
  if (link) {
    const a = _el('a', 'node-link', UI.open_node);
    a.href = `/node_dialog/${encodeURIComponent(node.k)}`;
    a.setAttribute('aria-label', `${UI.open_node}: ${with_captions(node.title)}`);
    head.append(a);
  }
  card.append(head);
  const list = _el('div', 'node-fields');
  if (!node.items || node.items.length === 0) list.append(_el('p', 'node-empty', UI.no_items));
  for (const item of node.items || []) list.append(node_field(item).element);
  card.append(list);
  return card;
}

// The groups in the order of the desktop editor's window, so that an operator finds them in one
// place at every station; a kind it does not know follows, in the server's order.
const GROUP_ORDER = ['Aggregate', 'Cement', 'Admixture', 'Water', 'Mixer', 'Lift', 'Conveyer'];

function _group_rank(material_type) {
  const i = GROUP_ORDER.indexOf(material_type);
  return i < 0 ? GROUP_ORDER.length : i;
}

// Nodes in the order the server sorted them (by material type, then key), one section per
// material type, the sections in the editor's order.
export function node_groups(nodes) {
  const groups = [];
  for (const node of nodes) {
    const last = groups[groups.length - 1];
    if (last && last.material_type === node.material_type) last.nodes.push(node);
    else groups.push({ material_type: node.material_type, nodes: [node] });
  }
  groups.sort((a, b) => _group_rank(a.material_type) - _group_rank(b.material_type));
  const nav = _el('nav', 'group-nav');
  nav.setAttribute('aria-label', UI.nodes_heading);
  const sections = [];
  for (const g of groups) {
    const section = _el('section', 'group');
    section.id = `group-${g.material_type}`;
    const h = _el('h2', 'group-title', caption_of(g.material_type));
    h.id = `${section.id}-title`;
    section.setAttribute('aria-labelledby', h.id);
    const grid = _el('div', 'node-grid');
    for (const node of g.nodes) grid.append(node_card(node));
    section.append(h, grid);
    sections.push(section);
    const a = _el('a', 'group-link', caption_of(g.material_type));
    a.href = `#${section.id}`;
    nav.append(a);
  }
  return { nav, sections };
}

// The daily values: each quick item beside its silo's name and material, with the limits
// that the node's own record gives for it.
export function quick_groups(groups, nodes) {
  const by_key = new Map();
  const titles = new Map();
  for (const node of nodes) {
    titles.set(node.k, node.title);
    for (const item of node.items || []) by_key.set(`${item.k}\u0000${item.subk}`, item);
  }
  const block = _el('div', 'quick-grid');
  for (const g of groups) {
    const section = _el('section', 'quick-group');
    const h = _el('h3', 'quick-title', with_captions(g.title));
    h.id = `quick-${g.material_type}-${g.items.length ? g.items[0].subk : block.children.length}`;
    section.setAttribute('aria-labelledby', h.id);
    section.append(h);
    if (g.items.length === 0) section.append(_el('p', 'node-empty', '—'));
    for (const item of g.items) {
      const full = by_key.get(`${item.k}\u0000${item.subk}`) || {};
      const field = new Field({
        k: item.k,
        subk: item.subk,
        v: item.v,
        label: titles.get(item.k) || `${item.k}`,
        sublabel: item.material_name,
        hint: full.hint && full.hint !== (item.unit || full.unit) ? full.hint : null,
        unit: item.unit || full.unit,
        min: full.min,
        max: full.max,
        nullable: full.nullable,
        is_list: Array.isArray(item.v),
        tooltip: full.tooltip,
      });
      field.element.classList.add('quick-field');
      section.append(field.element);
    }
    block.append(section);
  }
  return block;
}
