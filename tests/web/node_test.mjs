// The WebAssembly module under node, through web/lorvan.mjs: the conformance
// set byte for byte through Decoder, and frame files and captures through
// decodeFile against lorvan-decode's output, report and messages.
// Environment: LORVAN_WEB (the built page folder), LORVAN_CONFORMANCE,
// LORVAN_EXAMPLES, LORVAN_FIXTURES (tests/web/make_fixtures.py), LORVAN_DECODE,
// LORVAN_WORK (scratch).
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { mkdirSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { basename, join } from "node:path";
import { test } from "node:test";
import { pathToFileURL } from "node:url";

const env = (name) => {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set`);
  return value;
};
const web = env("LORVAN_WEB");
const conformance = env("LORVAN_CONFORMANCE");
const examples = env("LORVAN_EXAMPLES");
const fixtures = env("LORVAN_FIXTURES");
const decodeTool = env("LORVAN_DECODE");
const work = env("LORVAN_WORK");
mkdirSync(work, { recursive: true });

const lv = await (await import(pathToFileURL(join(web, "lorvan.mjs")).href)).load();

// Replays an LVS1 stream through one Decoder into the .out format: INITdec's
// int32 result (0), then per frame DecSoundFrame's int16 result (the frame's
// length in 16-bit words, 1 for a lost frame) and its 240 samples.
function replay(stream) {
  assert.equal(stream.subarray(0, 4).toString(), "LVS1");
  const out = [];
  const d = new lv.Decoder();
  try {
    for (let p = 4; p < stream.length;) {
      const kind = stream[p++];
      if (kind === 2) {
        d.reset(stream.readInt16LE(p));
        p += 2;
        out.push(Buffer.alloc(4));
        continue;
      }
      let frame = null;
      if (kind === 1) {
        frame = stream.subarray(p, p + 24);
        p += 24;
      } else {
        assert.equal(kind, 0, `record kind ${kind}`);
      }
      const pcm = d.decode(frame);
      const head = Buffer.alloc(2);
      head.writeInt16LE(frame ? [12, 10, 2, 1][frame[0] & 3] : 1);
      out.push(head, Buffer.from(pcm.buffer, pcm.byteOffset, pcm.byteLength));
    }
  } finally {
    d.free();
  }
  return Buffer.concat(out);
}

test("every conformance stream decodes to its expected output", () => {
  const names = readdirSync(join(conformance, "streams")).filter((n) => n.endsWith(".lvs")).sort();
  assert.ok(names.length > 30, `only ${names.length} streams in ${conformance}`);
  const differing = names.filter((n) => {
    const expected = readFileSync(join(conformance, "expected", n.replace(/\.lvs$/, ".out")));
    return !replay(readFileSync(join(conformance, "streams", n))).equals(expected);
  });
  assert.deepEqual(differing, []);
});

test("Decoder: the treatment of each frame, short frames refused, freed decoders refused", () => {
  const d = new lv.Decoder();
  const active = new Uint8Array(24);  // type field 0: a 6.3 kbit/s frame
  d.decode(active);
  assert.equal(d.treatment, "speech");
  d.decode(new Uint8Array([2, 0, 0, 0]));
  assert.equal(d.treatment, "comfort noise");
  d.decode(null);
  assert.equal(d.treatment, "lost");
  assert.throws(() => d.decode(new Uint8Array(19).fill(1, 0, 1)), RangeError);  // 5.3 kbit/s needs 20
  assert.throws(() => d.decode(new Uint8Array(0)), RangeError);
  assert.equal(d.decode(new Uint8Array([3])).length, lv.FRAME_SAMPLES);  // untransmitted: one byte
  d.free();
  assert.throws(() => d.decode(null), /freed/);
});

// lorvan-decode run in the fixtures' folder, so that it names files as the page does.
function tool(...args) {
  return spawnSync(decodeTool, args, { cwd: fixtures, encoding: "buffer" });
}
function toolMessage(result, name) {
  return result.stderr.toString().trim().replace(`lorvan-decode: ${name}: `, "");
}
const samplesBytes = (s) => Buffer.from(s.buffer, s.byteOffset, s.byteLength);

test("a frame file: samples, WAV file and report as lorvan-decode's", () => {
  for (const name of ["speech-5.3-dtx.bit", "speech-6.3.bit", "synthetic_speech.bit"]) {
    const bytes = readFileSync(join(examples, name));
    const read = lv.decodeFile(bytes, { name });
    assert.equal(read.status, 0, read.message);
    assert.equal(read.capture, false);
    assert.equal(read.streams.length, 1);
    const wavPath = join(work, name + ".wav");
    execFileSync(decodeTool, [join(examples, name), wavPath]);
    assert.ok(Buffer.from(lv.wav(read.streams[0].samples)).equals(readFileSync(wavPath)), name);
    assert.deepEqual(lv.decodeFrames(bytes), read.streams[0].samples);
    const info = execFileSync(decodeTool, ["--info", name], { cwd: examples }).toString();
    assert.equal(read.info, info, name);
  }
});

// The SSRC of a stream, from lorvan-decode's file name or the page's title.
const ssrcOfFile = (file) => parseInt(file.split("-")[0], 16);
const ssrcOfTitle = (title) => parseInt(/SSRC 0x([0-9a-f]+)/.exec(title)[1], 16);

test("captures: every stream as lorvan-decode decodes it, and its report", () => {
  for (const name of ["call.pcap", "call.pcapng"]) {
    const read = lv.decodeFile(readFileSync(join(fixtures, name)), { name });
    assert.equal(read.status, 0, read.message);
    assert.equal(read.capture, true);
    const dir = join(work, name + ".d");
    rmSync(dir, { recursive: true, force: true });
    mkdirSync(dir);
    assert.equal(tool("--raw", name, dir).status, 0);
    const files = readdirSync(dir).sort();
    assert.equal(read.streams.length, files.length);
    assert.ok(files.length >= 2);
    for (const file of files) {
      const stream = read.streams.find((s) => ssrcOfTitle(s.title) === ssrcOfFile(file));
      assert.ok(stream, `${name}: no stream for ${file}`);
      assert.ok(samplesBytes(stream.samples).equals(readFileSync(join(dir, file))), `${name}: ${file}`);
      assert.equal(stream.kinds.length * lv.FRAME_SAMPLES, stream.samples.length);
      assert.ok(stream.kinds.includes(4), `${name}: ${file}: the lost packets are not lost frames`);
    }
    assert.equal(read.info, tool("--info", name).stdout.toString(), name);
  }
});

test("bad inputs: nothing decoded, and lorvan-decode's message", () => {
  // Past lorvan-decode's default 4 hours, refused as it refuses them; the way
  // to raise the bound is the tool's, as the page has none.
  const raise = (message) =>
    message.replace("raise the bound with --max-hours", "lorvan-decode decodes it with a higher --max-hours");
  // Sound files are refused by their content, tone.bit (a VOC file) too.
  const sounds = { "tone.wav": "WAV (Microsoft)", "tone.sph": "WAV (NIST Sphere)", "tone.bit": "VOC (Creative Labs)" };
  for (const name of ["empty.bit", "cut.pcap", "other-pt.pcap", "hours.bit", "hours.pcap", ...Object.keys(sounds)]) {
    const read = lv.decodeFile(readFileSync(join(fixtures, name)), { name });
    const result = tool(name, join(work, basename(name) + ".wav"));
    assert.equal(result.status, 1, name);
    assert.equal(read.status, 1, name);
    assert.deepEqual(read.streams, []);
    assert.equal(read.message, raise(toolMessage(result, name)), name);
    if (sounds[name]) assert.ok(read.message.startsWith(`is a sound file (${sounds[name]}), `), read.message);
  }
  // The refused capture's report counts its frames up to the bound, as lorvan-decode --info does.
  const hours = lv.decodeFile(readFileSync(join(fixtures, "hours.pcap")), { name: "hours.pcap" });
  assert.equal(hours.info, tool("--info", "hours.pcap").stdout.toString());
  // A frame file cut inside its last frame: the frames before it, and where.
  const whole = readFileSync(join(examples, "speech-6.3.bit"));
  const cut = whole.subarray(0, whole.length - 5);
  const read = lv.decodeFile(cut, { name: "cut.bit" });
  assert.equal(read.status, 3);
  assert.match(read.message, /^byte \d+: truncated 6\.3 kbit\/s frame/);
  const full = lv.decodeFile(whole).streams[0].samples;
  assert.deepEqual(read.streams[0].samples, full.subarray(0, full.length - lv.FRAME_SAMPLES));
  assert.throws(() => lv.decodeFrames(new Uint8Array(0)), /empty input/);
});
