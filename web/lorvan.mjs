// lorvan as an ES module, for node and for pages on a server:
//   import { load } from "./lorvan.mjs";
//   const { Decoder, decodeFile } = await load();
// The API is lorvan.js's (see there); this file loads it with the
// WebAssembly module it needs.
import "./lorvan-wasm.js";
import "./lorvan.js";

const { lorvan } = globalThis;
export const { load, wav, FRAME_SAMPLES, SAMPLE_RATE, KINDS, TREATMENTS } = lorvan;
export default lorvan;
