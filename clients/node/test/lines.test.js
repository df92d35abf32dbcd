'use strict';
// The line parser under random input: streams of the program's own lines mixed with lines it
// never writes (cut JSON, other JSON values, keys of the wrong type, random and invalid UTF-8
// bytes, deep nesting, over-long lines), split into random chunks. Seeded and bounded:
// QUILLMOR_FUZZ_SEED and QUILLMOR_FUZZ_RUNS choose another run.
const assert = require('node:assert/strict');
const { test } = require('node:test');

const { lineParser, MAX_LINE_BYTES } = require('../lines');

const SEED = Number(process.env.QUILLMOR_FUZZ_SEED ?? 1213);
const RUNS = Number(process.env.QUILLMOR_FUZZ_RUNS ?? 600);

// mulberry32: a small seeded generator, so that a failing run can be replayed.
function generator(seed) {
  let state = seed >>> 0;
  const next = () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let z = state;
    z = Math.imul(z ^ (z >>> 15), z | 1);
    z ^= z + Math.imul(z ^ (z >>> 7), z | 61);
    return ((z ^ (z >>> 14)) >>> 0) / 4294967296;
  };
  const int = (n) => Math.floor(next() * n);
  const pick = (list) => list[int(list.length)];
  return { next, int, pick };
}

// Replaces what is not UTF-8 with U+FFFD, and keeps a byte-order mark as a character.
const decoder = new TextDecoder('utf-8', { ignoreBOM: true });
const utf8 = (text) => Buffer.from(text, 'utf8');

// The shapes of index.d.ts, as a check of what the parser hands over.
function wellTyped(event) {
  const is = (value, type) => typeof value === type;
  switch (event?.type) {
    case 'partial':
      return is(event.text, 'string') && is(event.start, 'number') && is(event.end, 'number');
    case 'final':
      return is(event.text, 'string') && is(event.start, 'number') && is(event.end, 'number') &&
        (event.confidence === undefined || is(event.confidence, 'number'));
    case 'status':
      return is(event.message, 'string');
    case 'done':
      return true;
    case 'error':
      return is(event.code, 'string') && is(event.message, 'string');
    case 'invalid':
      return is(event.line, 'string') && Object.keys(event).length === 2;
    default:
      return false;
  }
}

function text(g) {
  const pieces = ['go', ' ', 'forward', '正在下载 zh-CN 语音模型…', '"', '\\', '/', '\t', '\u0000',
    '\u001f', '\u2028', '😀', 'mr john', 'é', '\r'];
  let out = '';
  for (let n = g.int(8); n > 0; n--) out += g.pick(pieces);
  return out;
}

const number = (g) => g.pick([0, 1, 0.25, 28.46, 1e-7, 123456.789, g.next() * 100, 1e21]);

// One of the program's own events, as an object.
function programEvent(g) {
  switch (g.int(5)) {
    case 0:
      return { end: number(g), start: number(g), text: text(g), type: 'partial' };
    case 1: {
      const final = { end: number(g), start: number(g), text: text(g), type: 'final' };
      if (g.int(2)) final.confidence = g.next();
      return final;
    }
    case 2:
      return { message: text(g), type: 'status' };
    case 3:
      return { type: 'done' };
    default:
      return { code: g.pick(['recognition_failed', 'bad_start', 'x']), message: text(g), type: 'error' };
  }
}

// The program writes keys in byte order and a slash as \/.
const serialise = (event) => JSON.stringify(event, Object.keys(event).sort()).replaceAll('/', '\\/');

const INVALID_UTF8 = [[0xff], [0xc3], [0xed, 0xa0, 0x80], [0xc0, 0xaf], [0xf4, 0x90, 0x80, 0x80],
  [0xe2, 0x82]];

