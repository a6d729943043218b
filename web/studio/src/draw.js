// The arrangement and the waveform as 'synth plot' draws them, on a dark
// page: tracks by order slots with each slot's pattern number and its notes
// as bars, the mix's left and right channels as each pixel column's lowest
// to highest sample with a strip that marks the clamp, one x axis for both.
import { SAMPLE_RATE } from './player.js';

export const TRACKS = 16;

const colour = {
  background: '#16181b',
  lane: '#1d2024',
  silentCell: '#24272c',
  silentNumber: '#4d535b',
  grid: '#2a2e34',
  gridStrong: '#3b4048',
  frame: '#555b64',
  ink: '#e4e6e8',
  mutedInk: '#9aa0a8',
  faintInk: '#5d636b',
  left: '#4f93de',
  right: '#3fbf82',
  clip: '#e02424',
  cursor: '#ffffff',
  loop: 'rgba(255, 214, 102, 0.13)',
  loopEdge: '#ffd666',
};

// One hue per track, as the plot has them; no pure red, which marks the clamp.
export const trackColours = [
  '#1f77b4', '#ff7f0e', '#2ca02c', '#9467bd', '#8c564b', '#e377c2', '#17becf', '#bcbd22',
  '#5457a8', '#7d9a3d', '#b08a3e', '#a8524e', '#9c5a94', '#3d9ee0', '#e6550d', '#31a354'];

const hexAlpha = (hex, alpha) => hex + Math.round(alpha * 255).toString(16).padStart(2, '0');

// Notes from start to release, in ticks, for each track: what the engine
// meets row by row (a byte of 1 holds, above 1 as int8 starts, else releases).
export function notesOf(info) {
  const rows = info.rowsPerPattern;
  const ticks = info.slots * rows;
  return info.tracks.map((track) => {
    const notes = [];
    const startsNotes = new Array(info.slots).fill(false);
    let open = null;
    for (let tick = 0; tick < ticks; ++tick) {
      const slot = Math.floor(tick / rows);
      const byte = info.patterns[track.orders[slot]]?.[tick % rows] ?? 0;
      const signed = byte > 127 ? byte - 256 : byte;
      if (signed === 1) continue;
      if (open) open.end = tick;
      open = null;
      if (signed > 1) {
        open = { start: tick, end: ticks, byte };
        notes.push(open);
        startsNotes[slot] = true;
      }
    }
    return { notes, startsNotes };
  });
}

export function layoutOf(width, height) {
  const l = { width, height, plotLeft: 128, plotRight: width - 14 };
  l.plotWidth = Math.max(l.plotRight - l.plotLeft, 10);
  let y = 0;
  const take = (h) => {
    const band = { top: Math.round(y), height: Math.round(y + h) - Math.round(y) };
    y += h;
    return band;
  };
  l.arrangementHeading = take(22);
  l.slotAxis = take(18);
  const lanes = Math.max(height - y - 22 - 22, 120);
  l.arrangement = take(lanes * 0.64);
  l.waveHeading = take(22);
  l.wave = take(lanes * 0.36);
  l.timeAxis = take(22);
  return l;
}

// Where the label column's mute and solo switches are for a track's row.
export function switchesOf(l, track) {
  const rowHeight = l.arrangement.height / TRACKS;
  const top = l.arrangement.top + track * rowHeight;
  const size = Math.min(15, rowHeight - 3);
  const y = top + (rowHeight - size) / 2;
  return { mute: { x: l.plotLeft - 44, y, size }, solo: { x: l.plotLeft - 24, y, size } };
}

function text(ctx, x, y, s, { align = 'left', size = 11, bold = false, fill = colour.ink } = {}) {
  ctx.font = `${bold ? '600 ' : ''}${size}px system-ui, sans-serif`;
  ctx.fillStyle = fill;
  ctx.textAlign = align;
  ctx.textBaseline = 'middle';
  ctx.fillText(s, x, y);
}

