// Reads a LAS file with @loaders.gl/las and compares it with the CSV that
// qkworld transform wrote of the same scan: count, bounds, every coordinate to
// the file's scale, colours, and (from the records the reader located) the GPS
// times, and the extra bytes (line, pixel, and the error, sigma_h, sigma_v and tpu where
// the CSV has them) as the file's extra bytes descriptors give their names, types and places.
// Usage: node check_las.mjs [--version=1.2] FILE.las FILE.csv [TIMES.csv]
//   --version: the LAS version expected, 1.4 (point format 7) unless given; 1.2 (point
//   format 3) is read with the package's default loader, which takes no 1.4 file.
//   TIMES.csv: optional "line,pixel,time" rows, the expected GPS time of each point.
import {readFileSync} from 'node:fs';
import {parse} from '@loaders.gl/core';
import {LASLoader, LAZRsLoader} from '@loaders.gl/las';

const versionArg = process.argv.slice(2).find((a) => a.startsWith('--version='));
const expectedVersion = versionArg ? versionArg.slice('--version='.length) : '1.4';
// Where each point format keeps GPS time, RGB and the extra bytes.
const layouts = {'1.4': {format: 7, time: 22, colour: 30, extra: 36}, '1.2': {format: 3, time: 20, colour: 28, extra: 34}};
const layout = layouts[expectedVersion];
const [lasPath, csvPath, timesPath] = process.argv.slice(2).filter((a) => !a.startsWith('--'));
if (!lasPath || !csvPath) {
  console.error('usage: node check_las.mjs FILE.las FILE.csv');
  process.exit(2);
}
const fail = (message) => {
  console.error(`check_las: ${message}`);
  process.exit(1);
};

// The reader loads its WebAssembly by a file: URL, which node's fetch does not serve.
const networkFetch = globalThis.fetch;
globalThis.fetch = async (url, ...rest) => {
  const u = url instanceof URL ? url : new URL(String(url), 'file:///');
  if (u.protocol !== 'file:') return networkFetch(url, ...rest);
  return new Response(readFileSync(u), {headers: {'Content-Type': 'application/wasm'}});
};

const bytes = readFileSync(lasPath);
const buffer = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
if (!layout) fail(`no LAS version ${expectedVersion}`);
const view = new DataView(buffer);
const version = `${view.getUint8(24)}.${view.getUint8(25)}`;
if (version !== expectedVersion) fail(`version ${version}, expected ${expectedVersion}`);
const loader = expectedVersion === '1.4' ? LAZRsLoader : LASLoader;
const mesh = await parse(buffer, loader, {las: {colorDepth: 16}, worker: false});
const header = mesh.loaderData;
const position = mesh.attributes.POSITION.value;
const colour = mesh.attributes.COLOR_0?.value;
const count = position.length / 3;

// The attributes LAS holds as float32 extra bytes after line and pixel.
const floatFields = ['error', 'sigma_h', 'sigma_v', 'tpu'];
const rows = readFileSync(csvPath, 'utf8').trim().split('\n');
const columns = rows.shift().split(',');
if (columns.slice(0, 8).join(',') !== 'line,pixel,x,y,z,red,green,blue' ||
    !columns.slice(8).every((c) => c === 'time' || floatFields.includes(c)))
  fail(`${csvPath}: not the CSV of qkworld transform`);

// The extra bytes as the file's own descriptors say, read from the LAS 1.4 layout (the
// header's size at 94 and its count of records at 100; each record a 54-byte header with
// its user at 2, its id at 18 and its length at 20; each descriptor 192 bytes with its
// type at 2, its options at 3, its name at 4): line and pixel as int32 (type 6), the
// error, sigma_h, sigma_v and tpu as float32 (type 9) in the order the CSV has them, and
// no scale or offset (options 0), so that each value is the number stored. They fill the
// record past its core.
const typeSizes = {1: 1, 2: 1, 3: 2, 4: 2, 5: 4, 6: 4, 7: 8, 8: 8, 9: 4, 10: 8};
const text = (at, width) => {
  const raw = new Uint8Array(buffer, at, width);
  const end = raw.indexOf(0);
  return new TextDecoder().decode(end < 0 ? raw : raw.subarray(0, end));
};
const descriptors = [];
for (let at = view.getUint16(94, true), r = 0; r < view.getUint32(100, true); ++r) {
  const length = view.getUint16(at + 20, true);
  if (text(at + 2, 16) === 'LASF_Spec' && view.getUint16(at + 18, true) === 4) {
    if (descriptors.length > 0) fail('two extra bytes records');
    if (length % 192 !== 0) fail(`extra bytes record of ${length} bytes, not whole descriptors`);
    for (let d = at + 54; d < at + 54 + length; d += 192)
      descriptors.push({type: view.getUint8(d + 2), options: view.getUint8(d + 3), name: text(d + 4, 32),
                        reserved: view.getUint16(d, true)});
  }
  at += 54 + length;
}
// Line and pixel first; then the floats, each at most once, those the CSV has in its order
// (a CSV written without some of them is compared on the others).
const fields = [];
let fieldAt = layout.extra;
descriptors.forEach((d, i) => {
  const [name, type] = i < 2 ? [['line', 'pixel'][i], 6] : [d.name, 9];
  if (d.name !== name || (i >= 2 && !floatFields.includes(name)) || d.type !== type || d.options !== 0 ||
      d.reserved !== 0 || fields.some((f) => f.name === name))
    fail(`extra bytes ${i}: "${d.name}" of type ${d.type}, options ${d.options}; expected "${name}" of type ${type}, options 0`);
  fields.push({name, type, at: fieldAt});
  fieldAt += typeSizes[d.type];
});
const inCsv = columns.filter((c) => floatFields.includes(c));
const inLas = fields.slice(2).map((f) => f.name).filter((n) => inCsv.includes(n));
if (inLas.join(',') !== inCsv.join(','))
  fail(`extra bytes ${fields.map((f) => f.name).join(',')}, the CSV has ${inCsv.join(',')}`);
