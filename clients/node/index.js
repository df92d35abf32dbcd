'use strict';
// A Node.js host for quillmor-speech: spawns the program, speaks its framing on stdin and reads
// its JSON lines from stdout. No dependencies beyond Node's own modules. See README.md.

const { spawn } = require('node:child_process');
const { once } = require('node:events');
const os = require('node:os');

const { watchEnding } = require('./ending');
const { lineParser, parseLine } = require('./lines');

const FRAME_START = 1;
const FRAME_AUDIO = 2;
const FRAME_END = 3;

// After the child has exited, how long its stdout may stay open (held by a process it left
// behind) before the session settles without it.
const STDOUT_GRACE_MS = 1000;

class QuillmorError extends Error {
  constructor(code, message, details = {}) {
    super(message);
    this.name = 'QuillmorError';
    this.code = code;
    this.exitCode = details.exitCode ?? null;
    this.signal = details.signal ?? null;
  }
}

// What a discarded session rejects with, as Node's own APIs do when they are aborted: name
// "AbortError", code "ABORT_ERR", the AbortSignal's reason (if any) as its cause.
class AbortError extends Error {
  constructor(message = 'The session was discarded', options = undefined) {
    super(message, options);
    this.name = 'AbortError';
    this.code = 'ABORT_ERR';
  }
}

// 1 type byte, a 4-byte big-endian length, the payload.
function frame(type, payload = Buffer.alloc(0)) {
  const header = Buffer.allocUnsafe(5);
  header.writeUInt8(type, 0);
  header.writeUInt32BE(payload.length, 1);
  return Buffer.concat([header, payload]);
}

// The bytes of a PCM chunk in wire order (signed 16-bit little-endian).
function pcmBytes(chunk) {
  if (chunk instanceof Int16Array) {
    const view = Buffer.from(chunk.buffer, chunk.byteOffset, chunk.byteLength);
    return os.endianness() === 'LE' ? view : Buffer.from(view).swap16();
  }
  if (Buffer.isBuffer(chunk)) return chunk;
  if (chunk instanceof Uint8Array) return Buffer.from(chunk.buffer, chunk.byteOffset, chunk.byteLength);
  throw new TypeError('PCM must be a Buffer, a Uint8Array or an Int16Array');
}

// Resolves with {exitCode, signal} once the child has exited and its stdout has closed, or
// STDOUT_GRACE_MS after the exit when stdout stays open; with {spawnError} when it never ran.
function watchChild(child) {
  return new Promise((resolve) => {
    let exit = null;
    let stdoutClosed = false;
    let timer = null;
    const finish = () => {
      if (timer) clearTimeout(timer);
      resolve(exit);
    };
    child.on('error', (error) => {
      if (child.pid === undefined) resolve({ exitCode: null, signal: null, spawnError: error });
    });
    child.stdout.once('close', () => {
      stdoutClosed = true;
      if (exit) finish();
    });
    child.once('exit', (exitCode, signal) => {
      exit = { exitCode, signal };
      if (stdoutClosed) finish();
      else timer = setTimeout(finish, STDOUT_GRACE_MS);
    });
  });
}

// Whether the child was started and has not exited yet.
function running(child) {
  return child.pid !== undefined && child.exitCode === null && child.signalCode === null;
}

function spawnProgram(options, args) {
  const binary = options.binary ?? 'quillmor-speech';
  const env = options.env ? { ...process.env, ...options.env } : process.env;
  return spawn(binary, args, { stdio: ['pipe', 'pipe', 'ignore'], env });
}

function exitError(what, exit) {
  if (exit.spawnError) {
    return new QuillmorError('spawn_failed', `cannot start the program: ${exit.spawnError.message}`);
  }
  const how = exit.signal ? `was killed by ${exit.signal}` : `exited with status ${exit.exitCode}`;
  return new QuillmorError('exited', `${what} ${how} without a result`, exit);
}

