'use strict';
// The client against the real program (build/quillmor-speech) and its scripted build.
const assert = require('node:assert/strict');
const { once } = require('node:events');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { test } = require('node:test');

const { Session, transcribe, decode, probe, QuillmorError, AbortError } = require('..');
const {
  root, binary, scripted, sample, eventLog, scenario, iterate, fakeProgram, after, outcome,
} = require('./support');

const SECOND = 32000; // bytes of one second of 16 kHz 16-bit mono
// What a test may wait for before it is taken as hung: never a measure of speed.
const HANG_MS = 60000;

let samplePcm;
async function samplePcmOnce() {
  samplePcm ??= await decode(sample, { binary });
  return samplePcm;
}

let sampleRun;
function transcribeSampleOnce() {
  sampleRun ??= samplePcmOnce().then((pcm) => {
    const log = eventLog();
    return transcribe(pcm, { binary, locale: 'en-US', onEvent: log.onEvent })
      .then(({ finals }) => ({ finals, events: log.events }));
  });
  return sampleRun;
}

test('decode gives the sample as 16 kHz PCM; a session transcribes it', async () => {
  const pcm = await samplePcmOnce();
  assert.equal(pcm.length % 2, 0);
  assert.ok(pcm.length > 28 * SECOND && pcm.length < 29.5 * SECOND, `${pcm.length} bytes`);

  const { finals, events } = await transcribeSampleOnce();
  assert.deepEqual(events.at(-1), { type: 'done' });
  assert.ok(events.some((e) => e.type === 'partial'));
  assert.deepEqual(finals, events.filter((e) => e.type === 'final'));
  assert.ok(finals.length >= 4, JSON.stringify(finals));
  for (let i = 1; i < finals.length; i++) assert.ok(finals[i - 1].end <= finals[i].start);
  // start and end are seconds of audio from the first sample: the last words end near the end.
  assert.ok(finals.at(-1).end > 27 && finals.at(-1).end <= pcm.length / SECOND);
  assert.match(finals.map((f) => f.text).join(' '), /might even have been made/);
});

test('a session streamed from a readable stream and iterated gives the same finals', async () => {
  const pcm = await samplePcmOnce();
  const stream = require('node:stream').Readable.from(
    Array.from({ length: Math.ceil(pcm.length / 7777) }, (_, i) => pcm.subarray(i * 7777, (i + 1) * 7777)));
  const session = new Session({ binary });
  const piping = session.pipeFrom(stream);
  const events = [];
  for await (const event of session) events.push(event);
  const { finals } = await piping;
  assert.deepEqual(events.at(-1), { type: 'done' });
  assert.deepEqual(finals, (await transcribeSampleOnce()).finals);
});

test('PCM reaches the program sample for sample, across odd chunk sizes and Int16Array', async (t) => {
  const s = scenario(t, { statuses: { 'en-US': 'installed' } });
  const samples = Int16Array.from({ length: 5001 }, (_, i) => ((i * 7919) % 65536) - 32768);
  const bytes = Buffer.from(samples.buffer);
  const session = new Session({ binary: scripted, env: s.env, frameBytes: 640 });
  await session.write(samples.subarray(0, 1000));
  for (let at = 2000, step = 1; at < bytes.length; at += step, step = (step * 3) % 997 + 1) {
    await session.write(bytes.subarray(at, Math.min(at + step, bytes.length)));
  }
  await session.end();
  assert.deepEqual((await session.exited), { exitCode: 0, signal: null });
  const record = s.record();
  assert.equal(record.frames, samples.length);
  assert.deepEqual(record.samples, Array.from(samples));
  assert.ok(record.buffers >= Math.ceil(bytes.length / 640), `${record.buffers} frames`);
});

test('a host that writes faster than the session reads waits for it, then all audio arrives', async (t) => {
  // stdin is not read while the model downloads.
  const s = scenario(t, {
    statuses: { 'en-US': 'downloadable' },
    operations: { downloadAndInstall: { do: 'succeed', waitMs: 3000 } },
  });
  const log = eventLog();
  const session = new Session({ binary: scripted, env: s.env, onEvent: log.onEvent });
  const audio = Buffer.alloc(60 * SECOND, 1);
  let writing = 'pending';
  const written = outcome(session.write(audio)).then((how) => { writing = how; return how; });
  // The status line comes before the download, and far more audio than a pipe holds waits.
  await log.next('status');
  assert.equal(writing, 'pending');
  assert.equal(await written, 'resolved');
  await session.end();
  assert.equal(s.record().frames, audio.length / 2);
});