function fit(ctx, s, width) {
  if (ctx.measureText(s).width <= width) return s;
  while (s.length > 0 && ctx.measureText(`${s}\u2026`).width > width) s = s.slice(0, -1);
  return s ? `${s}\u2026` : '';
}

function vline(ctx, x, top, bottom, stroke) {
  ctx.strokeStyle = stroke;
  ctx.lineWidth = 1;
  ctx.beginPath();
  ctx.moveTo(Math.round(x) + 0.5, top);
  ctx.lineTo(Math.round(x) + 0.5, bottom);
  ctx.stroke();
}

function hline(ctx, left, right, y, stroke) {
  ctx.strokeStyle = stroke;
  ctx.lineWidth = 1;
  ctx.beginPath();
  ctx.moveTo(left, Math.round(y) + 0.5);
  ctx.lineTo(right, Math.round(y) + 0.5);
  ctx.stroke();
}

function heading(ctx, l, band, title, note) {
  const y = band.top + band.height * 0.55;
  text(ctx, 10, y, title, { size: 12.5, bold: true });
  ctx.font = '600 12.5px system-ui, sans-serif';
  const x = 10 + ctx.measureText(title).width + 10;
  ctx.font = '11px system-ui, sans-serif';
  text(ctx, x, y, fit(ctx, note, l.width - x - 10), { fill: colour.mutedInk });
}

// The min and max of each pixel column of the frames rendered so far, and
// whether the clamp touched it. Columns once whole are kept.
export class WaveColumns {
  constructor(frames, columns) {
    this.frames = frames;
    this.columns = columns;
    this.min = [new Float32Array(columns), new Float32Array(columns)];
    this.max = [new Float32Array(columns), new Float32Array(columns)];
    this.clipped = [new Uint8Array(columns), new Uint8Array(columns)];
    this.whole = 0; // columns with all their frames
  }

  update(data, rendered) {
    const { frames, columns } = this;
    for (let c = this.whole; c < columns; ++c) {
      const begin = Math.min(Math.floor((frames * c) / columns), frames - 1);
      const end = Math.max(Math.floor((frames * (c + 1)) / columns), begin + 1);
      if (begin >= rendered) break;
      for (let ch = 0; ch < 2; ++ch) {
        let lo = data[2 * begin + ch];
        let hi = lo;
        let clipped = 0;
        for (let i = begin, stop = Math.min(end, rendered); i < stop; ++i) {
          const v = data[2 * i + ch];
          if (v < lo) lo = v;
          if (v > hi) hi = v;
          if (v === 1 || v === -1) clipped = 1;
        }
        this.min[ch][c] = lo;
        this.max[ch][c] = hi;
        this.clipped[ch][c] = clipped;
      }
      if (end <= rendered) this.whole = c + 1;
      else break;
    }
  }
}