// One recognition session: one `serve` child. Events are read with `for await (const event of
// session)` (or given to options.onEvent instead); the outcome is `session.result`.
//
// Audio is accepted until the host ends or cancels the session, or the session settles: from
// then on every write rejects, and a write waiting for stdin to drain gives up at once.
class Session {
  #child = null; // null when no child was started (a signal aborted before the session)
  #options;
  #frameBytes;
  #writing = Promise.resolve();
  #stopped = false; // no more audio: end(), cancel() or a settled session
  #wakeStopped;
  #stoppedSignal; // resolves (never rejects) when #stopped becomes true
  #settledSignal; // resolves (never rejects) when the result settles
  #settledWith; // undefined until the result settles; then null after done, else its error
  #discarded = false; // cancel({discard: true}): no further events are delivered
  #events = [];
  #waiters = [];
  #eventsOver = false;
  #iterationStopped = false; // a loop over the session broke off: events are no longer kept
  #carry = null; // a last odd byte, kept for the next chunk
  #finals = [];
  #resolve;
  #reject;
  #ending = null; // after cancel(): the watch that SIGKILLs the child if it stalls (ending.js)
  #unlistenSignal = () => {};

  constructor(options = {}) {
    this.#options = options;
    const sampleRate = options.sampleRate ?? 16000;
    this.#frameBytes = options.frameBytes ?? Math.max(2, Math.floor(sampleRate / 10) * 2);
    if (this.#frameBytes % 2 !== 0) throw new RangeError('frameBytes must be even');
    this.#stoppedSignal = new Promise((resolve) => { this.#wakeStopped = resolve; });
    this.result = new Promise((resolve, reject) => {
      this.#resolve = resolve;
      this.#reject = reject;
    });
    // Also keeps a host that awaits only end() or transcribe() from an unhandled rejection.
    this.#settledSignal = this.result.catch(() => {});

    const signal = options.signal;
    if (signal?.aborted) {
      // As Node's own APIs: nothing is started.
      this.#settle(new AbortError(undefined, { cause: signal.reason }));
      this.#eventsOver = true;
      this.exited = Promise.resolve({ exitCode: null, signal: null });
      return;
    }

    const child = spawnProgram(options, ['serve']);
    this.#child = child;
    child.stdin.on('error', () => {}); // EPIPE when the child is gone: its exit settles
    const lines = lineParser((event) => {
      this.#ending?.progress();
      this.#onEvent(event);
    });
    child.stdout.on('data', (chunk) => lines.push(chunk));
    child.stdout.once('close', () => lines.end());
    this.exited = watchChild(child).then((exit) => {
      this.#ending?.stop();
      this.#unlistenSignal();
      // An error line's failure learns the status the child ended with.
      const failure = this.#settledWith;
      if (failure instanceof QuillmorError && failure.exitCode === null && failure.signal === null) {
        failure.exitCode = exit.exitCode;
        failure.signal = exit.signal;
      }
      this.#settle(exitError('the session', exit));
      this.#endEvents();
      return { exitCode: exit.exitCode, signal: exit.signal };
    });
    if (signal) {
      const onAbort = () => this.cancel({ discard: true, reason: signal.reason });
      signal.addEventListener('abort', onAbort, { once: true });
      this.#unlistenSignal = () => signal.removeEventListener('abort', onAbort);
    }

    const start = { locale: options.locale ?? 'en-US' };
    if (options.sampleRate !== undefined) start.sampleRate = options.sampleRate;
    if (options.install !== undefined) start.install = options.install;
    this.#writing = this.#send(frame(FRAME_START, Buffer.from(JSON.stringify(start))))
      .catch(() => {});
  }

  get pid() {
    return this.#child?.pid;
  }

  // Sends PCM (signed 16-bit little-endian mono at the session's rate) in frames. Resolves when
  // the child's stdin has taken it (backpressure); rejects once the session takes no more audio.
  write(pcm) {
    let bytes = pcmBytes(pcm);
    if (this.#carry) {
      bytes = Buffer.concat([this.#carry, bytes]);
      this.#carry = null;
    }
    if (bytes.length % 2 === 1) {
      this.#carry = Buffer.from(bytes.subarray(bytes.length - 1));
      bytes = bytes.subarray(0, bytes.length - 1);
    }
    return this.#queue(async () => {
      for (let offset = 0; offset < bytes.length; offset += this.#frameBytes) {
        await this.#send(frame(FRAME_AUDIO, bytes.subarray(offset, offset + this.#frameBytes)));
      }
    });
  }

  // Writes every chunk of a readable stream (or any async iterable of PCM chunks), then ends;
  // resolves (or rejects) as `result` does. A stream that fails (or yields something that is
  // not PCM) cancels the session and rejects with its own error. Once the session takes no more
  // audio (cancelled, or ended on its own), the stream is left and `result` is returned.
  async pipeFrom(stream) {
    try {
      for await (const chunk of stream) await this.write(chunk);
    } catch (error) {
      if (error instanceof QuillmorError && error.code === 'ended') return this.result;
      if (this.#settledWith === undefined) this.cancel();
      throw error;
    }
    return this.end();
  }

  // Sends the end frame and closes stdin; resolves (or rejects) as `result` does.
  end() {
    this.#queue(async () => {
      await this.#send(frame(FRAME_END));
      this.#stop();
      this.#child.stdin.end();
    }).catch(() => {});
    return this.result;
  }