test('a child that fails while the host waits on a full stdin settles at once', async (t) => {
  const s = scenario(t, {
    statuses: { 'en-US': 'downloadable' },
    operations: { downloadAndInstall: { do: 'throw', description: 'mirror gone', waitMs: 1000 } },
  });
  const session = new Session({ binary: scripted, env: s.env });
  const writing = session.write(Buffer.alloc(30 * SECOND));
  const failure = await Promise.race([outcome(writing), after(HANG_MS)]);
  assert.ok(failure instanceof QuillmorError, String(failure));
  assert.equal(failure.code, 'recognition_failed');
  assert.equal(failure.message, 'mirror gone');
  await assert.rejects(session.result, { code: 'recognition_failed', message: 'mirror gone' });
  assert.deepEqual(await session.exited, { exitCode: 1, signal: null });
});

test('a child killed mid-session fails the session, its pending write and its loop', async (t) => {
  const pcm = await samplePcmOnce();
  for (const [name, options, audio, cue] of [
    // The program reads audio as fast as it comes: the write may be over before the kill.
    ['while reading audio', { binary }, pcm, 'partial'],
    // stdin is not read while the model downloads: the write waits for drain at the kill.
    ['while stdin is full', { binary: scripted, ...downloadingScenario(t) }, Buffer.alloc(60 * SECOND, 3),
      'status'],
  ]) {
    const session = new Session(options);
    const loop = iterate(session);
    let writing = 'pending';
    const written = outcome(session.write(audio)).then((how) => { writing = how; return how; });
    await loop.next(cue);
    if (cue === 'status') assert.equal(writing, 'pending', name);
    process.kill(session.pid, 'SIGKILL');
    const failure = await outcome(session.result);
    assert.ok(failure instanceof QuillmorError, `${name}: ${failure}`);
    assert.equal(failure.code, 'exited', name);
    assert.equal(failure.signal, 'SIGKILL', name);
    if (cue === 'status') assert.equal(await written, failure, name);
    else assert.ok([failure, 'resolved'].includes(await written), name);
    // The loop yields what came before the kill, then throws instead of ending quietly.
    const { events, thrown } = await loop.finished;
    assert.equal(thrown, failure, name);
    assert.ok(events.some((event) => event.type === cue), name);
    assert.equal(await outcome(session.write(Buffer.alloc(2))), failure, name);
  }
});

function downloadingScenario(t) {
  const s = scenario(t, {
    statuses: { 'en-US': 'downloadable' },
    operations: { downloadAndInstall: { do: 'succeed', waitMs: 60000 } },
  });
  return { env: s.env };
}

// A session of the scripted build that writes a partial once audio flows, and a final at the end.
function flowingScenario(t) {
  const s = scenario(t, {
    statuses: { 'en-US': 'installed' },
    results: [
      { runs: [{ text: 'so far' }], start: 0, duration: 1, isFinal: false, afterBuffers: 1 },
      { runs: [{ text: 'so far' }], start: 0, duration: 1, isFinal: true },
    ],
  });
  return { binary: scripted, env: s.env };
}

