// Plant words in braces ({Aggregate} 3, {humidity_theoretical}) shown through the plant's
// captions; a word without a caption is shown as the word itself.

let caps = {};

export function set_captions(map) {
  caps = map && typeof map === 'object' && !Array.isArray(map) ? map : {};
  if (Array.isArray(map)) {
    for (const pair of map) if (Array.isArray(pair) && pair.length === 2) caps[String(pair[0])] = pair[1];
  }
}

export function caption_of(word) {
  return Object.prototype.hasOwnProperty.call(caps, word) ? String(caps[word]) : word;
}

export function with_captions(text) {
  if (text === null || text === undefined) return '';
  return String(text).replace(/\{([^{}]*)\}/g, (whole, word) => caption_of(word));
}