  // Stops the session: SIGTERM to the child, then SIGKILL if it stalls (no CPU time used and no
  // line written for killAfterMs) or is still running killCeilingMs after the SIGTERM; where
  // the child's CPU time cannot be read, SIGKILL killAfterMs after the SIGTERM (ending.js).
  // No more audio is taken. By default the session ends as the program ends on SIGTERM: during
  // the audio with its last final and done (result resolves with the finals), before it with a
  // recognition_failed line (result rejects). With discard: true, result rejects at once with an
  // AbortError (reason, if given, as its cause), as do pending writes; no further event is
  // delivered, and iterating the session throws the AbortError after the events that came
  // before. Discarding a session that has already settled only stops its child.
  cancel({ killAfterMs = undefined, killCeilingMs = undefined, discard = false, reason = undefined } = {}) {
    if (discard && !this.#discarded) {
      this.#discarded = true;
      this.#settle(new AbortError(undefined, reason === undefined ? undefined : { cause: reason }));
      this.#endEvents();
    }
    this.#stop();
    const child = this.#child;
    if (!child || !running(child)) return;
    child.kill('SIGTERM');
    this.#ending ??= watchEnding(child, { killAfterMs, killCeilingMs });
  }

  // Yields every line the program writes, in order, until its stdout closes (or the session is
  // discarded); then, if the session failed, throws what `result` rejected with.
  [Symbol.asyncIterator]() {
    let finished = false;
    return {
      next: async () => {
        for (;;) {
          if (finished) return { value: undefined, done: true };
          if (this.#events.length > 0) return { value: this.#events.shift(), done: false };
          if (this.#eventsOver) {
            finished = true;
            if (this.#settledWith) throw this.#settledWith;
            return { value: undefined, done: true };
          }
          await new Promise((wake) => this.#waiters.push(wake));
        }
      },
      return: async () => {
        finished = true;
        this.#events = [];
        this.#iterationStopped = true;
        return { value: undefined, done: true };
      },
    };
  }

  #queue(step) {
    const run = this.#writing.then(() => {
      const refusal = this.#refusal();
      if (refusal) throw refusal;
      return step();
    });
    this.#writing = run.catch(() => {});
    return run;
  }