test('write rejects once the session takes no more audio, however it stopped', async (t) => {
  const installed = scenario(t, { statuses: { 'en-US': 'installed' } });
  const unsupported = scenario(t, { statuses: { 'en-US': 'unsupported' } });
  const audioFlows = async (session, log) => {
    await session.write(Buffer.alloc(SECOND));
    await log.next('partial');
  };
  const ended = { code: 'ended', message: 'write after the session has ended' };
  const rows = [
    // [name, options, how the session stops, what a write then rejects with]
    ['after end(), before done', { binary: scripted, env: installed.env }, async (s) => { s.end(); },
      ended],
    ['after done', { binary: scripted, env: installed.env }, (s) => s.end(), ended],
    ['after cancel() once audio flows, before done', flowingScenario(t),
      async (s, log) => { await audioFlows(s, log); s.cancel(); }, ended],
    ['after cancel() once audio flows, once done', flowingScenario(t),
      async (s, log) => { await audioFlows(s, log); s.cancel(); await s.result; }, ended],
    // The host's feeder learns that the session is over when the program ends it.
    ['after a done the host did not ask for (SIGTERM from elsewhere)', flowingScenario(t),
      async (s, log) => { await audioFlows(s, log); process.kill(s.pid, 'SIGTERM'); await s.result; },
      ended],
    ['after a discard', flowingScenario(t),
      async (s, log) => { await audioFlows(s, log); s.cancel({ discard: true }); },
      { name: 'AbortError', code: 'ABORT_ERR' }],
    ['after an error line', { binary: scripted, env: unsupported.env },
      (s) => outcome(s.result), { code: 'locale_unsupported' }],
    ['after the child was killed', { binary: scripted, env: installed.env },
      async (s) => { await s.write(Buffer.alloc(2)); process.kill(s.pid, 'SIGKILL'); await s.exited; },
      { code: 'exited', signal: 'SIGKILL' }],
    ['when the program cannot start', { binary: '/nonexistent/q' }, async () => {},
      { code: 'spawn_failed' }],
  ];
  for (const [name, options, stop, expected] of rows) {
    const log = eventLog();
    const session = new Session({ ...options, onEvent: log.onEvent });
    await stop(session, log);
    const refused = await outcome(session.write(Buffer.alloc(SECOND)));
    assert.ok(refused instanceof Error, `${name}: ${refused}`);
    for (const [key, value] of Object.entries(expected)) assert.equal(refused[key], value, `${name}: ${key}`);
    // Whatever the session settled with, a failure is what its writes reject with.
    const result = await outcome(session.result);
    if (result !== 'resolved') assert.equal(refused, result, name);
    await session.exited;
  }
});

test('a loop over the session yields every line, then throws the failure the result rejects with', async (t) => {
  const unsupported = scenario(t, { statuses: { 'en-US': 'unsupported' } });
  const failing = scenario(t, {
    statuses: { 'en-US': 'installed' },
    results: [{ runs: [{ text: 'so far' }], start: 0, duration: 1, isFinal: false, afterBuffers: 1 }],
    failResults: { afterResults: 1, description: 'the recognizer gave up' },
  });
  // What the program never writes, each line as the client hands it over.
  const garbage = String.raw`printf 'null\n{"type":"partial","text":5,"start":0,"end":1}\nnot json\n\377\n'`;
  const garbageEvents = [
    { type: 'invalid', line: 'null' },
    { type: 'invalid', line: '{"type":"partial","text":5,"start":0,"end":1}' },
    { type: 'invalid', line: 'not json' },
    { type: 'invalid', line: '\ufffd' },
  ];
  const rows = [
    // [name, options, lines the loop yields, what it throws]
    ['an error line (status 1)', { binary: scripted, env: unsupported.env },
      [{ code: 'locale_unsupported', message: '本机不支持 en-US 识别', type: 'error' }],
      { code: 'locale_unsupported', exitCode: 1, signal: null }],
    ['results that fail mid-session, then done (status 0)', { binary: scripted, env: failing.env },
      [{ end: 1, start: 0, text: 'so far', type: 'partial' },
        { code: 'recognition_failed', message: 'the recognizer gave up', type: 'error' },
        { type: 'done' }],
      { code: 'recognition_failed', exitCode: 0, signal: null }],
    ['lines the program never writes, one cut short, then status 3',
      { binary: fakeProgram(t, `${garbage}; printf '{"type":"done"}'; exit 3`) },
      [...garbageEvents, { type: 'invalid', line: '{"type":"done"}' }],
      { code: 'exited', exitCode: 3, signal: null }],
    ['lines the program never writes, then done', { binary: fakeProgram(t, `${garbage}; echo '{"type":"done"}'`) },
      [...garbageEvents, { type: 'done' }], null],
  ];
  for (const [name, options, lines, expected] of rows) {
    const session = new Session(options);
    const loop = iterate(session, { check: false });
    session.write(Buffer.alloc(SECOND)).catch(() => {});
    session.end();
    const { events, thrown } = await loop.finished;
    assert.deepEqual(events, lines, name);
    const result = await outcome(session.result);
    if (expected === null) {
      assert.equal(thrown, null, name);
      assert.equal(result, 'resolved', name);
      continue;
    }
    assert.equal(thrown, result, name);
    for (const [key, value] of Object.entries(expected)) assert.equal(thrown[key], value, `${name}: ${key}`);
  }
});

