'use strict';
// How a cancelled child is watched until it ends (ending.js): the reading of its CPU time, and
// the kill where that cannot be read. Real children are in client.test.js.
const assert = require('node:assert/strict');
const { test } = require('node:test');

const { cpuTicks, readCpuTicks, watchEnding } = require('../ending');

// Fields 3 to 13 of a /proc/<pid>/stat line, then utime and stime, then the rest.
const stat = (name, utime, stime) =>
  `4242 (${name}) R 1 4242 4242 0 -1 4194304 170 0 0 0 ${utime} ${stime} 0 0 20 0 3 0 98 1 2\n`;

test('CPU time is utime + stime, whatever the command name holds', () => {
  const rows = [
    // [name, the text, the ticks]
    ['a plain name', stat('quillmor-speech', 120, 30), 150],
    ['a name with spaces and parentheses', stat('a) R 1 2 (b', 7, 5), 12],
    ['a name that is a closing parenthesis', stat(')', 0, 1), 1],
    ['no CPU time yet', stat('sh', 0, 0), 0],
    ['cut short after utime', '4242 (sh) R 1 4242 4242 0 -1 4194304 170 0 0 0 9', null],
    ['no parenthesis', '4242 sh R 1 4242 4242 0 -1 4194304 170 0 0 0 9 9 0 0', null],
    ['a field that is not a count', stat('sh', '-1', 2), null],
    ['a field that is not a number', stat('sh', 3, 'x'), null],
    ['past what a double counts exactly', stat('sh', '9007199254740992', 1), null],
    ['empty', '', null],
  ];
  for (const [name, text, ticks] of rows) assert.equal(cpuTicks(text), ticks, name);
});

test('a process that exists has a CPU time; one that does not, none', () => {
  if (process.platform !== 'linux') return;
  assert.equal(typeof readCpuTicks(process.pid), 'number');
  assert.equal(readCpuTicks(-1), null);
});

// A stand-in for a child: it records the signals it is sent and resolves `killed` on SIGKILL.
function fakeChild() {
  const child = { pid: 4242, signals: [] };
  child.killed = new Promise((resolve) => {
    child.kill = (signal) => {
      child.signals.push(signal);
      if (signal === 'SIGKILL') resolve();
    };
  });
  return child;
}

test('a child is SIGKILLed where its CPU time cannot be read, when it stalls, and at the ceiling', { timeout: 60000 }, async () => {
  let ticks = 0;
  const rows = [
    // [name, what the CPU time reads, cancel options]
    ['no /proc: the plain timer', () => null, { killAfterMs: 50 }],
    ['a CPU time that stays the same', () => 7, { killAfterMs: 50 }],
    ['a CPU time that goes on growing, at the ceiling', () => ++ticks, { killAfterMs: 50, killCeilingMs: 300 }],
    ['no wait', () => ++ticks, { killAfterMs: 0 }],
  ];
  for (const [name, readCpu, options] of rows) {
    const child = fakeChild();
    watchEnding(child, options, readCpu);
    await child.killed;
    assert.deepEqual(child.signals, ['SIGKILL'], name);
  }
});

test('a child that has exited is not killed: stop() ends the watch', { timeout: 60000 }, async () => {
  for (const readCpu of [() => null, () => 7]) {
    const child = fakeChild();
    const watch = watchEnding(child, { killAfterMs: 50 }, readCpu);
    watch.stop();
    // Later than any kill of the watch would have come.
    await new Promise((resolve) => setTimeout(resolve, 400));
    assert.deepEqual(child.signals, [], String(readCpu));
  }
});