// The static picture: everything but the cursor.
export function drawSong(ctx, l, song) {
  ctx.fillStyle = colour.background;
  ctx.fillRect(0, 0, l.width, l.height);
  if (!song) {
    text(ctx, l.width / 2, l.height / 2, 'no song yet', { align: 'center', fill: colour.mutedInk });
    return;
  }
  const { info, lanes, muted, soloed } = song;
  const slots = info.slots;
  const ticks = slots * info.rowsPerPattern;
  const xOfSlot = (s) => l.plotLeft + (s * l.plotWidth) / slots;
  const xOfTick = (t) => l.plotLeft + (t * l.plotWidth) / ticks;

  heading(ctx, l, l.arrangementHeading, 'Arrangement',
          'the pattern each track plays in each order slot, and its notes; drag to loop, click to move the cursor');

  // The slot axis, labelled as often as there is room.
  ctx.font = '10.5px system-ui, sans-serif';
  const slotWidth = l.plotWidth / slots;
  let step = 1;
  while (step < 64 && slotWidth * step < ctx.measureText(String(slots)).width + 14) step *= 2;
  const axisBottom = l.slotAxis.top + l.slotAxis.height;
  for (let s = 0; s <= slots; ++s) {
    const labelled = s % step === 0 && s < slots;
    vline(ctx, xOfSlot(s), axisBottom - (labelled ? 5 : 3), axisBottom, colour.frame);
    if (labelled) {
      text(ctx, xOfSlot(s + 0.5), axisBottom - 10, String(s), { align: 'center', size: 10.5,
                                                                 fill: colour.mutedInk });
    }
  }
  text(ctx, l.plotLeft - 8, axisBottom - 10, 'slot', { align: 'right', size: 10.5,
                                                      fill: colour.mutedInk });

  const band = l.arrangement;
  const rowHeight = band.height / TRACKS;
  const numberSize = Math.min(10, rowHeight * 0.42);
  ctx.fillStyle = colour.lane;
  ctx.fillRect(l.plotLeft, band.top, l.plotWidth, band.height);
  for (let t = 0; t < TRACKS; ++t) {
    const track = info.tracks[t];
    const lane = lanes[t];
    const top = band.top + t * rowHeight;
    const middle = top + rowHeight / 2;
    const hue = trackColours[t];
    const silent = !track.sounds;
    const off = (muted >> t) & 1;

    // The label: colour, number, name; the mute and solo switches.
    ctx.fillStyle = hexAlpha(hue, silent || off ? 0.35 : 1);
    ctx.fillRect(l.plotLeft - 6, top + rowHeight * 0.2, 3, rowHeight * 0.6);
    const labelSize = Math.min(11.5, rowHeight * 0.62);
    const ink = silent ? colour.faintInk : colour.ink;
    text(ctx, 22, middle, String(t), { align: 'right', size: labelSize, fill: ink });
    ctx.font = `${labelSize}px system-ui, sans-serif`;
    text(ctx, 28, middle, fit(ctx, track.name || `track ${t}`, l.plotLeft - 52 - 28),
         { size: labelSize, fill: ink, bold: !silent });
    const sw = switchesOf(l, t);
    for (const [key, box, on, lit] of [['M', sw.mute, off && !soloed, '#c0392b'],
                                       ['S', sw.solo, (soloed >> t) & 1, '#d4a017']]) {
      ctx.fillStyle = on ? lit : colour.silentCell;
      ctx.fillRect(box.x, box.y, box.size, box.size);
      text(ctx, box.x + box.size / 2, box.y + box.size / 2 + 0.5, key,
           { align: 'center', size: Math.min(10, box.size - 3), bold: true,
             fill: on ? '#101010' : colour.mutedInk });
    }

    if (silent) {
      text(ctx, l.plotLeft + 6, middle, 'never sounds', { size: Math.min(labelSize, 11),
                                                         fill: colour.faintInk });
      continue;
    }
    ctx.globalAlpha = off ? 0.35 : 1;
    for (let s = 0; s < slots; ++s) {
      const x = xOfSlot(s);
      const plays = lane.startsNotes[s];
      ctx.fillStyle = plays ? hexAlpha(hue, 0.22) : colour.silentCell;
      ctx.fillRect(x, top, slotWidth, rowHeight);
      if (numberSize < 6) continue;
      const number = String(track.orders[s]);
      ctx.font = `${numberSize}px system-ui, sans-serif`;
      if (ctx.measureText(number).width > slotWidth - 3) continue;
      text(ctx, x + 2, top + rowHeight * 0.28, number,
           { size: numberSize, fill: plays ? hexAlpha(hue, 0.95) : colour.silentNumber });
    }
    const barTop = top + rowHeight * 0.58;
    const barHeight = rowHeight * 0.26;
    ctx.fillStyle = hexAlpha(hue, 0.85);
    for (const note of lane.notes) {
      const x0 = xOfTick(note.start);
      ctx.fillRect(x0, barTop, Math.max(xOfTick(note.end) - x0, 1), barHeight);
    }
    ctx.fillStyle = '#f0f0f0';
    for (const note of lane.notes) {
      ctx.fillRect(xOfTick(note.start), top + rowHeight * 0.5, 1, rowHeight * 0.42);
    }
    ctx.globalAlpha = 1;
  }
  for (let s = 1; s < slots; ++s) {
    const stroke = s % 16 === 0 ? colour.frame : s % 4 === 0 ? colour.gridStrong : colour.grid;
    vline(ctx, xOfSlot(s), band.top, band.top + band.height, stroke);
  }
  for (let t = 1; t < TRACKS; ++t) {
    hline(ctx, l.plotLeft, l.plotRight, band.top + t * rowHeight, colour.gridStrong);
  }
  ctx.strokeStyle = colour.frame;
  ctx.strokeRect(l.plotLeft + 0.5, band.top + 0.5, l.plotWidth - 1, band.height - 1);

  drawWave(ctx, l, song, xOfSlot);
  drawTimeAxis(ctx, l, info.frames);
}