test('cancel during the audio ends the session with its last final and done', { timeout: HANG_MS }, async () => {
  const pcm = await samplePcmOnce();
  const log = eventLog();
  const session = new Session({ binary, onEvent: log.onEvent });
  // The first 9 s (the first utterance and a pause), with stdin left open.
  await session.write(pcm.subarray(0, 9 * SECOND));
  const first = await log.next('final');
  session.cancel();
  const { finals } = await session.result;
  assert.equal(finals[0], first);
  assert.match(first.text, /John Dashwood/);
  assert.deepEqual(log.events.at(-1), { type: 'done' });
  assert.deepEqual(await session.exited, { exitCode: 0, signal: null });
});

// Runs `body` while a busy loop runs on every core, each stopped (by its id) when it is over.
async function underLoad(body) {
  const { spawn } = require('node:child_process');
  const cores = os.availableParallelism?.() ?? os.cpus().length;
  const loops = Array.from({ length: cores }, () =>
    spawn('sh', ['-c', 'while :; do :; done'], { stdio: 'ignore' }));
  try {
    return await body();
  } finally {
    for (const loop of loops) loop.kill('SIGKILL');
    await Promise.all(loops.map((loop) =>
      (loop.exitCode === null && loop.signalCode === null ? once(loop, 'exit') : null)));
  }
}

test('on a busy machine, cancel with the default options keeps the last final and done', { timeout: 5 * HANG_MS }, async () => {
  const pcm = await samplePcmOnce();
  const whole = (await transcribeSampleOnce()).finals;
  await underLoad(async () => {
    for (const [name, audio] of [
      // A live host: what it has sent is recognised as it comes; the last utterance is left.
      ['stdin left open after the first 9 s', pcm.subarray(0, 9 * SECOND)],
      // A host far ahead of real time: all the audio read waits to be recognised at the cancel,
      // which takes longer than killAfterMs on a loaded machine.
      ['the whole sample at once', pcm],
    ]) {
      const log = eventLog();
      const session = new Session({ binary, onEvent: log.onEvent });
      session.write(audio).catch(() => {});
      const first = await log.next('final');
      session.cancel();
      const failure = await outcome(session.result);
      assert.equal(failure, 'resolved', `${name}: ${failure}`);
      const { finals } = await session.result;
      assert.deepEqual(await session.exited, { exitCode: 0, signal: null }, name);
      assert.deepEqual(log.events.at(-1), { type: 'done' }, name);
      assert.equal(finals[0], first, name);
      assert.deepEqual(finals[0], whole[0], name);
      if (audio === pcm) {
        // The audio read before the signal is recognised: every utterance, the last perhaps
        // cut short by the frames still in the pipe.
        assert.ok(finals.length >= 3, `${name}: ${JSON.stringify(finals)}`);
        assert.deepEqual(finals.slice(0, -1), whole.slice(0, finals.length - 1), name);
      }
    }
  });
});

