'use strict';
// The program's stdout as events: splits the bytes at each 0x0A and parses each line. Whatever
// the bytes, every line becomes exactly one event of the shapes index.d.ts names, and nothing
// throws: a line that is not one of the program's events (not JSON, not an object, a type it
// does not write, a key of the wrong type, cut short by the end of the output) is handed over
// as {type: "invalid", line}. Memory stays within one line of at most MAX_LINE_BYTES.

// Far beyond any line the program writes (a partial repeats at most about 24 s of words), and
// far below what a JavaScript string can hold; the rest of a longer line is dropped.
const MAX_LINE_BYTES = 16 * 1024 * 1024;

// The keys each event type must have, with their JSON types. Other keys pass through.
const SHAPES = {
  partial: { text: 'string', start: 'number', end: 'number' },
  final: { text: 'string', start: 'number', end: 'number' },
  status: { message: 'string' },
  done: {},
  error: { code: 'string', message: 'string' },
};

function isEvent(value) {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return false;
  if (!Object.prototype.hasOwnProperty.call(SHAPES, value.type)) return false;
  const shape = SHAPES[value.type];
  for (const key of Object.keys(shape)) {
    if (typeof value[key] !== shape[key]) return false;
  }
  return value.type !== 'final' || value.confidence === undefined ||
    typeof value.confidence === 'number';
}

// One line's text (without its 0x0A) as an event.
function parseLine(text) {
  let value;
  try {
    value = JSON.parse(text);
  } catch {
    return { type: 'invalid', line: text };
  }
  return isEvent(value) ? value : { type: 'invalid', line: text };
}

// Returns {push(chunk), end()}: push hands onLine one event per complete line in the chunk;
// end hands over what is left after the last 0x0A, if anything, as an invalid line.
function lineParser(onLine, maxLineBytes = MAX_LINE_BYTES) {
  let pending = [];
  let pendingBytes = 0;
  let overlong = false;
  const keep = (bytes) => {
    const room = maxLineBytes - pendingBytes;
    if (bytes.length > room) overlong = true;
    const kept = bytes.length > room ? bytes.subarray(0, room) : bytes;
    if (kept.length > 0) {
      pending.push(kept);
      pendingBytes += kept.length;
    }
  };
  const take = () => {
    const line = { text: Buffer.concat(pending, pendingBytes).toString('utf8'), whole: !overlong };
    pending = [];
    pendingBytes = 0;
    overlong = false;
    return line;
  };
  return {
    push(chunk) {
      let from = 0;
      for (let i = chunk.indexOf(0x0a); i !== -1; i = chunk.indexOf(0x0a, from)) {
        keep(chunk.subarray(from, i));
        from = i + 1;
        const { text, whole } = take();
        onLine(whole ? parseLine(text) : { type: 'invalid', line: text });
      }
      if (from < chunk.length) keep(chunk.subarray(from));
    },
    end() {
      if (pendingBytes === 0 && !overlong) return;
      onLine({ type: 'invalid', line: take().text });
    },
  };
}

module.exports = { lineParser, parseLine, MAX_LINE_BYTES };
