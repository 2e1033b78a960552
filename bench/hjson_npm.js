// npm hjson (the version tests/oracle pins) reading and writing a plant file in-process, timed
// as peer_compare times tevo, after a warm-up that lets the JIT compile the hot paths.
//   node hjson_npm.js HJSON_MODULE_DIR FILE
'use strict';
const fs = require('fs');
const Hjson = require(process.argv[2]);
const text = fs.readFileSync(process.argv[3], 'utf8');

function secondsPerOp(op) {
  const round = (atLeast) => {
    let n = 0;
    const t0 = process.hrtime.bigint();
    for (;;) {
      op();
      n++;
      const e = Number(process.hrtime.bigint() - t0) / 1e9;
      if (e >= atLeast) return e / n;
    }
  };
  round(0.5);
  let best = Infinity;
  for (let r = 0; r < 5; r++) best = Math.min(best, round(0.2));
  return best;
}

let sink = 0;
const doc = Hjson.parse(text);
const read = secondsPerOp(() => { sink += Object.keys(Hjson.parse(text)).length; });
const write = secondsPerOp(() => { sink += Hjson.stringify(doc).length; });
process.stdout.write(JSON.stringify({read, write}) + '\n');