test('after SIGTERM a child is killed when it stalls or at the ceiling, and kept while it works', { timeout: HANG_MS }, async (t) => {
  // Each program tells that it has taken SIGTERM in hand by a first line, then is cancelled.
  const line = (text) => `'{"end":1,"start":0,"text":"${text}","type":"partial"}'`;
  const event = (text) => ({ type: 'partial', text, start: 0, end: 1 });
  const done = { type: 'done' };
  const rows = [
    // [name, the program, cancel options, the child's exit, the events after the first]
    // Without the stall rule it would live out the ceiling, past the test's deadline.
    ['a child that neither works nor writes is killed once it stalls',
      `trap '' TERM; echo ${line('ready')}; exec sleep 120`,
      { killAfterMs: 500, killCeilingMs: 2 * HANG_MS }, { exitCode: null, signal: 'SIGKILL' }, []],
    ['a child that works on without end is killed at the ceiling',
      `trap '' TERM; echo ${line('ready')}; while :; do :; done`,
      { killAfterMs: 500, killCeilingMs: 3000 }, { exitCode: null, signal: 'SIGKILL' }, []],
    // Uses CPU for 3 s of wall time after SIGTERM, then ends with done.
    ['a child that works for longer than killAfterMs, then ends, is kept',
      `exec "${process.execPath}" -e 'process.on("SIGTERM", () => {
         const until = Date.now() + 3000; while (Date.now() < until);
         console.log(JSON.stringify({ type: "done" })); process.exit(0); });
       console.log(JSON.stringify({ end: 1, start: 0, text: "ready", type: "partial" }));
       setInterval(() => {}, 1000);'`,
      { killAfterMs: 500 }, { exitCode: 0, signal: null }, [done]],
    // Writes a line every quarter second for 3 s after SIGTERM, using next to no CPU time.
    ['a child that writes lines for longer than killAfterMs, then ends, is kept',
      `finish() {
         i=0; while [ $i -lt 12 ]; do sleep 0.25; echo ${line('so far')}; i=$((i+1)); done
         echo '{"type":"done"}'; exit 0
       }
       trap finish TERM; echo ${line('ready')}; while :; do sleep 0.1; done`,
      { killAfterMs: 1500 }, { exitCode: 0, signal: null }, [...Array(12).fill(event('so far')), done]],
  ];
  for (const [name, program, options, exit, events] of rows) {
    const log = eventLog();
    const session = new Session({ binary: fakeProgram(t, program), onEvent: log.onEvent });
    await log.next('partial');
    session.cancel(options);
    assert.deepEqual(await session.exited, exit, name);
    assert.deepEqual(log.events, [event('ready'), ...events], name);
    const result = await outcome(session.result);
    if (exit.exitCode === 0) assert.equal(result, 'resolved', name);
    else assert.equal(result.code, 'exited', name);
  }
});

test('cancel() during a model download fails the session with recognition_failed', async (t) => {
  const log = eventLog();
  const session = new Session({ binary: scripted, ...downloadingScenario(t), onEvent: log.onEvent });
  const writing = outcome(session.write(Buffer.alloc(30 * SECOND))); // waits: stdin is not read
  await log.next('status');
  session.cancel();
  // The audio waiting for drain is refused at once: the session takes no more.
  const refused = await writing;
  assert.ok(refused instanceof QuillmorError, String(refused));
  assert.equal(refused.code, 'ended');
  const failure = await outcome(session.result);
  assert.ok(failure instanceof QuillmorError, String(failure));
  assert.equal(failure.code, 'recognition_failed');
  assert.equal(failure.message, '收到 SIGTERM，模型下载已取消');
  assert.deepEqual(await session.exited, { exitCode: 1, signal: null });
  assert.equal(failure.exitCode, 1);
});

test('a discarded session rejects with an AbortError and hands over nothing more', async (t) => {
  const reason = new Error('closed by the user');
  const rows = [
    // [name, options, the event to discard at, how, the AbortError's cause, the child's exit,
    //  whether the host reads by a loop or by onEvent]
    ['cancel({discard: true}) during a model download', downloadingScenario(t), 'status',
      (s) => s.cancel({ discard: true }), undefined, { exitCode: 1, signal: null }, 'loop'],
    ['the signal during a model download', downloadingScenario(t), 'status',
      (s, controller) => controller.abort(reason), reason, { exitCode: 1, signal: null }, 'onEvent'],
    ['cancel({discard: true}) once audio flows', flowingScenario(t), 'partial',
      (s) => s.cancel({ discard: true, reason }), reason, { exitCode: 0, signal: null }, 'onEvent'],
    ['the signal once audio flows', flowingScenario(t), 'partial',
      (s, controller) => controller.abort(reason), reason, { exitCode: 0, signal: null }, 'loop'],
  ];
  for (const [name, options, cue, discard, cause, exit, reading] of rows) {
    const controller = new AbortController();
    const log = eventLog();
    const session = new Session({ binary: scripted, ...options, signal: controller.signal,
      onEvent: reading === 'onEvent' ? log.onEvent : undefined });
    const loop = reading === 'loop' ? iterate(session) : { ...log, finished: null };
    let writing = 'pending';
    const written = outcome(session.write(Buffer.alloc(30 * SECOND))).then((how) => { writing = how; return how; });
    const seen = await loop.next(cue);
    if (cue === 'status') assert.equal(writing, 'pending', name);
    discard(session, controller);
    const failure = await outcome(session.result);
    assert.ok(failure instanceof AbortError, `${name}: ${failure}`);
    assert.equal(failure.name, 'AbortError', name);
    assert.equal(failure.code, 'ABORT_ERR', name);
    assert.equal(failure.cause, cause, name);
    // A write waiting for drain gives up with it; one that was over before stays resolved.
    if (cue === 'status') assert.equal(await written, failure, name);
    else assert.ok([failure, 'resolved'].includes(await written), name);
    assert.equal(await outcome(session.write(Buffer.alloc(2))), failure, name);
    if (loop.finished) assert.equal((await loop.finished).thrown, failure, name);
    // The lines the child writes as it ends on SIGTERM are not handed over.
    assert.deepEqual(await session.exited, exit, name);
    assert.deepEqual(loop.events, [seen], name);
  }
});

