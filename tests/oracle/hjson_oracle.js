// The reference Hjson implementation as a test oracle. Reads one JSON request from standard
// input, {"op": "parse" | "stringify", "items": [...]}, and answers a JSON list with one entry per
// item: {"ok": value} (parse: the document read from an Hjson text; stringify: the Hjson text of
// a value, default options) or {"error": message}.
"use strict";

let Hjson;
try {
  Hjson = require("hjson");
} catch (e) {
  process.stderr.write("hjson module missing: run npm install in " + __dirname + "\n");
  process.exit(3);
}

function answer(op, item) {
  try {
    if (op === "parse") return { ok: Hjson.parse(item) };
    if (op === "stringify") return { ok: Hjson.stringify(item) };
    return { error: "unknown op " + op };
  } catch (e) {
    // The reference quotes a cut of the text, which may split a surrogate pair.
    return { error: String(e.message || e).replace(/[\ud800-\udfff]/g, "?") };
  }
}

const chunks = [];
process.stdin.on("data", (c) => chunks.push(c));
process.stdin.on("end", () => {
  const request = JSON.parse(Buffer.concat(chunks).toString("utf8"));
  const results = request.items.map((item) => answer(request.op, item));
  process.stdout.write(JSON.stringify(results) + "\n");
});
