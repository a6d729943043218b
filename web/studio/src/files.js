// What leaves the page and comes back: WAV files of the rendered frames,
// downloads, and share links that carry the song text in the address.
import { SAMPLE_RATE } from './player.js';

// A 32-bit float WAV, stereo, of interleaved L R frames: the frames exactly.
export function wavOf(frames) {
  const dataBytes = frames.length * 4;
  const bytes = new ArrayBuffer(44 + dataBytes);
  const view = new DataView(bytes);
  const ascii = (at, s) => [...s].forEach((c, i) => view.setUint8(at + i, c.charCodeAt(0)));
  ascii(0, 'RIFF');
  view.setUint32(4, 36 + dataBytes, true);
  ascii(8, 'WAVE');
  ascii(12, 'fmt ');
  view.setUint32(16, 16, true);
  view.setUint16(20, 3, true); // IEEE float
  view.setUint16(22, 2, true);
  view.setUint32(24, SAMPLE_RATE, true);
  view.setUint32(28, SAMPLE_RATE * 8, true);
  view.setUint16(32, 8, true);
  view.setUint16(34, 32, true);
  ascii(36, 'data');
  view.setUint32(40, dataBytes, true);
  const out = new Float32Array(bytes, 44);
  out.set(frames);
  // The file is little-endian; so is every machine that runs this page, but
  // say so rather than assume it.
  if (new Uint8Array(new Float32Array([1]).buffer)[3] !== 0x3f) {
    for (let i = 0; i < frames.length; ++i) view.setFloat32(44 + 4 * i, frames[i], true);
  }
  return new Blob([bytes], { type: 'audio/wav' });
}

export function download(blob, name) {
  const url = URL.createObjectURL(blob);
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10000);
}

function base64url(bytes) {
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) {
    binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  }
  return btoa(binary).replaceAll('+', '-').replaceAll('/', '_').replace(/=+$/, '');
}

function fromBase64url(text) {
  const binary = atob(text.replaceAll('-', '+').replaceAll('_', '/'));
  return Uint8Array.from(binary, (c) => c.charCodeAt(0));
}

async function through(stream, bytes) {
  const out = new Blob([bytes]).stream().pipeThrough(stream);
  return new Uint8Array(await new Response(out).arrayBuffer());
}

// '#song=' and the text deflated, or '#text=' and the text as it is where
// the browser cannot compress.
export async function shareFragment(text) {
  const bytes = new TextEncoder().encode(text);
  if (typeof CompressionStream === 'function') {
    return `#song=${base64url(await through(new CompressionStream('deflate-raw'), bytes))}`;
  }
  return `#text=${base64url(bytes)}`;
}

// The song text a fragment carries, null when it carries none; throws with
// a message when it is damaged.
export async function textOfFragment(hash) {
  const match = /^#(song|text)=([A-Za-z0-9_-]*)$/.exec(hash);
  if (!match) return null;
  let bytes;
  try {
    bytes = fromBase64url(match[2]);
    if (match[1] === 'song') bytes = await through(new DecompressionStream('deflate-raw'), bytes);
  } catch {
    throw new Error(`the link's #${match[1]}= is damaged: it holds no song text`);
  }
  return new TextDecoder('utf-8', { fatal: false }).decode(bytes);
}
