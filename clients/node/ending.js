'use strict';
// How a child that was sent SIGTERM is watched until it has ended: SIGKILL only when it has
// stalled. The program ends a session on SIGTERM once the audio it has read is recognised, and
// on a busy machine that takes as long as the machine makes it take; a child that is still
// working is not stuck, and killing it loses its last final. So a child is killed only after it
// has made no progress for `killAfterMs` (progress: it used CPU time, read from /proc/<pid>/stat,
// or it wrote a line), or once `killCeilingMs` have passed since SIGTERM, whatever it does.
// Where /proc cannot be read, it is killed `killAfterMs` after SIGTERM.

const fs = require('node:fs');
const { performance } = require('node:perf_hooks');

const DEFAULT_KILL_AFTER_MS = 5000;
// The program's graceful end is bounded in work, not in time: the decoding of the last utterance
// and of at most 30 s of audio waiting to be recognised. Two minutes give that several times
// over on a machine that gives the child a small share of one core; only a child that keeps
// working past it (a fault) meets it.
const DEFAULT_KILL_CEILING_MS = 120000;
// How often the child's CPU time is read while it ends.
const POLL_MS = 250;

// utime + stime, in clock ticks, from the text of /proc/<pid>/stat: fields 14 and 15, counted
// after the command name, which is in parentheses and may itself hold spaces and parentheses.
// null when the text is not such a line.
function cpuTicks(stat) {
  const close = stat.lastIndexOf(')');
  if (close === -1) return null;
  const fields = stat.slice(close + 1).trim().split(' '); // from field 3, the state
  if (fields.length < 13) return null;
  const [utime, stime] = [fields[11], fields[12]];
  if (!/^\d+$/.test(utime) || !/^\d+$/.test(stime)) return null;
  const ticks = Number(utime) + Number(stime);
  return Number.isSafeInteger(ticks) ? ticks : null;
}

// The CPU time a process has used, in clock ticks; null when it cannot be read.
function readCpuTicks(pid) {
  try {
    return cpuTicks(fs.readFileSync(`/proc/${pid}/stat`, 'latin1'));
  } catch {
    return null;
  }
}

// A duration option: a number of milliseconds, at least 0; Infinity for never. Anything else
// is the default.
function duration(value, fallback) {
  return typeof value === 'number' && value >= 0 ? value : fallback;
}

// Starts watching `child` (sent SIGTERM just before) and SIGKILLs it when it stalls, as above.
// Returns {progress, stop}: progress() tells that the child wrote a line; stop() ends the watch
// (call it when the child has exited). readCpu is for tests.
function watchEnding(child, { killAfterMs, killCeilingMs } = {}, readCpu = readCpuTicks) {
  const stallMs = duration(killAfterMs, DEFAULT_KILL_AFTER_MS);
  const ceilingMs = Math.max(stallMs, duration(killCeilingMs, DEFAULT_KILL_CEILING_MS));
  const kill = () => {
    stop();
    child.kill('SIGKILL');
  };
  let timer = null;
  const stop = () => {
    if (timer) clearTimeout(timer);
    timer = null;
  };
  let ticks = stallMs > 0 ? readCpu(child.pid) : null;
  if (ticks === null) {
    // No CPU time to follow (or no wait at all): a plain timer.
    if (Number.isFinite(stallMs)) timer = setTimeout(kill, stallMs);
    return { progress: () => {}, stop };
  }
  const started = performance.now();
  let lastProgress = started;
  const check = () => {
    const now = performance.now();
    const reading = readCpu(child.pid);
    if (reading !== null && reading !== ticks) {
      ticks = reading;
      lastProgress = now;
    }
    if (now - lastProgress >= stallMs || now - started >= ceilingMs) kill();
    else timer = setTimeout(check, Math.min(POLL_MS, stallMs));
  };
  timer = setTimeout(check, Math.min(POLL_MS, stallMs));
  return {
    progress: () => {
      lastProgress = performance.now();
    },
    stop,
  };
}

module.exports = { cpuTicks, readCpuTicks, watchEnding, DEFAULT_KILL_AFTER_MS, DEFAULT_KILL_CEILING_MS };
