// Appended to lorvan-wasm.js: the module's factory on globalThis, for a page's
// classic script, an ES module import and node's require alike.
globalThis.LorvanWasm = LorvanWasm;
