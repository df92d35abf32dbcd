'use strict';
// What the client's tests share: where the programs are, scenarios for the scripted build, and
// a check of every line against the protocol.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const root = path.resolve(__dirname, '../../..');
const buildDir = process.env.QUILLMOR_BUILD_DIR ?? path.join(root, 'build');
const binary = path.join(buildDir, 'quillmor-speech');
// The program with the scripted test engine in place of the recognizer (tests/support).
const scripted = path.join(buildDir, 'tests/quillmor-speech-scripted');
const sample = path.join(root, 'samples/sense-and-sensibility.ogg');

// The keys each line type has, exactly; final lines may add confidence.
const KEYS = {
  partial: ['end', 'start', 'text', 'type'],
  final: ['end', 'start', 'text', 'type'],
  status: ['message', 'type'],
  done: ['type'],
  error: ['code', 'message', 'type'],
};

function checkLine(event) {
  const keys = Object.keys(event);
  assert.deepEqual(keys, [...keys].sort(), `keys in byte order: ${JSON.stringify(event)}`);
  assert.ok(Object.hasOwn(KEYS, event.type), `a line the program writes: ${JSON.stringify(event)}`);
  const expected = [...KEYS[event.type]];
  if (event.type === 'final' && 'confidence' in event) {
    expected.push('confidence');
    assert.ok(event.confidence >= 0 && event.confidence <= 1, JSON.stringify(event));
  }
  assert.deepEqual([...keys].sort(), expected.sort(), JSON.stringify(event));
  if (event.type === 'partial' || event.type === 'final') {
    assert.equal(typeof event.text, 'string');
    assert.ok(event.start <= event.end, JSON.stringify(event));
  }
}

// Collects a session's events (as its onEvent) and lets a test wait for one of a type. Each
// line is checked against the protocol unless check is false.
function eventLog({ check = true } = {}) {
  const events = [];
  const waiting = [];
  const onEvent = (event) => {
    if (check) checkLine(event);
    events.push(event);
    for (const w of waiting.filter((w) => w.type === event.type)) {
      waiting.splice(waiting.indexOf(w), 1);
      w.resolve(event);
    }
  };
  const next = (type) => {
    const seen = events.find((e) => e.type === type);
    return seen ? Promise.resolve(seen) : new Promise((resolve) => waiting.push({ type, resolve }));
  };
  return { events, onEvent, next };
}

// A scenario file for the scripted build, removed after the test t, and its record.
function scenario(t, content) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quillmor-node-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const record = path.join(dir, 'record.json');
  fs.writeFileSync(path.join(dir, 'scenario.json'), JSON.stringify({ record, ...content }));
  return {
    env: { QUILLMOR_SCENARIO: path.join(dir, 'scenario.json') },
    record: () => JSON.parse(fs.readFileSync(record, 'utf8')),
  };
}

// Iterates a session in the background, as a host's loop would. next(type) waits for an event
// the loop has seen; finished resolves with the events the loop saw and what it threw (null
// when it ended quietly).
function iterate(session, options) {
  const log = eventLog(options);
  const finished = (async () => {
    try {
      for await (const event of session) log.onEvent(event);
    } catch (error) {
      return { events: log.events, thrown: error };
    }
    return { events: log.events, thrown: null };
  })();
  return { events: log.events, next: log.next, finished };
}

// A stand-in for the program: an executable shell script (it is run as `<script> serve`).
function fakeProgram(t, body) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quillmor-node-fake-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const file = path.join(dir, 'fake-quillmor-speech');
  fs.writeFileSync(file, `#!/bin/sh\n${body}\n`, { mode: 0o755 });
  return file;
}

// Resolves with 'timeout' after ms, for racing a promise that must settle in time.
const after = (ms) => new Promise((resolve) => setTimeout(() => resolve('timeout'), ms).unref());
const outcome = (promise) => promise.then(() => 'resolved', (error) => error);

module.exports = {
  root, binary, scripted, sample, checkLine, eventLog, scenario, iterate, fakeProgram, after, outcome,
};
