// The WebAssembly half of scripts/bench-web.sh: a stream file decoded PASSES
// times under node through web/lorvan.mjs's Decoder, a frame at a time from
// JavaScript as a page decodes one (each call copies the frame in and the 240
// samples out). Prints what native.cpp prints: ns/frame of the fastest pass
// and a checksum of the samples.
//   node wasm_bench.mjs PAGE_DIR FILE PASSES
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";

const [web, file, passesText] = process.argv.slice(2);
const passes = parseInt(passesText, 10);
if (!web || !file || !(passes > 0)) {
  console.error("usage: node wasm_bench.mjs PAGE_DIR FILE PASSES");
  process.exit(2);
}
const lv = await (await import(pathToFileURL(join(web, "lorvan.mjs")).href)).load();

// LVS1 records: 2 reset (int16 mode), 1 frame (24 bytes), 0 lost.
const data = readFileSync(file);
if (data.subarray(0, 4).toString() !== "LVS1") throw new Error(`${file}: not a stream file`);
const records = [];
for (let p = 4; p < data.length;) {
  const kind = data[p++];
  if (kind === 2) {
    records.push({ mode: data.readInt16LE(p) });
    p += 2;
  } else if (kind === 1) {
    records.push({ frame: new Uint8Array(data.subarray(p, p + 24)) });
    p += 24;
  } else {
    records.push({ frame: null });
  }
}

const d = new lv.Decoder();
let best = Infinity, out = [];
for (let pass = 0; pass < passes; ++pass) {
  out = [];
  const start = process.hrtime.bigint();
  for (const r of records) {
    if ("mode" in r) d.reset(r.mode);
    else out.push(d.decode(r.frame));
  }
  best = Math.min(best, Number(process.hrtime.bigint() - start));
}
d.free();

let h = 2166136261;
for (const pcm of out) {
  const bytes = new Uint8Array(pcm.buffer, pcm.byteOffset, pcm.byteLength);
  for (let i = 0; i < bytes.length; ++i) h = Math.imul(h ^ bytes[i], 16777619) >>> 0;
}
console.log(JSON.stringify({ ns_per_frame: Math.round(best / out.length * 10) / 10, frames: out.length,
                             checksum: h.toString(16).padStart(8, "0") }));