test('a signal already aborted starts nothing and rejects at once', async () => {
  const reason = new Error('too late');
  const session = new Session({ binary: scripted, signal: AbortSignal.abort(reason) });
  assert.equal(session.pid, undefined);
  const failure = await outcome(session.result);
  assert.ok(failure instanceof AbortError, String(failure));
  assert.equal(failure.cause, reason);
  assert.deepEqual(await session.exited, { exitCode: null, signal: null });
  assert.equal(await outcome(session.write(Buffer.alloc(2))), failure);
  assert.equal(await outcome(session.end()), failure);
  assert.deepEqual(await iterate(session).finished, { events: [], thrown: failure });
  await assert.rejects(transcribe(Buffer.alloc(2), { binary: scripted, signal: AbortSignal.abort() }),
    { name: 'AbortError', code: 'ABORT_ERR' });
});

test('error lines reject with their code and message', async () => {
  const cases = [
    ['an unknown locale', () => transcribe(Buffer.alloc(SECOND), { binary, locale: 'xx-XX' }),
      { code: 'locale_unsupported', message: '本机不支持 xx-XX 识别' }],
    ['a rate out of range', () => transcribe(Buffer.alloc(SECOND), { binary, sampleRate: 999 }),
      { code: 'bad_start', message: '第一帧必须是 start' }],
    ['decode of a missing file', () => decode(path.join(root, 'no-such.ogg'), { binary }),
      { code: 'decode_unsupported', message: /^这个音频格式系统解不开：cannot open the file: / }],
    ['decode of text', () => decode(path.join(root, 'README.md'), { binary }),
      { code: 'decode_unsupported', message: /^这个音频格式系统解不开：/ }],
    ['a program that is not there', () => transcribe(Buffer.alloc(2), { binary: '/nonexistent/q' }),
      { code: 'spawn_failed' }],
  ];
  for (const [name, run, expected] of cases) {
    await assert.rejects(run(), (error) => {
      assert.ok(error instanceof QuillmorError, name);
      assert.equal(error.code, expected.code, name);
      if (typeof expected.message === 'string') assert.equal(error.message, expected.message, name);
      else if (expected.message) assert.match(error.message, expected.message, name);
      return true;
    });
  }
});

test('a source that fails cancels its session and rejects with its own error', async (t) => {
  const s = scenario(t, {
    statuses: { 'en-US': 'installed' },
    results: [{ runs: [{ text: 'so far' }], start: 0, duration: 1, isFinal: false, afterBuffers: 1 }],
  });
  const log = eventLog();
  async function* failing() {
    yield Buffer.alloc(3200);
    await log.next('partial'); // the session is reading audio
    throw new Error('microphone unplugged');
  }
  const session = new Session({ binary: scripted, env: s.env, onEvent: log.onEvent });
  await assert.rejects(session.pipeFrom(failing()), { message: 'microphone unplugged' });
  assert.deepEqual(await Promise.race([session.exited, after(HANG_MS)]), { exitCode: 0, signal: null });
  await assert.rejects(transcribe('not audio', { binary: scripted, env: s.env }), TypeError);
});