function drawWave(ctx, l, song, xOfSlot) {
  heading(ctx, l, l.waveHeading, 'Waveform',
          song.rendered < song.info.frames
            ? `rendering: ${Math.floor((100 * song.rendered) / song.info.frames)}%`
            : 'the mix, each pixel column from its lowest to its highest sample; red: clamped to \u00b11');
  const wave = song.wave;
  const gap = 6;
  const half = Math.floor((l.wave.height - gap) / 2);
  const strip = 4;
  const channels = [
    { name: 'L', stroke: colour.left, top: l.wave.top },
    { name: 'R', stroke: colour.right, top: l.wave.top + l.wave.height - half },
  ];
  channels.forEach((ch, index) => {
    const top = ch.top + strip;
    const height = half - strip;
    const middle = top + height / 2;
    const yOf = (v) => middle - Math.max(-1, Math.min(1, v)) * (height / 2 - 1);
    ctx.fillStyle = colour.lane;
    ctx.fillRect(l.plotLeft, ch.top, l.plotWidth, half);
    for (const level of [-0.5, 0.5]) hline(ctx, l.plotLeft, l.plotRight, yOf(level), colour.grid);
    for (let s = 8; s < song.info.slots; s += 8) vline(ctx, xOfSlot(s), top, top + height, colour.grid);
    hline(ctx, l.plotLeft, l.plotRight, middle, colour.gridStrong);
    if (wave) {
      const scale = l.plotWidth / wave.columns;
      ctx.fillStyle = colour.clip;
      for (let c = 0; c < wave.whole; ++c) {
        if (wave.clipped[index][c]) ctx.fillRect(l.plotLeft + c * scale, ch.top, scale, strip);
      }
      ctx.fillStyle = ch.stroke;
      const columns = Math.min(wave.columns, wave.whole + 1);
      for (let c = 0; c < columns; ++c) {
        const hi = wave.max[index][c];
        const lo = wave.min[index][c];
        if (hi === 0 && lo === 0) continue;
        const y0 = yOf(hi);
        ctx.fillRect(l.plotLeft + c * scale, y0, scale, Math.max(yOf(lo) - y0, 1));
      }
    }
    // What is not rendered yet, veiled.
    const renderedX = l.plotLeft + (song.rendered / song.info.frames) * l.plotWidth;
    if (renderedX < l.plotRight) {
      ctx.fillStyle = 'rgba(0, 0, 0, 0.35)';
      ctx.fillRect(renderedX, ch.top, l.plotRight - renderedX, half);
    }
    ctx.strokeStyle = colour.frame;
    ctx.strokeRect(l.plotLeft + 0.5, ch.top + 0.5, l.plotWidth - 1, half - 1);
    text(ctx, 14, middle, ch.name, { size: 12, bold: true, fill: ch.stroke });
    text(ctx, l.plotLeft - 6, middle, '0', { align: 'right', size: 9.5, fill: colour.mutedInk });
    if (height >= 40) {
      text(ctx, l.plotLeft - 6, top + 6, '+1', { align: 'right', size: 9.5, fill: colour.mutedInk });
      text(ctx, l.plotLeft - 6, top + height - 6, '\u22121', { align: 'right', size: 9.5,
                                                             fill: colour.mutedInk });
    }
  });
}