// One line without its 0x0A: {bytes, expected}, expected being the event it must give, or
// 'any' for random bytes that might (very rarely) spell an event.
function randomLine(g, maxLineBytes) {
  const invalid = (bytes) => ({ bytes, expected: { type: 'invalid', line: decoder.decode(bytes) } });
  const kind = g.int(13);
  if (kind <= 2) {
    const event = programEvent(g);
    return { bytes: utf8(serialise(event)), expected: event };
  }
  if (kind === 3) { // a key the program does not write passes through
    const event = { ...programEvent(g), later: g.pick([1, 'x', null, [], {}]) };
    return { bytes: utf8(JSON.stringify(event)), expected: event };
  }
  if (kind === 4) { // cut short: a strict prefix of an object never parses
    const bytes = utf8(serialise(programEvent(g)));
    return invalid(bytes.subarray(0, g.int(bytes.length)));
  }
  if (kind === 5) {
    return invalid(utf8(g.pick(['null', '5', '"done"', '[]', 'true', '[{"type":"done"}]', ' ', '',
      '\ufeff{"type":"done"}', '{"type":"done"}{"type":"done"}', '{"type":"done",}',
      '[[[[[[[[[[' + '['.repeat(200000)]))); // deep nesting must not throw out of the parser
  }
  if (kind === 6) { // a type the program does not write, or one inherited by every object
    const type = g.pick(['probe', 'invalid', 'constructor', '__proto__', 'toString', 'hasOwnProperty',
      'Done', '', 5, null, undefined]);
    return invalid(utf8(JSON.stringify({ line: 'x', type, text: 'a', start: 0, end: 1 })));
  }
  if (kind === 7) { // a required key missing or of the wrong type
    const event = programEvent(g);
    const keys = Object.keys(event).filter((key) => key !== 'type');
    if (keys.length === 0) return invalid(utf8('{"type":"done","type":"partial"}'));
    const key = g.pick(keys);
    const broken = { ...event, [key]: g.pick([undefined, null, '1', 1, true, [], {}]) };
    // Of the same type, or an optional key left out: wrong all the same.
    if (typeof broken[key] === typeof event[key] || broken[key] === undefined && key === 'confidence') {
      broken[key] = null;
    }
    return invalid(utf8(JSON.stringify(broken)));
  }
  if (kind === 8) { // bytes that are not UTF-8 inside a line's text read as U+FFFD
    const event = { end: 1, start: 0, text: 'ab', type: 'partial' };
    const [head, tail] = serialise(event).split('ab');
    const bytes = Buffer.concat([utf8(head + 'a'), Buffer.from(g.pick(INVALID_UTF8)), utf8('b' + tail)]);
    return { bytes, expected: JSON.parse(decoder.decode(bytes)) };
  }
  if (kind === 9) { // a carriage return before the line break is white space to JSON
    const event = programEvent(g);
    return { bytes: utf8(serialise(event) + '\r'), expected: event };
  }
  if (kind === 10) { // longer than the parser keeps
    const bytes = Buffer.alloc(maxLineBytes + 1 + g.int(3 * maxLineBytes), '{"type":"done"}');
    return { bytes, expected: { type: 'invalid', line: decoder.decode(bytes.subarray(0, maxLineBytes)) } };
  }
  if (kind === 11) { // exactly as long as the parser keeps: parsed
    const padding = maxLineBytes - utf8('{"message":"","type":"status"}').length;
    const event = { message: 'm'.repeat(padding), type: 'status' };
    return { bytes: utf8(serialise(event)), expected: event };
  }
  const bytes = Buffer.from(Array.from({ length: g.int(64) }, () => {
    const byte = g.int(256);
    return byte === 0x0a ? 0x0b : byte;
  }));
  return { bytes, expected: 'any' };
}

// Feeds the bytes in random chunks; returns the events handed over.
function parse(g, bytes, maxLineBytes) {
  const events = [];
  const parser = lineParser((event) => events.push(event), maxLineBytes);
  const tiny = g.int(4) === 0 && bytes.length < 50000; // byte by byte only where it is quick
  for (let at = 0; at < bytes.length;) {
    const size = tiny ? 1 + g.int(3) : 1 + g.int(g.pick([16, 256, 65536]));
    parser.push(bytes.subarray(at, at + size));
    at += size;
  }
  parser.end();
  return events;
}

test('every line gives exactly one well-typed event, whatever the bytes and their chunks', { timeout: 120000 }, () => {
  for (let run = 0; run < RUNS; run++) {
    const seed = SEED + run;
    const g = generator(seed);
    const maxLineBytes = g.pick([100, 1000, 65536]);
    const lines = Array.from({ length: 1 + g.int(30) }, () => randomLine(g, maxLineBytes));
    const cut = g.int(4) === 0 && lines.at(-1).bytes.length > 0; // the last line loses its 0x0A
    const bytes = Buffer.concat(lines.flatMap((line, i) =>
      (cut && i === lines.length - 1 ? [line.bytes] : [line.bytes, Buffer.from([0x0a])])));
    const where = `seed ${seed} (QUILLMOR_FUZZ_SEED=${seed} QUILLMOR_FUZZ_RUNS=1 replays it)`;
    let events;
    try {
      events = parse(g, bytes, maxLineBytes);
    } catch (error) {
      assert.fail(`the parser threw ${error.stack}: ${where}`);
    }
    assert.equal(events.length, lines.length, where);
    lines.forEach((line, i) => {
      const event = events[i];
      assert.ok(wellTyped(event), `${JSON.stringify(event)}: ${where}`);
      if ((cut && i === lines.length - 1) || line.bytes.length > maxLineBytes) {
        const kept = line.bytes.subarray(0, maxLineBytes);
        assert.deepEqual(event, { type: 'invalid', line: decoder.decode(kept) }, where);
      } else if (line.expected !== 'any') {
        assert.deepEqual(event, line.expected, `line ${i}: ${where}`);
      } else if (event.type === 'invalid') {
        assert.equal(event.line, decoder.decode(line.bytes.subarray(0, maxLineBytes)), where);
      }
    });
  }
});

test('lines at the real limit: one just within is parsed, a longer one is cut and invalid', () => {
  const within = { message: 'x'.repeat(MAX_LINE_BYTES - 30), type: 'status' };
  const withinBytes = utf8(serialise(within));
  assert.equal(withinBytes.length, MAX_LINE_BYTES);
  const events = [];
  const parser = lineParser((event) => events.push(event));
  parser.push(Buffer.concat([withinBytes, Buffer.from('\n')]));
  // 40 MiB without a line break, in 1 MiB chunks: memory stays within one kept line.
  const chunk = Buffer.alloc(1 << 20, 'y');
  for (let i = 0; i < 40; i++) parser.push(chunk);
  parser.push(Buffer.from('\n{"type":"done"}\n'));
  parser.end();
  assert.equal(events.length, 3);
  assert.deepEqual(events[0], within);
  assert.equal(events[1].type, 'invalid');
  assert.equal(events[1].line.length, MAX_LINE_BYTES);
  assert.deepEqual(events[2], { type: 'done' });
});