test('probe gives the probe line', async () => {
  const line = await probe({ binary });
  assert.equal(line.type, 'probe');
  assert.equal(line.supported, true);
  assert.equal(line.locales['en-US'], 'installed');
});

test('the typings name every error code of the README and no other', () => {
  const readme = fs.readFileSync(path.join(root, 'README.md'), 'utf8');
  const table = readme.split('### Error lines')[1].split('\n\n')[1];
  const documented = new Set([...table.matchAll(/^\| `([a-z_]+)` \|/gm)].map((m) => m[1]));
  const typings = fs.readFileSync(path.join(__dirname, '../index.d.ts'), 'utf8');
  const union = typings.split('export type ErrorCode =')[1].split(';')[0];
  const typed = new Set([...union.matchAll(/'([a-z_]+)'/g)].map((m) => m[1]));
  assert.ok(documented.size >= 9);
  assert.deepEqual([...typed].sort(), [...documented].sort());
});

// The code and the output of the client's README's example.
function readmeExample() {
  const readme = fs.readFileSync(path.join(__dirname, '../README.md'), 'utf8').split('## Example')[1];
  const [code, output] = [...readme.matchAll(/```(?:js)?\n([^]*?)```/g)].map((m) => m[1]);
  return { code, output };
}

test("the README's example is the example's code, and its output what the program prints", async () => {
  const { code, output } = readmeExample();
  const example = fs.readFileSync(path.join(__dirname, '../example/transcribe-sample.js'), 'utf8');
  assert.equal(code, example.slice(example.indexOf("'use strict';")));
  // What the example prints when stdout is not a terminal, from the same audio and session.
  const pcm = await samplePcmOnce();
  const { finals } = await transcribeSampleOnce();
  const printed = finals.map((f) => `[${f.start.toFixed(2)}–${f.end.toFixed(2)}] ${f.text}\n`).join('') +
    `${finals.length} utterances, ${(pcm.length / 32000).toFixed(1)} s of audio\n`;
  assert.equal(output, printed, 'the example output in clients/node/README.md is not what the program prints');
});

test('the packed client installs into a host as a copy that works on its own', async (t) => {
  const { execFile } = require('node:child_process');
  const run = require('node:util').promisify(execFile);
  const host = fs.mkdtempSync(path.join(require('node:os').tmpdir(), 'quillmor-node-host-'));
  t.after(() => fs.rmSync(host, { recursive: true, force: true }));
  const npm = ['npm', '--no-audit', '--no-fund', '--offline', '--loglevel=error'];
  const packed = await run(npm[0], [...npm.slice(1), 'pack', '--json', '--pack-destination', host],
    { cwd: path.join(__dirname, '..') });
  const [{ filename, files }] = JSON.parse(packed.stdout);
  const tarball = path.join(host, filename);
  assert.ok(files.some((file) => file.path === 'example/transcribe-sample.js'), JSON.stringify(files));
  fs.writeFileSync(path.join(host, 'package.json'), '{"name":"host","version":"1.0.0","private":true}\n');
  await run(npm[0], [...npm.slice(1), 'install', tarball], { cwd: host });
  const installed = path.join(host, 'node_modules/quillmor-speech');
  assert.equal(fs.lstatSync(installed).isSymbolicLink(), false);
  const { dependencies } = JSON.parse(fs.readFileSync(path.join(host, 'package.json'), 'utf8'));
  assert.deepEqual(dependencies, { 'quillmor-speech': `file:${path.basename(tarball)}` });
  // The copy runs a session (its line parser included) without this checkout's files.
  const copy = require(installed);
  const s = scenario(t, { statuses: { 'en-US': 'installed' } });
  const log = eventLog();
  assert.deepEqual(await copy.transcribe(Buffer.alloc(SECOND), { binary: scripted, env: s.env, onEvent: log.onEvent }),
    { finals: [] });
  assert.deepEqual(log.events, [{ type: 'done' }]);
  assert.notEqual(copy.Session, Session);
  // Its example runs from where it was installed, on a file it is given.
  const example = await run(process.execPath,
    [path.join(installed, 'example/transcribe-sample.js'), binary, sample], { cwd: host });
  assert.equal(example.stdout, readmeExample().output);
});
