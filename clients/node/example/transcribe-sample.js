// Transcribes an audio file: decode turns it into 16 kHz PCM, one serve session recognises it.
// Usage: node example/transcribe-sample.js [path of quillmor-speech] [audio file]
// Without a file it takes the repository's sample (samples/ at the top of this checkout).
'use strict';
const path = require('node:path');
const { decode, Session } = require('..');

async function main() {
  const binary = process.argv[2] ?? 'quillmor-speech';
  const audio = process.argv[3] ?? path.join(__dirname, '../../../samples/sense-and-sensibility.ogg');
  const pcm = await decode(audio, { binary });
  const session = new Session({ binary, locale: 'en-US', sampleRate: 16000 });
  // The audio, then the end frame. A failure rejects this too, and the loop below throws it.
  const sending = session.write(pcm).then(() => session.end());
  sending.catch(() => {});
  const clear = process.stdout.isTTY ? '\r\x1b[K' : '';  // partials are shown only on a terminal
  for await (const event of session) {
    if (event.type === 'partial' && clear) process.stdout.write(`${clear}… ${event.text.slice(-70)}`);
    if (event.type === 'final') console.log(`${clear}[${event.start.toFixed(2)}–${event.end.toFixed(2)}] ${event.text}`);
  }
  const { finals } = await sending;
  console.log(`${finals.length} utterances, ${(pcm.length / 32000).toFixed(1)} s of audio`);
}

main().catch((error) => { console.error(`${error.code}: ${error.message}`); process.exitCode = 1; });