  // Why audio is no longer taken: the session's failure (or AbortError), else code `ended`.
  #refusal() {
    if (this.#settledWith) return this.#settledWith;
    if (this.#stopped) return new QuillmorError('ended', 'write after the session has ended');
    return null;
  }

  // One write. When stdin is full, waits for `drain` or for the session to stop taking audio,
  // whichever comes first, so that a child that stopped reading or died never blocks the host.
  // Rejects unless the bytes were handed to stdin while the session still took audio.
  async #send(bytes) {
    const refusal = this.#refusal();
    if (refusal) throw refusal;
    const child = this.#child;
    const stdin = child.stdin;
    if (running(child) && !stdin.destroyed && !stdin.writableEnded) {
      if (stdin.write(bytes)) return;
      await Promise.race([once(stdin, 'drain').catch(() => {}), this.#stoppedSignal]);
      if (this.#stopped) throw this.#refusal();
      if (!stdin.destroyed) return;
    }
    // The child has gone (or closed its stdin): wait for the session to settle, which the
    // child's exit does if nothing before it did, and reject with how it ended.
    await this.#settledSignal;
    throw this.#refusal();
  }

  #stop() {
    if (this.#stopped) return;
    this.#stopped = true;
    this.#wakeStopped();
  }

  #onEvent(event) {
    if (this.#discarded) return;
    if (event.type === 'final') this.#finals.push(event);
    if (this.#options.onEvent) this.#options.onEvent(event);
    else if (!this.#iterationStopped) {
      this.#events.push(event);
      for (const wake of this.#waiters.splice(0)) wake();
    }
    if (event.type === 'done') this.#settle(null);
    else if (event.type === 'error') {
      this.#settle(new QuillmorError(event.code, event.message));
    }
  }

  #endEvents() {
    this.#eventsOver = true;
    for (const wake of this.#waiters.splice(0)) wake();
  }

  #settle(error) {
    if (this.#settledWith !== undefined) return;
    this.#settledWith = error;
    this.#stop();
    if (error) this.#reject(error);
    else this.#resolve({ finals: this.#finals });
  }
}

// Transcribes PCM (a Buffer, Uint8Array or Int16Array, or a readable stream / async iterable
// of chunks) in one session; resolves with the final lines on done.
async function transcribe(source, options = {}) {
  const streamed = source != null && typeof source[Symbol.asyncIterator] === 'function' &&
    !ArrayBuffer.isView(source);
  const pcm = streamed ? null : pcmBytes(source); // a TypeError before any child is started
  const session = new Session(options);
  if (streamed) {
    try {
      await session.pipeFrom(source);
    } catch (error) {
      if (!(error instanceof QuillmorError)) throw error; // the stream's own failure
    }
  } else {
    await session.write(pcm).catch(() => {});
    session.end();
  }
  return session.result;
}

function collect(child) {
  const chunks = [];
  child.stdout.on('data', (chunk) => chunks.push(chunk));
  return watchChild(child).then((exit) => ({ exit, stdout: Buffer.concat(chunks) }));
}

// The failure an error line reports, or null when the line is not one.
function errorFromLine(text, exit) {
  const event = parseLine(text);
  return event.type === 'error' ? new QuillmorError(event.code, event.message, exit) : null;
}

// The file's audio as signed 16-bit little-endian mono PCM at 16000 Hz.
async function decode(path, options = {}) {
  const child = spawnProgram(options, ['decode', path]);
  child.stdin.end();
  const { exit, stdout } = await collect(child);
  if (exit.exitCode === 0) return stdout;
  // The samples written before a failure come first; the error line is the last line.
  const at = stdout.lastIndexOf('{"code":');
  const error = at === -1 ? null : errorFromLine(stdout.subarray(at).toString('utf8'), exit);
  throw error ?? exitError('decode', exit);
}

// The probe line: what this machine can recognise.
async function probe(options = {}) {
  const child = spawnProgram(options, ['probe']);
  child.stdin.end();
  const { exit, stdout } = await collect(child);
  const last = stdout.toString('utf8').split('\n').filter((line) => line !== '').at(-1) ?? '';
  if (exit.exitCode === 0) {
    try {
      const line = JSON.parse(last);
      if (line?.type === 'probe') return line;
    } catch {
      // not a line of the program: reported as an exit below
    }
  }
  throw errorFromLine(last, exit) ?? exitError('probe', exit);
}

module.exports = { Session, transcribe, decode, probe, QuillmorError, AbortError };