if (fieldAt !== header.pointsStructSize)
  fail(`the extra bytes end at ${fieldAt} of a ${header.pointsStructSize}-byte record`);
const valueOf = (record, field) =>
    field.type === 6 ? view.getInt32(record + field.at, true) : view.getFloat32(record + field.at, true);
// A double as the float LAS holds for it: the nearest, and the next one up where that is
// below (so that an error or an uncertainty is never made smaller).
const floatNotBelow = (v) => {
  const near = Math.fround(v);
  if (!(near < v)) return near;
  const bits = new Uint32Array(new Float32Array([near]).buffer);
  bits[0] += near >= 0 ? 1 : -1;
  return new Float32Array(bits.buffer)[0];
};
if (header.pointsFormatId !== layout.format) fail(`point format ${header.pointsFormatId}, expected ${layout.format}`);
if (header.pointsCount !== rows.length || count !== rows.length)
  fail(`${count} points (header ${header.pointsCount}), the CSV has ${rows.length}`);
if (!colour) fail('no colours');

const min = [Infinity, Infinity, Infinity];
const max = [-Infinity, -Infinity, -Infinity];
const times = [];
for (let i = 0; i < count; ++i) {
  const f = rows[i].split(',').map(Number);
  const record = header.pointsOffset + i * header.pointsStructSize;
  const line = valueOf(record, fields[0]);
  const pixel = valueOf(record, fields[1]);
  if (line !== f[0] || pixel !== f[1]) fail(`point ${i}: line ${line} pixel ${pixel}, CSV ${f[0]} ${f[1]}`);
  for (const field of fields.slice(2)) {
    const column = columns.indexOf(field.name);
    if (column < 0) continue;
    const stored = valueOf(record, field);
    const expected = Number.isNaN(f[column]) ? NaN : floatNotBelow(f[column]);
    if (!Object.is(stored, expected) && !(Number.isNaN(stored) && Number.isNaN(expected)))
      fail(`point ${i}: ${field.name} ${stored}, CSV ${rows[i].split(',')[column]}`);
  }
  for (let a = 0; a < 3; ++a) {
    const v = f[2 + a];
    // Within half a unit of the scale; the reader's positions are 32-bit floats, so
    // they may also be off by their own rounding.
    if (Math.abs(position[3 * i + a] - v) > header.scale[a] / 2 + Math.abs(v) * 2 ** -23)
      fail(`point ${i} axis ${a}: ${position[3 * i + a]}, CSV ${v}, scale ${header.scale[a]}`);
    const exact = header.offset[a] + header.scale[a] * view.getInt32(record + 4 * a, true);
    if (Math.abs(exact - v) > header.scale[a] * (0.5 + 1e-6))
      fail(`point ${i} axis ${a}: ${exact} stored, CSV ${v}, scale ${header.scale[a]}`);
    min[a] = Math.min(min[a], exact);
    max[a] = Math.max(max[a], exact);
  }
  // The reader gives 8-bit colours from the file's 16-bit ones; the file holds c * 257.
  for (let c = 0; c < 3; ++c) {
    if (colour[4 * i + c] !== f[5 + c]) fail(`point ${i} colour ${c}: ${colour[4 * i + c]}, CSV ${f[5 + c]}`);
    const stored = view.getUint16(record + layout.colour + 2 * c, true);
    if (stored !== f[5 + c] * 257) fail(`point ${i} colour ${c}: ${stored} stored, CSV ${f[5 + c]}`);
  }
  times.push(view.getFloat64(record + layout.time, true));
}
// The header's bounds are those of the points as stored (0 without points).
for (let a = 0; a < 3; ++a) {
  const [low, high] = count > 0 ? [min[a], max[a]] : [0, 0];
  if (header.mins[a] !== low || header.maxs[a] !== high)
    fail(`bounds of axis ${a}: ${header.mins[a]} to ${header.maxs[a]}, stored ${low} to ${high}`);
  if (!(header.scale[a] <= 0.0001)) fail(`scale ${header.scale[a]} of axis ${a} is coarser than 0.1 mm`);
}
// The GPS times as the expected list gives them, to a microsecond.
if (timesPath) {
  const expected = readFileSync(timesPath, 'utf8').trim().split('\n');
  expected.shift();
  if (expected.length !== count) fail(`${expected.length} expected times for ${count} points`);
  for (let i = 0; i < count; ++i) {
    const t = Number(expected[i].split(',')[2]);
    if (!(Math.abs(times[i] - t) <= 1e-6)) fail(`point ${i}: GPS time ${times[i]}, expected ${t}`);
  }
}
console.log(`check_las: ${count} points agree with ${csvPath}`);
