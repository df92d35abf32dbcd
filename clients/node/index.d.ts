// Types of the quillmor-speech Node.js client and of the lines the program writes.

/// <reference types="node" />

import type { Readable } from 'node:stream';

// ---- The wire protocol: one JSON object per line on stdout ----

/** Every code an error line can carry. */
export type ErrorCode =
  | 'usage'
  | 'unsupported'
  | 'bad_start'
  | 'locale_unsupported'
  | 'locale_not_installed'
  | 'recognition_failed'
  | 'decode_unsupported'
  | 'decode_failed'
  | 'probe_failed';

/** `{"code":…,"message":…,"type":"error"}`: the last line of a run that ends with status 1. */
export interface ErrorEvent {
  type: 'error';
  code: ErrorCode;
  message: string;
}

/** A model download has started: `{"message":"正在下载 zh-CN 语音模型…","type":"status"}`. */
export interface StatusEvent {
  type: 'status';
  message: string;
}

/**
 * The utterance so far. Each partial repeats its whole utterance, so a host shows the latest
 * one in place of the previous. `start` and `end` are seconds of audio from the session's
 * first sample.
 */
export interface PartialEvent {
  type: 'partial';
  text: string;
  start: number;
  end: number;
}

/** A finished utterance; `confidence` in [0, 1] when the engine gives one. */
export interface FinalEvent {
  type: 'final';
  text: string;
  start: number;
  end: number;
  confidence?: number;
}

/** The session is over; the program exits with status 0. */
export interface DoneEvent {
  type: 'done';
}

/**
 * Not a line of the program (which never writes one), handed over as its text rather than lost:
 * a line that is not JSON, not an object, of a type the program does not write or with a key of
 * the wrong type; the bytes after the last line break when stdout closes (a line cut short);
 * the first 16 MiB of a longer line. Bytes that are not UTF-8 read as U+FFFD, here and in the
 * texts of the other events.
 */
export interface InvalidLine {
  type: 'invalid';
  line: string;
}

/** A line of `serve`, as the client hands it over. */
export type ServeEvent = PartialEvent | FinalEvent | StatusEvent | DoneEvent | ErrorEvent | InvalidLine;

/** What probe says of a locale. */
export type LocaleStatus = 'installed' | 'downloadable' | 'downloading' | 'unsupported' | 'unknown';

/** The line of `probe` when recognition can run here. */
export interface SupportedProbeLine {
  type: 'probe';
  os: string;
  supported: true;
  locales: Record<string, LocaleStatus>;
}

/** The line of `probe` when recognition cannot run here. */
export interface UnsupportedProbeLine {
  type: 'probe';
  os: string;
  supported: false;
  reason: string;
}

export type ProbeLine = SupportedProbeLine | UnsupportedProbeLine;

/** The payload of the start frame. */
export interface StartRequest {
  locale: string;
  /** Hz, whole, 1000 to 768000; default 16000. */
  sampleRate?: number;
  /** Download a missing model; default true. */
  install?: boolean;
}

// ---- The client ----

/**
 * The code of a QuillmorError: an error line's code, or one of the client's own:
 * `exited` (the child exited or was killed without `done` or an error line),
 * `spawn_failed` (the program could not be started), and `ended` (only from `write`: the
 * session takes no more audio, because it was ended or cancelled, or it ended with `done`).
 */
export type ClientErrorCode = ErrorCode | 'exited' | 'spawn_failed' | 'ended';

export class QuillmorError extends Error {
  readonly name: 'QuillmorError';
  readonly code: ClientErrorCode;
  /**
   * The child's exit status once it has exited: set when the error is made for code `exited`
   * and for decode and probe; for a session that failed with an error line, filled in when the
   * child exits (so after `await session.exited`, and in what iterating the session throws).
   */
  readonly exitCode: number | null;
  /** The signal that killed the child, when one did (code `exited`). */
  readonly signal: NodeJS.Signals | null;
}

/**
 * What a discarded session rejects with (`cancel({discard: true})`, or the `signal` option
 * aborted), as Node's own APIs reject when aborted: `error.name === 'AbortError'`.
 */
export class AbortError extends Error {
  readonly name: 'AbortError';
  readonly code: 'ABORT_ERR';
  /** The AbortSignal's reason, or the `reason` given to cancel. */
  readonly cause?: unknown;
}

/** PCM: signed 16-bit mono samples (byte buffers are taken as little-endian). */
export type Pcm = Buffer | Uint8Array | Int16Array;

