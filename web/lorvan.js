// lorvan in JavaScript: the decoder and lorvan-decode's readers, compiled to
// WebAssembly (lorvan-wasm.js, loaded before this script). A classic script,
// so that a page opened from a local folder can load it; lorvan.mjs offers the
// same as an ES module (node, or a page on a server).
//
//   const lv = await lorvan.load();
//   const d = new lv.Decoder();          // one stream
//   const pcm = d.decode(frameBytes);    // Int16Array(240); d.decode(null) for a lost frame
//   const read = lv.decodeFile(bytes, { name: "call.pcap" });  // a frame file or a capture
//   d.free();
(function (root) {
  "use strict";

  const FRAME_SAMPLES = 240;
  const SAMPLE_RATE = 8000;
  const MAX_FRAME_BYTES = 24;
  // Kinds of frame by the type field of the first byte, 4 for a lost frame
  // and 5 for a pause in a capture's stream (nothing sent: untransmitted).
  const KINDS = ["6.3 kbit/s", "5.3 kbit/s", "SID", "untransmitted", "lost", "pause"];
  // What the decoder made of a frame.
  const TREATMENTS = ["speech", "erased", "comfort noise", "lost"];
  const ERASED = 1, COMFORT_NOISE = 2, LOST = 3;

  let api = null;

  function copyIn(m, bytes) {
    const p = m._malloc(Math.max(bytes.length, 1));
    m.HEAPU8.set(bytes, p);
    return p;
  }

  function makeApi(m) {
    const MAX_FRAME = MAX_FRAME_BYTES;

    // One decoder: frames of one stream in order. Free it when done.
    class Decoder {
      constructor(mode = 1) {
        this._handle = m._lorvan_web_decoder_new(mode);
        this._packet = m._malloc(MAX_FRAME);
        this._pcm = m._malloc(2 * FRAME_SAMPLES);
        // What the decoder made of the last frame ("speech", "erased",
        // "comfort noise", "lost"), null before the first.
        this.treatment = null;
      }

      // Resets it for a new stream (mode 0 announces 5.3 kbit/s; the frames'
      // own type fields decide).
      reset(mode = 1) {
        this._check();
        m._lorvan_web_decoder_reset(this._handle, mode);
        this.treatment = null;
      }

      // Decodes one frame (a Uint8Array from its first byte; bytes past its
      // length are ignored), or a lost frame for null, into 240 samples.
      decode(frame) {
        this._check();
        let packet = 0;
        if (frame !== null && frame !== undefined) {
          const bytes = frame instanceof Uint8Array ? frame : new Uint8Array(frame);
          if (bytes.length === 0) throw new RangeError("an empty frame (use null for a lost one)");
          const size = m._lorvan_web_frame_bytes(bytes[0]);
          if (bytes.length < size) {
            throw new RangeError(`a ${KINDS[bytes[0] & 3]} frame takes ${size} bytes, and ${bytes.length} were given`);
          }
          m.HEAPU8.fill(0, this._packet, this._packet + MAX_FRAME);
          m.HEAPU8.set(bytes.subarray(0, size), this._packet);
          packet = this._packet;
        }
        this.treatment = TREATMENTS[m._lorvan_web_decode(this._handle, packet, this._pcm)];
        return new Int16Array(m.HEAP16.buffer, this._pcm, FRAME_SAMPLES).slice();
      }

      free() {
        if (!this._handle) return;
        m._lorvan_web_decoder_free(this._handle);
        m._free(this._packet);
        m._free(this._pcm);
        this._handle = 0;
      }

      _check() {
        if (!this._handle) throw new Error("the decoder was freed");
      }
    }

    // A whole file as lorvan-decode reads it: a capture (pcap or pcapng, by
    // its first bytes) or frames back to back. Returns
    //   { status, capture, message, info, streams: [{ title, samples, kinds, treatments }] }
    // with status as lorvan-decode's exit status (0 decoded; 1 nothing
    // decoded, message says why; 3 cut short, message says where, what came
    // before it decoded), info the report of lorvan-decode --info, and per
    // stream its samples (Int16Array), and per frame its kind and treatment
    // (indices into KINDS and TREATMENTS).
    function decodeFile(bytes, { name = "input", wordAligned = false, payloadType = 4 } = {}) {
      const data = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
      const limit = m._lorvan_web_max_input_bytes();
      if (data.length > limit) {
        return { status: 1, capture: false, info: "", streams: [],
                 message: `larger than ${limit >> 20} MiB, the most the page reads` +
                   " (lorvan-decode reads a capture file of any size)" };
      }
      const input = copyIn(m, data);
      const nameBytes = new TextEncoder().encode(name + "\0");
      const namePtr = copyIn(m, nameBytes);
      const r = m._lorvan_web_read(namePtr, input, data.length, wordAligned ? 1 : 0, payloadType);
      m._free(input);
      m._free(namePtr);
      try {
        const streams = [];
        for (let i = 0, n = m._lorvan_web_read_streams(r); i < n; ++i) {
          const frames = m._lorvan_web_stream_frames(r, i);
          const view = (ptr, count, Type) => new Type(m.HEAPU8.buffer, ptr, count).slice();
          streams.push({
            title: m.UTF8ToString(m._lorvan_web_stream_title(r, i)),
            samples: view(m._lorvan_web_stream_samples(r, i), frames * FRAME_SAMPLES, Int16Array),
            kinds: view(m._lorvan_web_stream_kinds(r, i), frames, Uint8Array),
            treatments: view(m._lorvan_web_stream_treatments(r, i), frames, Uint8Array),
          });
        }
        return {
          status: m._lorvan_web_read_status(r),
          capture: m._lorvan_web_read_is_capture(r) !== 0,
          message: m.UTF8ToString(m._lorvan_web_read_message(r)),
          info: m.UTF8ToString(m._lorvan_web_read_info(r)),
          streams,
        };
      } finally {
        m._lorvan_web_read_free(r);
      }
    }

    // The samples of a frame file, decoded through one decoder (the file
    // split into frames in the given layout): an Int16Array; throws with
    // lorvan-decode's message on a file it could not decode at all.
    function decodeFrames(bytes, options = {}) {
      const read = decodeFile(bytes, options);
      if (read.capture) throw new TypeError("a capture, not a frame file: use decodeFile");
      if (read.status === 1) throw new RangeError(read.message);
      return read.streams[0].samples;
    }

    return { Decoder, decodeFile, decodeFrames, wav, categories, FRAME_SAMPLES, SAMPLE_RATE, KINDS, TREATMENTS };
  }

  // Samples as a WAV file: 8 kHz mono 16-bit PCM, as lorvan-decode writes it.
  function wav(samples) {
    const dataBytes = samples.length * 2;
    const out = new DataView(new ArrayBuffer(44 + dataBytes));
    const text = (at, s) => { for (let i = 0; i < s.length; ++i) out.setUint8(at + i, s.charCodeAt(i)); };
    text(0, "RIFF");
    out.setUint32(4, 36 + dataBytes, true);
    text(8, "WAVE");
    text(12, "fmt ");
    out.setUint32(16, 16, true);
    out.setUint16(20, 1, true);  // PCM
    out.setUint16(22, 1, true);  // mono
    out.setUint32(24, SAMPLE_RATE, true);
    out.setUint32(28, SAMPLE_RATE * 2, true);
    out.setUint16(32, 2, true);
    out.setUint16(34, 16, true);
    text(36, "data");
    out.setUint32(40, dataBytes, true);
    for (let i = 0; i < samples.length; ++i) out.setInt16(44 + 2 * i, samples[i], true);
    return new Uint8Array(out.buffer);
  }

  // Each frame's category along the time axis, as lorvan-spectrogram draws
  // them: 0 speech at 6.3 kbit/s, 1 at 5.3 kbit/s, 2 comfort noise, 3 erased,
  // 4 lost.
  function categories(kinds, treatments) {
    const out = new Uint8Array(kinds.length);
    for (let i = 0; i < kinds.length; ++i) {
      const t = treatments[i];
      out[i] = t === COMFORT_NOISE ? 2 : t === ERASED ? 3 : t === LOST ? 4 : kinds[i] === 1 ? 1 : 0;
    }
    return out;
  }

  // Resolves to the API once the WebAssembly module is compiled.
  function load() {
    if (!api) {
      const factory = root.LorvanWasm;
      if (typeof factory !== "function") {
        return Promise.reject(new Error("lorvan-wasm.js is not loaded: load it before lorvan.js"));
      }
      api = factory().then(makeApi);
    }
    return api;
  }

  root.lorvan = { load, wav, FRAME_SAMPLES, SAMPLE_RATE, KINDS, TREATMENTS };
})(globalThis);
