// The page: a frame file or capture picked or dropped, decoded by lorvan.js,
// each stream drawn as lorvan-spectrogram draws it (waveform, frame track,
// spectrogram), played, and offered as a WAV file. What the page decoded is
// left in window.lorvanPage for the browser test.
(function () {
  "use strict";

  // As lorvan-spectrogram: frame categories in legend order, their colours,
  // and the ones shaded over the waveform too.
  const CATEGORIES = [
    ["speech, 6.3 kbit/s", "#2e7d32"],
    ["speech, 5.3 kbit/s", "#81c784"],
    ["comfort noise", "#64b5f6"],
    ["erased (invalid parameters, concealed)", "#fb8c00"],
    ["lost (no packet, concealed)", "#e53935"],
  ];
  const MARKED = new Set([2, 3, 4]);
  const MAX_STREAMS = 8;
  const NFFT = 256, HOP = 32, SPECTRUM_COLUMNS = 8192;

  const $ = (id) => document.getElementById(id);
  const page = { state: "loading", name: null, status: null, message: "", info: "", streams: [] };
  window.lorvanPage = page;
  const base64 = (a) => {
    const bytes = new Uint8Array(a.buffer, a.byteOffset, a.byteLength);
    let text = "";
    for (let p = 0; p < bytes.length; p += 0x8000) text += String.fromCharCode.apply(null, bytes.subarray(p, p + 0x8000));
    return btoa(text);
  };
  // The samples of stream i as base64 of their little-endian bytes.
  page.samplesBase64 = (i) => base64(page.streams[i].samples);
  // What stream i's spectrogram was drawn from: dB, column after column of
  // `bins` values, as base64 of little-endian float32.
  page.spectrum = (i) => {
    const s = page.streams[i].spectrum;
    return s && { columns: s.columns, bins: s.bins, top: s.top, db: base64(s.db) };
  };

  // Lets the page draw and take input between pieces of a long computation: a
  // message, which background tabs do not hold back as they do timers.
  function breather() {
    return new Promise((resolve) => {
      const channel = new MessageChannel();
      channel.port1.onmessage = resolve;
      channel.port2.postMessage(0);
    });
  }

  function setState(state) {
    page.state = state;
    document.body.dataset.state = state;
    $("file").disabled = state === "busy";
  }

  function say(text, kind) {
    const m = $("message");
    m.textContent = text;
    m.className = kind;
    m.hidden = !text;
  }

  let urls = [];
  function clearOutput() {
    for (const u of urls) URL.revokeObjectURL(u);
    urls = [];
    $("streams").textContent = "";
    $("info").textContent = "";
    $("report").hidden = true;
    page.streams = [];
  }

  // ---- drawing, after lorvan-spectrogram ----

  function runs(categories) {
    const out = [];
    for (let i = 0; i < categories.length; ++i) {
      const last = out[out.length - 1];
      if (last && last[0] === categories[i]) last[2] += 1;
      else out.push([categories[i], i, 1]);
    }
    return out;
  }

  const magma = (() => {
    const hex = globalThis.LORVAN_MAGMA || "";
    const out = new Uint8Array(256 * 3);
    for (let i = 0; i < 256 * 3 && 2 * i + 2 <= hex.length; ++i) out[i] = parseInt(hex.substr(2 * i, 2), 16);
    return out;
  })();

  // In-place radix-2 FFT of NFFT points, its twiddle factors computed once.
  const twiddle = (() => {
    const c = new Float64Array(NFFT / 2), sn = new Float64Array(NFFT / 2);
    for (let k = 0; k < NFFT / 2; ++k) {
      c[k] = Math.cos(-2 * Math.PI * k / NFFT);
      sn[k] = Math.sin(-2 * Math.PI * k / NFFT);
    }
    return { c, s: sn };
  })();
  function fft(re, im) {
    const n = re.length;
    for (let i = 1, j = 0; i < n; ++i) {
      let bit = n >> 1;
      for (; j & bit; bit >>= 1) j ^= bit;
      j ^= bit;
      if (i < j) {
        let t = re[i]; re[i] = re[j]; re[j] = t;
        t = im[i]; im[i] = im[j]; im[j] = t;
      }
    }
    for (let len = 2; len <= n; len <<= 1) {
      const half = len >> 1, stride = n / len;
      for (let i = 0; i < n; i += len) {
        for (let k = 0; k < half; ++k) {
          const c = twiddle.c[k * stride], s = twiddle.s[k * stride];
          const p = i + k, q = p + half;
          const xr = re[q] * c - im[q] * s;
          const xi = re[q] * s + im[q] * c;
          re[q] = re[p] - xr;
          im[q] = im[p] - xi;
          re[p] += xr;
          im[p] += xi;
        }
      }
    }
  }

  // Power in dB full scale of 256-sample Hann windows every 4 ms, the first
  // and last centred on the ends (half a window of silence either side), as
  // a one-sided power spectral density: columns of 129 bins. Past
  // SPECTRUM_COLUMNS windows (33 s), each column is the mean power of a group
  // of consecutive windows, the last group what is left.
  async function spectrum(samples, rate, progress) {
    const n = samples.length;
    const window = new Float64Array(NFFT);
    let energy = 0;
    for (let i = 0; i < NFFT; ++i) {
      window[i] = 0.5 - 0.5 * Math.cos(2 * Math.PI * i / (NFFT - 1));
      energy += window[i] * window[i];
    }
    const windows = Math.max(0, Math.floor(n / HOP) + 1);
    const group = Math.max(1, Math.ceil(windows / SPECTRUM_COLUMNS));
    const columns = Math.ceil(windows / group);
    const bins = NFFT / 2 + 1;
    const db = new Float32Array(columns * bins);
    const re = new Float64Array(NFFT), im = new Float64Array(NFFT), sum = new Float64Array(bins);
    let top = -Infinity;
    let pause = performance.now();
    for (let c = 0; c < columns; ++c) {
      if (performance.now() - pause > 50) {
        progress(c / columns);
        await breather();
        pause = performance.now();
      }
      const first = c * group, count = Math.min(group, windows - first);
      sum.fill(0);
      for (let w = first; w < first + count; ++w) {
        for (let i = 0; i < NFFT; ++i) {
          const at = w * HOP + i - NFFT / 2;  // the padding read as silence, never stored
          re[i] = at >= 0 && at < n ? samples[at] / 32768 * window[i] : 0;
          im[i] = 0;
        }
        fft(re, im);
        for (let b = 0; b < bins; ++b) {
          let p = (re[b] * re[b] + im[b] * im[b]) / (rate * energy);
          if (b > 0 && b < NFFT / 2) p *= 2;
          sum[b] += p;
        }
      }
      for (let b = 0; b < bins; ++b) {
        const v = 10 * Math.log10(sum[b] / count + 1e-14);
        db[c * bins + b] = v;
        if (v > top) top = v;
      }
    }
    return { db, columns, bins, top, windows, group };
  }

  // The categories in at most `width` columns of equal time, each the most
  // serious of its frames (the categories are in that order).
  function columnCategories(categories, width) {
    const n = categories.length;
    if (n <= width) return null;
    const out = new Uint8Array(width);
    for (let px = 0; px < width; ++px) {
      let c = 0;
      for (let f = Math.floor(px * n / width), end = Math.floor((px + 1) * n / width); f < end; ++f) {
        c = Math.max(c, categories[f]);
      }
      out[px] = c;
    }
    return out;
  }

  function niceStep(span, ticks) {
    const raw = span / ticks;
    const p = Math.pow(10, Math.floor(Math.log10(raw)));
    for (const m of [1, 2, 2.5, 5, 10]) if (m * p >= raw) return m * p;
    return 10 * p;
  }

  // One stream's three panels, one under another, sharing the time axis.
  async function drawStream(canvas, samples, categories, rate, frameSamples, progress) {
    const W = 1100, H = 430;
    canvas.width = W;
    canvas.height = H;
    const g = canvas.getContext("2d");
    g.fillStyle = "#ffffff";
    g.fillRect(0, 0, W, H);
    const left = 88, right = W - 22, top = 8, bottom = H - 40;
    const gap = 8, usable = bottom - top - 2 * gap;
    const hw = usable * 2.2 / 5.55, ht = usable * 0.35 / 5.55, hs = usable * 3.0 / 5.55;
    const wave = { y: top, h: hw }, track = { y: top + hw + gap, h: ht }, spectrogram = { y: top + hw + ht + 2 * gap, h: hs };
    const frameS = frameSamples / rate;
    const seconds = Math.max(categories.length * frameS, 1e-9);
    const x = (t) => left + (right - left) * t / seconds;
    // Runs of frames, or past a frame a pixel, one pixel column each: the
    // most serious of its frames, so that a lone lost frame in an hour shows.
    const perPixelColumn = columnCategories(categories, right - left);
    const r = perPixelColumn ? runs(perPixelColumn).map(([c, first, n]) => [c, first * seconds / (right - left) / frameS,
                                                                          n * seconds / (right - left) / frameS])
                             : runs(categories);

    // Waveform, with comfort-noise, erased and lost frames shaded.
    for (const [c, first, n] of r) {
      if (!MARKED.has(c)) continue;
      g.globalAlpha = 0.18;
      g.fillStyle = CATEGORIES[c][1];
      g.fillRect(x(first * frameS), wave.y, x((first + n) * frameS) - x(first * frameS), wave.h);
    }
    g.globalAlpha = 1;
    let peak = 0;
    for (let i = 0; i < samples.length; ++i) peak = Math.max(peak, Math.abs(samples[i]));
    peak = samples.length ? Math.max(peak / 32768, 0.01) : 1;
    const ymax = 1.1 * peak;
    const wy = (v) => wave.y + wave.h / 2 - (v / ymax) * (wave.h / 2);
    g.strokeStyle = "#263238";
    g.lineWidth = 1;
    g.beginPath();
    // Each pixel column: the least and greatest sample in it.
    const perPixel = samples.length / (right - left);
    for (let px = 0; px < right - left; ++px) {
      const a = Math.floor(px * perPixel), b = Math.max(a + 1, Math.floor((px + 1) * perPixel));
      let lo = Infinity, hi = -Infinity;
      for (let i = a; i < b && i < samples.length; ++i) {
        lo = Math.min(lo, samples[i]);
        hi = Math.max(hi, samples[i]);
      }
      if (lo === Infinity) continue;
      g.moveTo(left + px + 0.5, wy(hi / 32768));
      g.lineTo(left + px + 0.5, wy(lo / 32768) + 0.01);
    }
    g.stroke();

    // The frame track.
    for (const [c, first, n] of r) {
      g.fillStyle = CATEGORIES[c][1];
      g.fillRect(x(first * frameS), track.y, x((first + n) * frameS) - x(first * frameS), track.h);
    }

    // The spectrogram: magma over the 80 dB below the loudest bin.
    const s = await spectrum(samples, rate, progress);
    if (s.columns > 0) {
      const w = right - left, h = Math.round(spectrogram.h);
      const data = g.createImageData(w, h);
      const halfHop = HOP / 2 / rate;
      const t0 = -halfHop, t1 = (s.windows - 1) * HOP / rate + halfHop;
      for (let py = 0; py < h; ++py) {
        const b = Math.min(s.bins - 1, Math.floor((1 - (py + 0.5) / h) * s.bins));
        for (let px = 0; px < w; ++px) {
          const t = (px + 0.5) / w * seconds;
          const c = Math.min(s.columns - 1, Math.max(0, Math.floor((t - t0) / (t1 - t0) * s.columns)));
          const v = (s.db[c * s.bins + b] - (s.top - 80)) / 80;
          const k = Math.min(255, Math.max(0, Math.floor(v * 256))) * 3;
          const o = (py * w + px) * 4;
          data.data[o] = magma[k];
          data.data[o + 1] = magma[k + 1];
          data.data[o + 2] = magma[k + 2];
          data.data[o + 3] = 255;
        }
      }
      g.putImageData(data, left, Math.round(spectrogram.y));
    }

    // Frames, ticks and labels.
    g.strokeStyle = "#263238";
    g.lineWidth = 1;
    for (const p of [wave, track, spectrogram]) g.strokeRect(left + 0.5, Math.round(p.y) + 0.5, right - left, Math.round(p.h));
    g.fillStyle = "#263238";
    g.font = "12px sans-serif";
    g.textAlign = "center";
    g.textBaseline = "top";
    const step = niceStep(seconds, 10);
    for (let t = 0; t <= seconds + 1e-9; t += step) {
      g.fillRect(Math.round(x(t)), spectrogram.y + spectrogram.h, 1, 4);
      g.fillText(String(Math.round(t * 1000) / 1000), x(t), spectrogram.y + spectrogram.h + 6);
    }
    g.fillText("time (s)", (left + right) / 2, H - 16);
    g.textAlign = "right";
    g.textBaseline = "middle";
    const ystep = niceStep(ymax, 2);
    for (let v = -Math.floor(ymax / ystep) * ystep; v <= ymax + 1e-12; v += ystep) {
      g.fillRect(left - 4, Math.round(wy(v)), 4, 1);
      g.fillText(String(Math.round(v * 1000) / 1000), left - 6, wy(v));
    }
    for (let f = 0; f <= rate / 2; f += 1000) {
      const y = spectrogram.y + spectrogram.h - spectrogram.h * f / (rate / 2);
      g.fillRect(left - 4, Math.round(y), 4, 1);
      g.fillText(String(f), left - 6, y);
    }
    g.fillText("frames", left - 6, track.y + track.h / 2);
    g.save();
    g.textAlign = "center";
    g.translate(18, wave.y + wave.h / 2);
    g.rotate(-Math.PI / 2);
    g.fillText("amplitude", 0, 0);
    g.restore();
    g.save();
    g.textAlign = "center";
    g.translate(14, spectrogram.y + spectrogram.h / 2);
    g.rotate(-Math.PI / 2);
    g.fillText("frequency (Hz)", 0, 0);
    g.restore();
    return { layout: { left, right, wave, track, spectrogram }, spectrum: s };
  }

  // "7.92 s, 264 frames, 209 5.3 kbit/s, 3 SID, ...", as lorvan-spectrogram's captions.
  function countsText(stream, lv) {
    const n = [0, 0, 0, 0, 0, 0];
    let erased = 0;
    for (let i = 0; i < stream.kinds.length; ++i) {
      n[stream.kinds[i]] += 1;
      if (stream.treatments[i] === 1) erased += 1;
    }
    const seconds = stream.kinds.length * lv.FRAME_SAMPLES / lv.SAMPLE_RATE;
    const parts = [`${seconds.toFixed(2)} s`, `${stream.kinds.length} frames`];
    for (const [count, name] of [[n[0], "6.3 kbit/s"], [n[1], "5.3 kbit/s"], [n[2], "SID"], [n[3], "untransmitted"],
                                 [n[5], "pause"], [n[4], "lost"], [erased, "erased"]]) {
      if (count) parts.push(`${count} ${name}`);
    }
    return parts.join(", ");
  }

  function legend() {
    const box = document.createElement("p");
    box.className = "legend";
    for (const [name, colour] of CATEGORIES) {
      const item = document.createElement("span");
      item.style.marginRight = "18px";
      item.style.fontSize = "12px";
      const swatch = document.createElement("span");
      swatch.style.cssText = `display:inline-block;width:14px;height:10px;margin-right:5px;background:${colour}`;
      item.append(swatch, name);
      box.append(item);
    }
    return box;
  }

  async function showStream(lv, stream, index, fileName, progress) {
    const section = document.createElement("section");
    section.className = "stream";
    const heading = document.createElement("h3");
    heading.textContent = `${stream.title}\n${countsText(stream, lv)}`;
    const canvas = document.createElement("canvas");
    // Where the panels lie and what the spectrogram shows, for the browser test.
    Object.assign(stream, await drawStream(canvas, stream.samples, lv.categories(stream.kinds, stream.treatments),
                                           lv.SAMPLE_RATE, lv.FRAME_SAMPLES, progress));
    const url = URL.createObjectURL(new Blob([lv.wav(stream.samples)], { type: "audio/wav" }));
    urls.push(url);
    const controls = document.createElement("div");
    controls.className = "controls";
    const audio = document.createElement("audio");
    audio.controls = true;
    audio.src = url;
    const save = document.createElement("a");
    save.href = url;
    save.download = fileName.replace(/\.[^.]*$/, "") + (index === null ? "" : `-${index + 1}`) + ".wav";
    save.textContent = `Save ${save.download}`;
    save.className = "save";
    controls.append(audio, save);
    section.append(heading, canvas, controls);
    $("streams").append(section);
  }

  async function decode(file) {
    if (page.state === "busy") return;
    setState("busy");
    clearOutput();
    page.name = file.name;
    say(`Decoding ${file.name}…`, "busy");
    try {
      const lv = await lorvan.load();
      const bytes = new Uint8Array(await file.arrayBuffer());
      const read = lv.decodeFile(bytes, {
        name: file.name,
        wordAligned: $("word-aligned").checked,
        payloadType: Math.min(127, Math.max(0, parseInt($("pt").value, 10) || 0)),
      });
      page.status = read.status;
      page.message = read.message;
      page.info = read.info;
      page.streams = read.streams;
      if (read.info) {
        $("info").textContent = read.info;
        $("report").hidden = false;
      }
      if (read.status === 1) {
        say(`${file.name}: ${read.message}`, "error");
        setState("error");
        return;
      }
      if (read.streams.length > MAX_STREAMS) {
        say(`${file.name}: ${read.streams.length} streams; the first ${MAX_STREAMS} are drawn`, "warning");
      } else {
        say(read.status === 3 ? `${file.name}: ${read.message}` : "", "warning");
      }
      const shown = read.streams.slice(0, MAX_STREAMS);
      const note = $("message").hidden ? null : [$("message").textContent, $("message").className];
      for (let i = 0; i < shown.length; ++i) {
        await showStream(lv, shown[i], read.streams.length > 1 ? i : null, file.name, (done) =>
          say(`${file.name}: drawing stream ${i + 1} of ${shown.length}, ${Math.floor(100 * done)} %`, "busy"));
      }
      say(...(note || ["", "warning"]));
      if (read.streams.length) $("streams").append(legend());
      setState("done");
    } catch (e) {
      page.message = String(e && e.message || e);
      say(`${file.name}: could not decode it: ${page.message}`, "error");
      setState("error");
    }
  }

  const input = $("file");
  input.addEventListener("change", () => {
    if (input.files.length) decode(input.files[0]);
    input.value = "";
  });
  const zone = document.body;
  zone.addEventListener("dragover", (e) => {
    e.preventDefault();
    $("input").classList.add("over");
  });
  zone.addEventListener("dragleave", () => $("input").classList.remove("over"));
  zone.addEventListener("drop", (e) => {
    e.preventDefault();
    $("input").classList.remove("over");
    if (e.dataTransfer.files.length) decode(e.dataTransfer.files[0]);
  });

  lorvan.load().then(() => setState("ready"), (e) => {
    say(`The decoder could not be loaded: ${e && e.message || e}`, "error");
    setState("error");
  });
})();