export interface ProgramOptions {
  /** The program to run; default `quillmor-speech` on PATH. */
  binary?: string;
  /** Variables added to the child's environment. */
  env?: Record<string, string>;
}

export interface SessionOptions extends ProgramOptions, Partial<StartRequest> {
  /** Default 'en-US'. */
  locale?: string;
  /** Bytes of audio per frame (even); default 100 ms at the sample rate. */
  frameBytes?: number;
  /** Receives every event as it arrives; the session is then not iterable. */
  onEvent?: (event: ServeEvent) => void;
  /**
   * Aborting it discards the session, as `cancel({discard: true, reason: signal.reason})`: the
   * result rejects with an AbortError. Already aborted: no child is started.
   */
  signal?: AbortSignal;
}

export interface SessionResult {
  /** Every final line of the session, in order. */
  finals: FinalEvent[];
}

export interface CancelOptions {
  /**
   * SIGKILL once the child has made no progress for this many ms since SIGTERM; default 5000.
   * Progress: it used CPU time (read from /proc/<pid>/stat) or wrote a line, so a child still
   * recognising the audio it read, however slowly a busy machine lets it, is not killed.
   * Where /proc cannot be read: SIGKILL this many ms after SIGTERM. 0: SIGKILL at once.
   */
  killAfterMs?: number;
  /**
   * SIGKILL once this many ms have passed since SIGTERM, progress or not (never before
   * `killAfterMs`); default 120000. The program's graceful end is bounded by work (the last
   * utterance and at most 30 s of audio waiting), which this gives several times over on a
   * loaded machine.
   */
  killCeilingMs?: number;
  /**
   * false (default): the session ends as the program ends on SIGTERM (during the audio, result
   * resolves with the finals so far). true: result rejects at once with an AbortError, and no
   * further event is delivered.
   */
  discard?: boolean;
  /** With discard: the AbortError's cause. */
  reason?: unknown;
}

export interface SessionExit {
  exitCode: number | null;
  signal: NodeJS.Signals | null;
}

/**
 * One recognition session: one `serve` child, started by the constructor, which also sends the
 * start frame. Iterate it for its events: every line, until the child's stdout closes; then, if
 * the session failed, the loop throws what `result` rejected with.
 */
export class Session implements AsyncIterable<ServeEvent> {
  constructor(options?: SessionOptions);
  readonly pid: number | undefined;
  /**
   * Settles exactly once, on the first of: `done` (resolves), an error line (rejects with its
   * code), the child's exit or a failed start (rejects with `exited` or `spawn_failed`), a
   * discard (rejects with an AbortError).
   */
  readonly result: Promise<SessionResult>;
  /** Resolves when the child has exited (at once, with nulls, when none was started). */
  readonly exited: Promise<SessionExit>;
  /**
   * Sends PCM in frames; resolves when stdin took it. Rejects, also while waiting for stdin to
   * drain, once the session takes no more audio: with the session's failure (QuillmorError or
   * AbortError), or with code `ended` after `end()`, `cancel()` or `done`.
   */
  write(pcm: Pcm): Promise<void>;
  /**
   * Writes every chunk, then ends the session; settles as `result`. A stream that fails (or
   * yields something that is not PCM) cancels the session and rejects with its own error. When
   * the session takes no more audio (cancelled, or ended on its own) the stream is left.
   */
  pipeFrom(stream: Readable | AsyncIterable<Pcm>): Promise<SessionResult>;
  /** Sends the end frame and closes stdin; returns `result`. */
  end(): Promise<SessionResult>;
  /**
   * Takes no more audio; SIGTERM to the child, SIGKILL if it stalls for `killAfterMs` (default
   * 5000) or is still running after `killCeilingMs` (default 120000). See CancelOptions.
   */
  cancel(options?: CancelOptions): void;
  [Symbol.asyncIterator](): AsyncIterator<ServeEvent>;
}

/** Transcribes PCM in one session; resolves with the final lines on `done`. */
export function transcribe(
  source: Pcm | Readable | AsyncIterable<Pcm>,
  options?: SessionOptions,
): Promise<SessionResult>;

/** The file's audio as signed 16-bit little-endian mono PCM at 16000 Hz. */
export function decode(path: string, options?: ProgramOptions): Promise<Buffer>;

/** The probe line. */
export function probe(options?: ProgramOptions): Promise<ProbeLine>;