function drawTimeAxis(ctx, l, frames) {
  const seconds = frames / SAMPLE_RATE;
  const perSecond = l.plotWidth / seconds;
  let step = 1;
  for (const candidate of [1, 2, 5, 10, 20, 30, 60]) {
    step = candidate;
    if (perSecond * candidate >= 44) break;
  }
  const top = l.timeAxis.top;
  for (let s = 0; s <= seconds; ++s) {
    const x = l.plotLeft + ((s * SAMPLE_RATE) / frames) * l.plotWidth;
    const labelled = s % step === 0;
    if (!labelled && perSecond < 4) continue;
    vline(ctx, x, top, top + (labelled ? 6 : 3), colour.frame);
    if (labelled) text(ctx, x, top + 14, String(s), { align: 'center', size: 10.5, fill: colour.mutedInk });
  }
  text(ctx, l.plotLeft - 8, top + 14, 'seconds', { align: 'right', size: 10.5, fill: colour.mutedInk });
}

// The moving parts over the static picture: the loop, the playing slot, the
// cursor.
export function drawCursor(ctx, l, song, { position, loop, playing }) {
  if (!song) return;
  const { info } = song;
  const framesPerSlot = info.samplesPerTick * info.rowsPerPattern;
  const xOfSlot = (s) => l.plotLeft + (s * l.plotWidth) / info.slots;
  const top = l.slotAxis.top;
  const bottom = l.wave.top + l.wave.height;
  if (loop) {
    const x0 = xOfSlot(loop.from);
    const x1 = xOfSlot(loop.to);
    ctx.fillStyle = colour.loop;
    ctx.fillRect(x0, top, x1 - x0, bottom - top);
    vline(ctx, x0, top, bottom, colour.loopEdge);
    vline(ctx, x1, top, bottom, colour.loopEdge);
  }
  const slot = Math.min(Math.floor(position / framesPerSlot), info.slots - 1);
  if (playing) {
    ctx.strokeStyle = 'rgba(255, 255, 255, 0.55)';
    ctx.lineWidth = 1.5;
    ctx.strokeRect(xOfSlot(slot) + 0.75, l.arrangement.top + 0.75,
                   l.plotWidth / info.slots - 1.5, l.arrangement.height - 1.5);
  }
  const x = l.plotLeft + (position / info.frames) * l.plotWidth;
  vline(ctx, x, top, bottom, colour.cursor);
}

// The level meters: each channel's peak, and a clip mark that stays lit.
export function drawMeters(ctx, width, height, peaks, clipped) {
  ctx.fillStyle = colour.background;
  ctx.fillRect(0, 0, width, height);
  const floorDb = -60;
  const top = 16;
  const bottom = height - 4;
  const barWidth = (width - 26) / 2 - 2;
  for (let ch = 0; ch < 2; ++ch) {
    const x = 24 + ch * (barWidth + 4);
    ctx.fillStyle = clipped[ch] ? colour.clip : colour.silentCell;
    ctx.fillRect(x, 2, barWidth, 10);
    ctx.fillStyle = colour.lane;
    ctx.fillRect(x, top, barWidth, bottom - top);
    const db = peaks[ch] > 0 ? 20 * Math.log10(peaks[ch]) : floorDb;
    const level = Math.max(0, Math.min(1, (db - floorDb) / -floorDb));
    const gradient = ctx.createLinearGradient(0, bottom, 0, top);
    gradient.addColorStop(0, '#2ca02c');
    gradient.addColorStop(0.75, '#bcbd22');
    gradient.addColorStop(1, '#ff7f0e');
    ctx.fillStyle = gradient;
    const h = level * (bottom - top);
    ctx.fillRect(x, bottom - h, barWidth, h);
  }
  for (let db = 0; db >= floorDb; db -= 12) {
    const y = top + (db / floorDb) * (bottom - top);
    text(ctx, 20, y, db === 0 ? '0' : `\u2212${-db}`, { align: 'right', size: 9, fill: colour.mutedInk });
  }
}
