#!/usr/bin/env python3
"""Field benchmark of the recognizer: the audio hosts really send, against PocketSphinx's own
batch decoder (pocketsphinx_batch, one model load for all the pieces) on the same audio with the
same model, measured in the same run. Prints figures, asserts nothing.

All audio is made here with ffmpeg from Debian's pocketsphinx-testdata:
1. WER of the finals on the test clips (LibriVox and cards) at their recorded level and scaled
   by -34 dB, each clip a session of its own, and on the clips streamed back to back in one
   session with 0.3 s of silence between them in 20 ms frames (the batch decoder given the
   same stream in 20 s pieces); on that stream, how often a final differs from the utterance's
   last partial and the share of partials that change a word the previous one showed (partials
   are emitted by audio position, so the pace the audio is sent at does not change them).
   With --compare, another build (say main's) is measured in the same run.
2. Whether the final lines of the same audio are identical in 5, 20, 100 and 1000 ms frames.
3. Continuous overlapping speech (the LibriVox clips one after another, mixed with themselves
   1.7 s later) of each length asked for, pushed at full speed in 20 ms frames: RTF, peak RSS,
   number of finals, longest stretch of audio without a final, output KB per audio minute;
   the batch decoder on the same audio cut in 20 s pieces for the RTF and RSS.
4. Session start (a start frame and an end frame, no audio) against the engine's tool
   (pocketsphinx_continuous) loading the same model on 0.1 s of silence, interleaved: wall time
   and peak RSS.
5. Confidence of the finals' words (recognizer_bench --finals of the same build), each word
   marked right or wrong by aligning the finals with the reference: mean confidence of right and
   of wrong words, the share of wrong words above 0.8, and how often a right word ranks above a
   wrong one (AUC), on the clips at their level, at -34 dB, under pink noise and under another
   voice 12 dB lower.
6. Words invented per minute of synthetic music (four kinds), white, pink and brown noise,
   silence and a -60 dB room tone; and what the music rule costs: the words of the LibriVox clips
   with the first kind of music under them at -20, -12 and -6 dB, against the same clips alone.
7. At real-time pace (sent in 20 ms frames as the audio clock allows), on the bundled sample and
   on the test clips back to back with 1 s pauses, each stream --pace-runs times: per phrase, the
   delay from the end of its audio to its final (median and worst over the runs) and how long
   before the final the partial with the final's words came (the early pass's words, shown while
   the pause is still being confirmed), the session opened 2 s before the audio; then the CPU
   seconds per second of audio of a minute of continuous speech at full speed, pinned to one
   core, against pocketsphinx_continuous on the same audio and core, and the same minute sent at
   real-time pace (pocketsphinx_continuous reading it from a pipe at that pace). The load
   average is printed before and after.
8. Formatted text: on the LibriVox clips, whose novel's printed punctuation is written down
   below as their references, the WER counted with case and punctuation (each token with its
   attached punctuation compared as it stands) beside the normalised WER; precision and recall
   of commas and of sentence ends (a final's closing mark against the printed mark there); and
   on the cards clips, how many spoken numbers from ten up come out as prose writes them (as
   digits, spelled out where a final begins with one).
9. Mandarin, with CMUSphinx's 8 kHz Mandarin model (the team's copy in ../shared/models beside the
   source, installed by serve from a loopback server into a store of the run's own; skipped when
   it is absent): on ../shared/audio/zh/*.wav and Mandarin made from them (joined with a pause,
   scaled by -34 dB, under pink noise, sent at 44.1 kHz and in 10 ms frames, cut in the middle
   of a word), how far serve's
   finals are from the batch decoder's hypothesis on the same audio resampled to 8 kHz
   (character edit distance over the hypothesis' length) and the RTF of both; session start and
   peak RSS against pocketsphinx_continuous loading the same model; characters invented on a
   minute of each kind of synthetic music and of white and pink noise.
10. Only with --only behind: continuous speech (--minutes, the first length) at real-time pace
   with the recognizer on one core shared with --spinners busy loops (a machine too loaded for
   it): how far behind the host's clock its finals fall, when partials stop, and its words
   against the same audio at full speed.
11. Read prose: the LibriVox clips joined in the novel's order, each cut to its words (where
   they are from the batch decoder made to read exactly the transcription), joined by a clause
   pause (0.35 to 0.5 s) where print has a comma, colon or semicolon and a sentence pause (0.8 to
   1 s) where it ends a sentence (the lines the clips skip after the third end one), and in two
   of the streams with a 0.4 s breath cut into each clip where print has no mark; where a stream
   stops is not scored. For this build and --compare's: finals per printed sentence;
   precision and recall of sentence ends (. ? ! against the printed mark where the alignment puts
   the word) and of commas; finals closed where the sentence goes on, and finals cut mid-sentence;
   the precision of question marks; the normalised and the formatted WER; at real-time pace, the
   delay from a sentence's last word to its final (median and worst); and at each kind of join,
   how often a final ends there, is closed there or has a comma there.

Finals are written as a person writes (capitals, punctuation, digits); every WER but section 8's
formatted one reads them back as spoken words first (spoken_words).

    bench/field_bench.py [BUILD_DIR] [--compare OTHER_BUILD_DIR] [--minutes 3 [30 ...]] [--runs N]
                         [--pace-runs N] [--spinners N]
                         [--only wer|frames|continuous|start|confidence|invented|pace|formatted|
                                 mandarin|behind|sentences]
"""
import argparse
import json
import os
import re
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unicodedata

MODEL = "/usr/share/pocketsphinx/model/en-us"
TESTDATA = "/usr/share/pocketsphinx/test/data"
MODEL_ARGUMENTS = ["-hmm", f"{MODEL}/en-us", "-lm", f"{MODEL}/en-us.lm.bin",
                   "-dict", f"{MODEL}/cmudict-en-us.dict", "-logfn", "/dev/null"]
CONTINUOUS = ["pocketsphinx_continuous"] + MODEL_ARGUMENTS
SAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "samples",
                      "sense-and-sensibility.ogg")


def references():
    """(wav path, reference words) of every test clip."""
    clips = []
    for folder, listing in (("librivox", "transcription"), ("cards", "cards.transcription")):
        with open(f"{TESTDATA}/{folder}/{listing}") as f:
            for line in f:
                match = re.match(r"<s>(.*)</s>\s*\((.*)\)", line.strip())
                if match:
                    clips.append((f"{TESTDATA}/{folder}/{match.group(2)}.wav",
                                  match.group(1).split()))
    return clips


# The LibriVox clips as Sense and Sensibility prints them (chapter 1): each clip's words with the
# punctuation printed after them. The readers' own words ("mister") are the printed ones.
PRINTED = {
    "sense_and_sensibility_01_austen_64kb-0870": "and Mr. John Dashwood had then leisure to "
    "consider how much there might be prudently in his power to do for them.",
    "sense_and_sensibility_01_austen_64kb-0880": "He was not an ill-disposed young man,",
    "sense_and_sensibility_01_austen_64kb-0890": "unless to be rather cold hearted and rather "
    "selfish is to be ill-disposed:",
    "sense_and_sensibility_01_austen_64kb-0920": "Had he married a more amiable woman, he might "
    "have been made still more respectable than he was:",
    "sense_and_sensibility_01_austen_64kb-0930": "he might even have been made amiable himself;",
}

UNITS = "zero one two three four five six seven eight nine ten eleven twelve thirteen fourteen " \
        "fifteen sixteen seventeen eighteen nineteen".split()
TENS = "_ _ twenty thirty forty fifty sixty seventy eighty ninety".split()
ORDINALS = {"one": "first", "two": "second", "three": "third", "five": "fifth", "eight": "eighth",
            "nine": "ninth", "twelve": "twelfth"}


def number_words(n):
    """A whole number as spoken: 105 → one hundred five, 40000 → forty thousand."""
    if n < 20:
        return [UNITS[n]]
    if n < 100:
        return [TENS[n // 10]] + ([UNITS[n % 10]] if n % 10 else [])
    for size, name in ((10 ** 9, "billion"), (10 ** 6, "million"), (1000, "thousand"),
                       (100, "hundred")):
        if n >= size:
            return number_words(n // size) + [name] + (number_words(n % size) if n % size else [])
    return []


def spoken_token(token):
    """The spoken words of one written token, lower case and without punctuation."""
    token = token.lower().strip(".,?!;:\"'()—-")
    if token in ("mr", "mrs", "dr", "st", "ms") or not re.search(r"\d", token):
        return [part for part in token.split("-") if part]
    money = token.startswith("$")
    percent = token.endswith("%")
    token = token.strip("$%")
    time_of_day = re.fullmatch(r"(\d+):(\d\d)", token)
    if time_of_day:
        hour, minute = int(time_of_day.group(1)), time_of_day.group(2)
        return number_words(hour) + (["oh", UNITS[int(minute[1])]] if minute[0] == "0"
                                     else number_words(int(minute)))
    ordinal = re.fullmatch(r"(\d+)(st|nd|rd|th)", token)
    if ordinal:
        words = number_words(int(ordinal.group(1)))
        last = words[-1]
        words[-1] = ORDINALS.get(last, last[:-1] + "ieth" if last.endswith("y") else last + "th")
        return words
    whole, _, fraction = token.replace(",", "").partition(".")
    if not whole.isdigit() or (fraction and not fraction.isdigit()):
        return [token]
    n = int(whole)
    if 1100 <= n <= 1999 and not fraction and not money and not percent and n % 100:
        words = number_words(n // 100) + (["oh", UNITS[n % 10]] if n % 100 < 10
                                          else number_words(n % 100))
    else:
        words = number_words(n)
    if fraction:
        words += ["point"] + [UNITS[int(d)] for d in fraction]
    if money:
        words += ["dollars"]
    if percent:
        words += ["percent"]
    return words


def spoken_words(text):
    """Written text read back as spoken words: case and punctuation dropped, digits spoken."""
    return [word for token in text.split() for word in spoken_token(token)]


def pcm16(argv_input, filters=None, rate=16000, stdin_bytes=None):
    """ffmpeg's output as signed 16-bit mono PCM at `rate`."""
    argv = ["ffmpeg", "-v", "error"] + argv_input
    if filters:
        argv += ["-filter_complex", filters]
    argv += ["-f", "s16le", "-ac", "1", "-ar", str(rate), "-"]
    return subprocess.run(argv, input=stdin_bytes, check=True, capture_output=True).stdout


def resampled(pcm, rate, to):
    return pcm16(["-f", "s16le", "-ar", str(rate), "-ac", "1", "-i", "-"], rate=to, stdin_bytes=pcm)


def write_wav(path, pcm, rate=16000):
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "s16le", "-ar", str(rate), "-ac", "1",
                    "-i", "-", path], input=pcm, check=True)


EN_REQUEST = b'{"locale":"en-US"}'


def frames(pcm, ms=20, rate=16000, request=EN_REQUEST):
    """A session's stdin: the start request, the PCM in `ms` frames, the end frame."""
    out = bytearray(struct.pack(">BI", 1, len(request)) + request)
    step = rate * ms // 1000 * 2
    for at in range(0, len(pcm), step):
        piece = pcm[at:at + step]
        out += struct.pack(">BI", 2, len(piece)) + piece
    out += struct.pack(">BI", 3, 0)
    return bytes(out)


def run_measured(argv, stdin_bytes=b"", env=None):
    """stdout, wall time and peak RSS (MiB, from GNU time) of one child (argv may begin with
    taskset and its arguments), in `env` when given."""
    began = time.perf_counter()
    child = subprocess.run(["/usr/bin/time", "-f", "%M"] + argv, input=stdin_bytes,
                           capture_output=True, env=env)
    wall = time.perf_counter() - began
    if child.returncode != 0:
        sys.exit(f"{argv[0]} failed with status {child.returncode}")
    return child.stdout, wall, int(child.stderr.split()[-1]) / 1024


def batch_decode(work, pieces, prefix=(), model_arguments=MODEL_ARGUMENTS):
    """The batch decoder's hypothesis of every piece of PCM (one model load), its wall time and
    peak RSS."""
    folder = f"{work}/batch"
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    with open(f"{folder}/ctl", "w") as ctl:
        for n, pcm in enumerate(pieces):
            with open(f"{folder}/{n:05}.raw", "wb") as f:
                f.write(pcm)
            ctl.write(f"{n:05}\n")
    _, wall, rss = run_measured(list(prefix) + ["pocketsphinx_batch", "-adcin", "yes", "-cepdir", folder,
                                 "-cepext", ".raw", "-adchdr", "0", "-ctl", f"{folder}/ctl",
                                 "-hyp", f"{folder}/hyp"] + model_arguments)
    hyps = {}
    with open(f"{folder}/hyp") as f:
        for line in f:
            match = re.match(r"(.*)\((\d+) [-\d]+\)\s*$", line)
            if match:
                hyps[int(match.group(2))] = match.group(1).split()
    return [hyps.get(n, []) for n in range(len(pieces))], wall, rss


def finals(out):
    """(start, end, text) of every final line."""
    result = []
    for line in out.decode().splitlines():
        event = json.loads(line)
        if event.get("type") == "final":
            result.append((event["start"], event["end"], event["text"]))
    return result


def agreement(out):
    """(finals differing from their utterance's last partial, finals with a partial before them,
    partials changing a word the previous partial of the utterance showed, partials following
    another of the same utterance)."""
    differing = with_partial = changing = following = 0
    previous = None
    for line in out.decode().splitlines():
        event = json.loads(line)
        if event.get("type") == "partial":
            words = spoken_words(event["text"])
            if previous is not None:
                following += 1
                shown = previous[:len(words)]
                if len(words) < len(previous) or words[:len(shown)] != shown:
                    changing += 1
            previous = words
        elif event.get("type") == "final":
            if previous is not None:
                with_partial += 1
                differing += spoken_words(event["text"]) != previous
            previous = None
    return differing, with_partial, changing, following


def edit_distance(a, b):
    row = list(range(len(b) + 1))
    for i, x in enumerate(a, 1):
        previous, row[0] = row[0], i
        for j, y in enumerate(b, 1):
            previous, row[j] = row[j], min(row[j] + 1, row[j - 1] + 1, previous + (x != y))
    return row[len(b)]


def wer_section(binaries, work):
    print("== 1. WER of finals on the test clips (LibriVox and cards) against the batch decoder")
    clips = references()
    words = sum(len(reference) for _, reference in clips)
    for label, volume in (("recorded level", "volume=1"), ("-34 dB", "volume=-34dB")):
        pcms = [pcm16(["-i", path], f"[0:a]{volume}") for path, _ in clips]
        hyps, _, _ = batch_decode(work, pcms)
        batch = sum(edit_distance(ref, hyp) for (_, ref), hyp in zip(clips, hyps))
        figures = []
        for name, binary in binaries:
            errors = 0
            for pcm, (_, reference) in zip(pcms, clips):
                out = run_measured([binary, "serve"], frames(pcm))[0]
                errors += edit_distance(reference, spoken_words(" ".join(t for _, _, t in finals(out))))
            figures.append(f"{name} WER {errors / words:.3f}")
        print(f"one by one, {label:14}: {'   '.join(figures)}   batch decoder WER "
              f"{batch / words:.3f}   ({len(clips)} clips, {words} words)")

    gap = bytes(int(0.3 * 16000) * 2)
    stream = b"".join(pcm16(["-i", path]) + gap for path, _ in clips)
    reference = [word for _, clip_words in clips for word in clip_words]
    pieces = [stream[at:at + 20 * 32000] for at in range(0, len(stream), 20 * 32000)]
    hyps, _, _ = batch_decode(work, pieces)
    batch = edit_distance(reference, [word for hyp in hyps for word in hyp])
    figures, agreements = [], []
    for name, binary in binaries:
        out, wall, _ = run_measured([binary, "serve"], frames(stream))
        hyp = spoken_words(" ".join(t for _, _, t in finals(out)))
        figures.append(f"{name} WER {edit_distance(reference, hyp) / len(reference):.3f}")
        differing, with_partial, changing, following = agreement(out)
        agreements.append(f"{name}: {differing}/{with_partial} finals differ from their last "
                          f"partial, {changing}/{following} partials change a shown word, "
                          f"RTF {wall / (len(stream) / 32000):.3f}")
    print(f"back to back, 0.3 s gaps, 20 ms frames: {'   '.join(figures)}   batch decoder WER "
          f"{batch / len(reference):.3f} (in 20 s pieces)   ({len(stream) / 32000:.1f} s)")
    for line in agreements:
        print(f"  {line}")


def edit_table(reference, hypothesis):
    """The edit distances of every prefix of the reference to every prefix of the hypothesis."""
    n, m = len(reference), len(hypothesis)
    d = [[i + j if i == 0 or j == 0 else 0 for j in range(m + 1)] for i in range(n + 1)]
    for i in range(1, n + 1):
        for j in range(1, m + 1):
            d[i][j] = min(d[i - 1][j] + 1, d[i][j - 1] + 1,
                          d[i - 1][j - 1] + (reference[i - 1] != hypothesis[j - 1]))
    return d


def aligned_pairs(reference, hypothesis):
    """(reference index, hypothesis index) of the words the alignment matches."""
    n, m = len(reference), len(hypothesis)
    d = edit_table(reference, hypothesis)
    pairs, i, j = [], n, m
    while i > 0 and j > 0:
        if d[i][j] == d[i - 1][j - 1] + (reference[i - 1] != hypothesis[j - 1]):
            if reference[i - 1] == hypothesis[j - 1]:
                pairs.append((i - 1, j - 1))
            i, j = i - 1, j - 1
        elif d[i][j] == d[i - 1][j] + 1:
            i -= 1
        else:
            j -= 1
    return pairs[::-1]


def aligned_right(reference, hypothesis):
    """For each hypothesis word, whether the alignment with the reference matches it."""
    right = [False] * len(hypothesis)
    for _, j in aligned_pairs(reference, hypothesis):
        right[j] = True
    return right


def bench_finals(build, work, pcm):
    """The finals of recognizer_bench --finals: (start, end, [(word, confidence)])."""
    path = f"{work}/finals.raw"
    with open(path, "wb") as f:
        f.write(pcm)
    out = subprocess.run([f"{build}/bench/recognizer_bench", "--finals", path], check=True,
                         capture_output=True).stdout.decode()
    return [(e["start"], e["end"], e["words"]) for e in map(json.loads, out.splitlines())]


def confidence_section(build, work):
    print("\n== 5. confidence of right and wrong words in finals")
    clips = references()
    other = f"{TESTDATA}/cards/005.wav"
    conditions = [("recorded level", [], "[0:a]anull"), ("-34 dB", [], "[0:a]volume=-34dB"),
                  ("pink noise", ["-f", "lavfi", "-i", "anoisesrc=c=pink:a=0.08:d=40"],
                   "[0:a][1:a]amix=inputs=2:duration=first:normalize=0"),
                  ("another voice", ["-i", other],
                   "[1:a]volume=-12dB[b];[0:a][b]amix=inputs=2:duration=first:normalize=0")]
    every_right, every_wrong = [], []
    for label, under, graph in conditions:
        right, wrong = [], []
        for path, reference in clips:
            words = [w for _, _, ws in bench_finals(build, work, pcm16(["-i", path] + under, graph))
                     for w in ws]
            for (_, confidence), ok in zip(words, aligned_right(reference, [w for w, _ in words])):
                (right if ok else wrong).append(confidence)
        every_right += right
        every_wrong += wrong
        print(f"{label:15} {confidence_figures(right, wrong)}")
    print(f"{'all':15} {confidence_figures(every_right, every_wrong)}")


def confidence_figures(right, wrong):
    if not right or not wrong:
        return f"{len(right)} right, {len(wrong)} wrong words"
    above = sum(r > w for r in right for w in wrong) + 0.5 * sum(
        r == w for r in right for w in wrong)
    return (f"right words {len(right):3} mean {statistics.mean(right):.3f}   wrong words "
            f"{len(wrong):3} mean {statistics.mean(wrong):.3f}, above 0.8: "
            f"{sum(w > 0.8 for w in wrong) / len(wrong):.2f}   AUC {above / (len(right) * len(wrong)):.3f}")


# Synthetic music, one aevalsrc expression per kind, shared with the tests' fixtures.
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "data",
                       "synthetic_music.txt")) as music_file:
    MUSIC = [line.strip() for line in music_file if line.strip() and not line.startswith("#")]


def invented_section(binary):
    print("\n== 6. words invented per minute, and what the music rule costs")
    sources = [(f"music {n + 1}", f"aevalsrc='{e}':s=16000:d=60") for n, e in enumerate(MUSIC)]
    sources += [(f"{color} noise", f"anoisesrc=c={color}:a=0.3:d=60")
                for color in ("white", "pink", "brown")]
    sources += [("silence", "anullsrc=r=16000:d=60"),
                ("-60 dB room tone", "anoisesrc=c=pink:a=0.001:d=60")]
    for label, source in sources:
        out = run_measured([binary, "serve"], frames(pcm16(["-f", "lavfi", "-i", source])))[0]
        words = spoken_words(" ".join(t for _, _, t in finals(out)))
        print(f"{label:17} {len(words):3} words per minute  {' '.join(words)[:60]}")
    clips = [(path, reference) for path, reference in references() if "librivox" in path]
    music = ["-f", "lavfi", "-i", f"aevalsrc='{MUSIC[0]}':s=16000:d=40"]
    for label, graph in [("alone", "[0:a]anull")] + [
            (f"music at {db} dB", f"[1:a]volume={db}dB[m];[0:a][m]amix=inputs=2:duration=first:"
             "normalize=0") for db in (-20, -12, -6)]:
        delivered = errors = total = 0
        for path, reference in clips:
            out = run_measured([binary, "serve"], frames(pcm16(["-i", path] + music, graph)))[0]
            hypothesis = spoken_words(" ".join(t for _, _, t in finals(out)))
            delivered += len(hypothesis)
            errors += edit_distance(reference, hypothesis)
            total += len(reference)
        print(f"LibriVox clips, {label:15}: {delivered:3} words delivered for {total}, "
              f"WER {errors / total:.3f}")


def pace_section(binary, work, runs):
    print("\n== 7. real-time pace: phrase end to final, and the cost of continuous speech")
    print(f"load average before: {' '.join(f'{x:.2f}' for x in os.getloadavg())}")
    pause = bytes(32000)
    stream, ends = pause, []
    for path, _ in references():
        stream += pcm16(["-i", path])
        ends.append(len(stream) / 32000)
        stream += pause
    sample = pcm16(["-i", SAMPLE])
    for label, pcm, phrase_ends in (("bundled sample", sample + bytes(32000),
                                     sample_phrase_ends(sample)),
                                    ("testdata clips with 1 s pauses", stream, ends)):
        report_pace(label, [paced_session(binary, pcm, phrase_ends) for _ in range(runs)],
                    phrase_ends)
    cost_section(binary, work, runs)
    print(f"load average after: {' '.join(f'{x:.2f}' for x in os.getloadavg())}")


def report_pace(label, sessions, ends):
    """Per phrase over the runs: delay from the phrase's end to its final (median, worst), and
    how long before that final the partial with the final's words came (the early pass's words
    shown while the pause was still being confirmed; 0 when the final followed it at once)."""
    print(f"{label}: {len(ends)} phrases, {len(sessions)} paced runs")
    all_delays = []
    for n, end in enumerate(ends):
        delays = [s[n][0] for s in sessions if s[n]]
        leads = [s[n][1] for s in sessions if s[n] and s[n][1] is not None]
        all_delays += delays
        if not delays:
            print(f"  phrase ending {end:6.2f} s: no final")
            continue
        shown = (f"partial with the final's words {statistics.median(leads):.2f} s before it "
                 f"(median; {sum(x >= 0.05 for x in leads)} of {len(delays)} runs >= 0.05 s)"
                 if leads else "no partial with the final's words")
        print(f"  phrase ending {end:6.2f} s: final after median {statistics.median(delays):.2f} "
              f"s, worst {max(delays):.2f} s; {shown}")
    if all_delays:
        print(f"  all phrases: median {statistics.median(all_delays):.2f} s, worst "
              f"{max(all_delays):.2f} s")


def cpu_seconds(argv, stdin_bytes=b""):
    """User plus system CPU seconds of one child (from GNU time)."""
    child = subprocess.run(["/usr/bin/time", "-f", "%U %S"] + argv, input=stdin_bytes,
                           capture_output=True)
    if child.returncode != 0:
        sys.exit(f"{argv[0]} failed with status {child.returncode}")
    user, system = child.stderr.split()[-2:]
    return float(user) + float(system)


def cost_section(binary, work, runs):
    """CPU seconds per second of audio of a minute of continuous speech at full speed, both
    pinned to one core, against pocketsphinx_continuous on the same audio (median of the runs)."""
    pcm = continuous_speech(1)
    seconds = len(pcm) / 32000
    wav = f"{work}/continuous.wav"
    write_wav(wav, pcm)
    ours, peer = [], []
    for _ in range(runs):
        ours.append(cpu_seconds(["taskset", "-c", "1", binary, "serve"], frames(pcm)))
        peer.append(cpu_seconds(["taskset", "-c", "1"] + CONTINUOUS + ["-infile", wav]))
    print(f"{seconds:.0f} s of continuous speech at full speed, one core, median of {runs}: "
          f"ours {statistics.median(ours) / seconds:.3f} CPU-s per audio second (live pass, "
          f"second passes and early passes), pocketsphinx_continuous "
          f"{statistics.median(peer) / seconds:.3f}")
    # A live host sends as the audio is captured: the recognizer then waits for audio between
    # pieces, and its cost per audio second is what a host sees, beside the engine's tool reading
    # the same audio from a pipe at the same pace.
    request = frames(pcm)
    header = 5 + len(EN_REQUEST)
    ours_chunks = [request[at:at + 645] for at in range(header, len(request) - 5, 645)]
    ours_paced, peer_paced = [], []
    for _ in range(runs):
        ours_paced.append(paced_cpu([binary, "serve"], request[:header], ours_chunks,
                                    request[-5:]))
        peer_paced.append(paced_cpu(CONTINUOUS + ["-infile", "/dev/stdin"], b"",
                                    [pcm[at:at + 640] for at in range(0, len(pcm), 640)], b""))
    print(f"the same audio at real-time pace in 20 ms pieces, median of {runs}: ours "
          f"{statistics.median(ours_paced) / seconds:.3f} CPU-s per audio second, "
          f"pocketsphinx_continuous reading it from a pipe "
          f"{statistics.median(peer_paced) / seconds:.3f}")


def paced_cpu(argv, head, chunks, tail):
    """User plus system CPU seconds of one child sent `head`, then one chunk every 20 ms, then
    `tail` and the end of its stdin; its stdout is read and dropped."""
    child = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL)
    reader = threading.Thread(target=child.stdout.read)
    reader.start()
    child.stdin.write(head)
    child.stdin.flush()
    began = time.perf_counter()
    for n, chunk in enumerate(chunks):
        delay = began + n * 0.02 - time.perf_counter()
        if delay > 0:
            time.sleep(delay)
        child.stdin.write(chunk)
        child.stdin.flush()
    child.stdin.write(tail)
    child.stdin.close()
    reader.join()
    _, status, usage = os.wait4(child.pid, 0)
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        sys.exit(f"{argv[0]} failed with status {child.returncode}")
    return usage.ru_utime + usage.ru_stime


def behind_section(binary, minutes, spinners):
    """Continuous speech at real-time pace on one core shared with busy loops: how far behind
    the host's clock the finals fall (the wall time since the audio began minus the end of the
    latest final), whether partials stop while behind, and the words delivered against the same
    audio at full speed on a free core."""
    print(f"\n== 10. {minutes} min of continuous speech at real-time pace on one core shared "
          f"with {spinners} busy loops")
    pcm = continuous_speech(minutes)
    busy = [subprocess.Popen(["taskset", "-c", "1", "sh", "-c", "while :; do :; done"])
            for _ in range(spinners)]
    try:
        began, lines = paced_session(binary, pcm, None, prefix=["taskset", "-c", "1"])
    finally:
        for child in busy:
            child.kill()
            child.wait()
    seconds = len(pcm) / 32000
    behind = [(at - began) - event["end"] for at, event in lines if event["type"] == "final"]
    partials = [at - began for at, event in lines if event["type"] == "partial"]
    words = sum(len(event["text"].split()) for _, event in lines if event["type"] == "final")
    done = [at - began for at, event in lines if event["type"] == "done"]
    free = finals(run_measured([binary, "serve"], frames(pcm))[0])
    print(f"finals behind the clock: at most {max(behind):.1f} s, last {behind[-1]:.1f} s; "
          f"done {done[0] - seconds:.1f} s after the end of the audio; partials "
          f"{len(partials)} (last at {max(partials, default=0):.0f} s of {seconds:.0f}); words "
          f"{words} against {sum(len(t.split()) for _, _, t in free)} at full speed")


def sample_phrase_ends(pcm):
    """Where the phrases of the bundled sample end: before each run of at least 0.5 s of digital
    silence (the pauses that join them) and at the end."""
    samples = struct.unpack(f"<{len(pcm) // 2}h", pcm)
    ends, quiet_from = [], None
    for at in range(0, len(samples), 800):
        silent = max(abs(x) for x in samples[at:at + 800]) < 4
        if silent and quiet_from is None:
            quiet_from = at
        elif not silent and quiet_from is not None:
            if at - quiet_from >= 8000:
                ends.append(quiet_from / 16000)
            quiet_from = None
    return ends + [len(samples) / 16000]


def paced_session(binary, stream, ends, lead_in=2.0, prefix=()):
    """Sends the stream at real-time pace in 20 ms frames. For each phrase end: nothing when no
    final came after it, else the delay from the end to the first final after it, and how long
    before that final the last partial with the same text came (None when there was none)."""
    child = subprocess.Popen(list(prefix) + [binary, "serve"], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE)
    lines = []

    def read():
        for line in child.stdout:
            lines.append((time.perf_counter(), json.loads(line)))

    reader = threading.Thread(target=read)
    reader.start()
    data = frames(stream)
    header = 5 + len(EN_REQUEST)
    child.stdin.write(data[:header])
    child.stdin.flush()
    # A host opens its session before the speaker starts: the model loads meanwhile.
    time.sleep(lead_in)
    began = time.perf_counter()
    step = 5 + 640
    try:
        for n, at in enumerate(range(header, len(data) - 5, step)):
            delay = began + (n + 1) * 0.02 - time.perf_counter()
            if delay > 0:
                time.sleep(delay)
            child.stdin.write(data[at:at + step])
            child.stdin.flush()
        child.stdin.write(data[-5:])
        child.stdin.close()
    except BrokenPipeError:  # the child ended before its input did: said below
        try:
            child.stdin.close()
        except BrokenPipeError:
            pass
    reader.join()
    if child.wait() != 0 or not lines or lines[-1][1]["type"] != "done":
        sys.exit(f"{binary} serve ended with status {child.returncode} after "
                 f"{time.perf_counter() - began:.1f} s of paced audio, its last line "
                 f"{lines[-1][1] if lines else None}")
    if ends is None:
        return began, lines
    outcome = []
    for end in ends:
        finals_after = [(at, event) for at, event in lines
                        if event["type"] == "final" and at - began > end]
        if not finals_after:
            outcome.append(None)
            continue
        at, final = finals_after[0]
        shown = [a for a, event in lines
                 if a <= at and event["type"] == "partial"
                 and spoken_words(event["text"]) == spoken_words(final["text"])]
        outcome.append((at - began - end, at - shown[-1] if shown else None))
    return outcome


def frame_size_section(binary):
    print("\n== 2. the same audio in 5, 20, 100 and 1000 ms frames")
    pcm = b"".join(pcm16(["-i", path]) + bytes(16000) for path, _ in references())
    outcomes = {ms: finals(run_measured([binary, "serve"], frames(pcm, ms))[0])
                for ms in (5, 20, 100, 1000)}
    same = all(outcome == outcomes[20] for outcome in outcomes.values())
    print(f"{len(pcm) / 32000:.1f} s of audio, {len(outcomes[20])} finals in 20 ms frames; "
          f"finals identical across frame sizes: {'yes' if same else 'no'}")


def continuous_speech(minutes):
    """16 kHz PCM of `minutes` of two overlapping voices."""
    clips = [path for path, _ in references() if "librivox" in path]
    one = b"".join(pcm16(["-i", path]) for path in clips)
    repeated = one * (int(minutes * 60 * 32000 / len(one)) + 2)
    inputs = ["-f", "s16le", "-ar", "16000", "-ac", "1", "-i", "-"]
    mixed = subprocess.run(["ffmpeg", "-v", "error"] + inputs + [
        "-filter_complex", "asplit[a][b];[b]adelay=1700[c];[a][c]amix=inputs=2:duration=first",
        "-f", "s16le", "-"], input=repeated, check=True, capture_output=True).stdout
    return mixed[:int(minutes * 60) * 32000]


def continuous_section(binary, work, minutes, peer=True):
    pcm = continuous_speech(minutes)
    seconds = len(pcm) / 32000
    print(f"\n== 3. {minutes} min of continuous overlapping speech at full speed")
    out, wall, rss = run_measured([binary, "serve"], frames(pcm))
    result = finals(out)
    ends = [0.0] + [end for _, end, _ in result] + [seconds]
    longest = max(b - a for a, b in zip(ends, ends[1:]))
    print(f"ours:  RTF {wall / seconds:.3f}  peak RSS {rss:.1f} MiB  {len(result)} finals  "
          f"longest stretch without a final {longest:.1f} s  "
          f"output {len(out) / 1024 / (seconds / 60):.1f} KB per audio minute")
    if not peer:
        return
    pieces = [pcm[at:at + 20 * 32000] for at in range(0, len(pcm), 20 * 32000)]
    _, piece_wall, piece_rss = batch_decode(work, pieces)
    print(f"batch decoder on 20 s pieces: RTF {piece_wall / seconds:.3f}  peak RSS "
          f"{piece_rss:.1f} MiB; ours takes {wall / piece_wall:.2f}x its time")


def start_section(binary, work, runs):
    print(f"\n== 4. session start with no audio, {runs} interleaved runs (median)")
    wav = f"{work}/silence.wav"
    write_wav(wav, bytes(3200))
    session = frames(b"")
    ours, batch = [], []
    for _ in range(runs):
        ours.append(run_measured([binary, "serve"], session)[1:])
        batch.append(run_measured(CONTINUOUS + ["-infile", wav])[1:])
    our_wall, batch_wall = (statistics.median(w for w, _ in x) for x in (ours, batch))
    our_rss, batch_rss = (statistics.median(r for _, r in x) for x in (ours, batch))
    print(f"ours:                    {our_wall:.3f} s  {our_rss:.1f} MiB")
    print(f"pocketsphinx_continuous: {batch_wall:.3f} s  {batch_rss:.1f} MiB")
    print(f"ratio: time {our_wall / batch_wall:.2f}x, peak RSS {our_rss / batch_rss:.2f}x")


def marks_after(tokens):
    """Per spoken word of the tokens, the punctuation written after it ("" for none)."""
    marks = []
    for token in tokens:
        words = spoken_token(token)
        mark = re.search(r"[.,?!;:—]*$", token).group(0)
        if token.lower().rstrip(".") in ("mr", "mrs", "dr", "st", "ms"):
            mark = mark[1:]
        marks += [""] * (len(words) - 1) + [mark] if words else []
    return marks


def ratio(a, b):
    return f"{a / b:.2f}" if b else "n/a"


def formatted_section(binary):
    print("\n== 8. formatted text on the LibriVox clips (printed punctuation as reference)")
    formatted = plain = normalised = tokens = words = 0
    commas = {"right": 0, "written": 0, "printed": 0}
    ends = {"right": 0, "written": 0, "printed": 0, "clause": 0}
    capitals = finals_total = 0
    for name, printed in PRINTED.items():
        out = run_measured([binary, "serve"],
                           frames(pcm16(["-i", f"{TESTDATA}/librivox/{name}.wav"])))[0]
        texts = [t for _, _, t in finals(out)]
        hyp_tokens = " ".join(texts).split()
        ref_tokens = printed.split()
        ref_words, hyp_words = spoken_words(printed), spoken_words(" ".join(texts))
        formatted += edit_distance(ref_tokens, hyp_tokens)
        plain += edit_distance(ref_tokens, hyp_words)  # the text as it was before formatting
        tokens += len(ref_tokens)
        normalised += edit_distance(ref_words, hyp_words)
        words += len(ref_words)
        ref_marks, hyp_marks = marks_after(ref_tokens), marks_after(hyp_tokens)
        finals_total += len(texts)
        capitals += sum(t[:1].isupper() and t[-1:] in ".?!" for t in texts)
        # A final's closing mark is judged against the printed mark where the clip ends (its
        # last final) or where the alignment matches its last word; every matched word's comma
        # against the printed one.
        final_ends = {}
        at = 0
        for n, text in enumerate(texts):
            at += len(spoken_words(text))
            final_ends[at - 1] = n == len(texts) - 1
        pairs = dict((j, i) for i, j in aligned_pairs(ref_words, hyp_words))
        for j, last in final_ends.items():
            if not last and j not in pairs:
                continue
            printed_mark = ref_marks[-1] if last else ref_marks[pairs[j]]
            ends["written"] += 1
            ends["right"] += printed_mark in (".", "?", "!")
            ends["clause"] += printed_mark[:1] in (".", "?", "!", ";", ":", "\u2014")
        for j, i in pairs.items():
            if j in final_ends:
                continue
            commas["written"] += hyp_marks[j] == ","
            commas["right"] += hyp_marks[j] == "," and ref_marks[i] == ","
        commas["printed"] += sum(mark == "," for mark in ref_marks[:-1])
        ends["printed"] += sum(mark in (".", "?", "!") for mark in ref_marks)
    print(f"WER with case and punctuation {formatted / tokens:.3f} ({tokens} printed tokens), "
          f"normalised WER {normalised / words:.3f} ({words} words): gap "
          f"{formatted / tokens - normalised / words:.3f}; the same words unformatted (lower "
          f"case, no punctuation, numbers spelled): {plain / tokens:.3f}, gap "
          f"{plain / tokens - normalised / words:.3f}")
    print(f"finals that begin with a capital and end with . ? or !: {capitals}/{finals_total}")
    print(f"sentence ends: {ends['written']} written, precision {ratio(ends['right'], ends['written'])} "
          f"(printed . ? ! there; {ratio(ends['clause'], ends['written'])} counting ; : and "
          f"dashes), recall {ratio(ends['right'], ends['printed'])} ({ends['printed']} printed)")
    print(f"commas within finals: {commas['written']} written, precision "
          f"{ratio(commas['right'], commas['written'])}, recall "
          f"{ratio(commas['right'], commas['printed'])} ({commas['printed']} printed)")
    spoken = right = 0
    for path, reference in references():
        if "cards" not in path:
            continue
        out = run_measured([binary, "serve"], frames(pcm16(["-i", path])))[0]
        finals_tokens = [[token.strip(".,?!") for token in t.split()] for _, _, t in finals(out)]
        for word in reference:
            if word in UNITS[10:] or word in TENS[2:]:
                spoken += 1
                value = UNITS.index(word) if word in UNITS else 10 * TENS.index(word)
                # Digits within a sentence; spelled out where a final (a sentence) begins.
                right += any(token == (word.capitalize() if k == 0 else str(value))
                             for tokens in finals_tokens for k, token in enumerate(tokens))
    print(f"cards clips: {right}/{spoken} spoken numbers from ten up written as prose writes "
          "them (digits, spelled out where a final begins with one)")


# Read prose: the LibriVox clips read one after another in the novel's order. The clips leave out
# the novel's lines between the third and the fourth (", but he was, in general, well respected;
# ... of his ordinary duties."), which end a sentence: joined, the third clip's words end one.
PROSE_MARKS = {"sense_and_sensibility_01_austen_64kb-0890": "."}
# Word gaps, in seconds, at the joins: a clause pause where print has a comma, colon or
# semicolon, a sentence pause where it ends a sentence, a breath where it has no mark.
PROSE_STREAMS = [("as read", 0.35, 0.8, None), ("as read", 0.42, 0.9, None),
                 ("as read", 0.5, 1.0, None), ("breaths mid-clause", 0.4, 0.9, 1 / 3),
                 ("breaths mid-clause", 0.45, 0.8, 2 / 3)]
BREATH = 0.4
MARGIN = 0.1  # of the clip's own audio kept before its first and after its last word


def joined_printed(name):
    printed = PRINTED[name]
    return printed[:-1] + PROSE_MARKS[name] if name in PROSE_MARKS else printed


def word_times(work, path, spoken):
    """(start, end) in seconds of each of a clip's spoken words, from the batch decoder made to
    read exactly those words (a grammar of the one sentence) with its word segmentation."""
    folder = f"{work}/align"
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    with open(f"{folder}/clip.raw", "wb") as f:
        f.write(pcm16(["-i", path]))
    with open(f"{folder}/ctl", "w") as f:
        f.write("clip\n")
    with open(f"{folder}/clip.gram", "w") as f:
        f.write(f"#JSGF V1.0;\ngrammar clip;\npublic <s> = {' '.join(spoken)};\n")
    run_measured(["pocketsphinx_batch", "-adcin", "yes", "-cepdir", folder, "-cepext", ".raw",
                  "-adchdr", "0", "-ctl", f"{folder}/ctl", "-hyp", f"{folder}/hyp", "-hypseg",
                  f"{folder}/seg", "-jsgf", f"{folder}/clip.gram"] +
                 [a for a in MODEL_ARGUMENTS if a not in ("-lm", f"{MODEL}/en-us.lm.bin")])
    with open(f"{folder}/seg") as f:
        fields = f.read().split()
    # "clip S s T t A a L l" then (start frame, acoustic, language, word) per word, then the
    # last frame; 100 frames a second.
    segments = [(int(fields[at]), re.sub(r"\(\d+\)$", "", fields[at + 3]))
                for at in range(9, len(fields) - 1, 4)]
    bounds = [start for start, _ in segments[1:]] + [int(fields[-1])]
    times = [(start / 100, (end - 1) / 100) for (start, word), end in zip(segments, bounds)
             if not word.startswith(("<", "[", "+"))]
    words = [word for _, word in segments if not word.startswith(("<", "[", "+"))]
    if words != spoken:
        sys.exit(f"aligning {path}: the batch decoder read {words}")
    return times


def hypothesis_positions(reference, hypothesis):
    """For each hypothesis word, the index of the reference word the alignment puts it on: the
    one it matches or replaces, or for an inserted word the reference word before it (0 at the
    start)."""
    n, m = len(reference), len(hypothesis)
    d = edit_table(reference, hypothesis)
    positions, i, j = [0] * m, n, m
    while j > 0:
        if i > 0 and d[i][j] == d[i - 1][j - 1] + (reference[i - 1] != hypothesis[j - 1]):
            positions[j - 1] = i - 1
            i, j = i - 1, j - 1
        elif i > 0 and d[i][j] == d[i - 1][j] + 1:
            i -= 1
        else:
            positions[j - 1] = max(i - 1, 0)
            j -= 1
    return positions


def prose_clips(work):
    """Per LibriVox clip in print order: its PCM cut to its words (MARGIN either side), its
    printed tokens as joined, and per printed spoken word its (start, end) in that PCM and
    whether a token ends with it."""
    clips = []
    for (path, spoken), name in zip([c for c in references() if "librivox" in c[0]], PRINTED):
        if not path.endswith(f"/{name}.wav"):
            sys.exit(f"the LibriVox clips are not in print order at {path}")
        spoken_times = word_times(work, path, spoken)
        tokens = joined_printed(name).split()
        words = spoken_words(" ".join(tokens))
        # The printed words the reader said differently ("Mr." read as mister) lie between the
        # matched words around them.
        matched = dict(aligned_pairs(words, spoken))
        times, previous_end = [], spoken_times[0][0]
        for n in range(len(words)):
            if n in matched:
                times.append(spoken_times[matched[n]])
            else:
                following = next((spoken_times[matched[k]][0] for k in range(n + 1, len(words))
                                  if k in matched), spoken_times[-1][1])
                times.append((previous_end, following))
            previous_end = times[-1][1]
        token_ends, count = set(), 0
        for token in tokens:
            count += len(spoken_token(token))
            token_ends.add(count - 1)
        pcm = pcm16(["-i", path])
        begin = max(0.0, times[0][0] - MARGIN)
        end = min(len(pcm) / 32000, times[-1][1] + MARGIN)
        pcm = pcm[int(begin * 16000) * 2:int(end * 16000) * 2]
        clips.append((pcm, tokens, [(s - begin, e - begin) for s, e in times], token_ends))
    return clips


def prose_stream(clips, clause, sentence, breath_at):
    """The clips joined into one stream of read prose: pcm, printed tokens, per printed spoken
    word its (start, end) in the stream, and the joins as (kind, index of the word before it,
    gap in seconds). With `breath_at`, each clip is also cut at that share of its word boundaries
    where print has no mark, and BREATH of silence put there."""
    pcm, tokens, times, joins = bytearray(bytes(int(0.3 * 16000) * 2)), [], [], []

    def silence(seconds):
        return bytes(int(max(0.0, seconds) * 16000) * 2)

    for n, (clip, clip_tokens, clip_times, token_ends) in enumerate(clips):
        marks = marks_after(clip_tokens)
        cuts = []
        if breath_at is not None:
            candidates = [k for k in range(len(marks) - 1) if k in token_ends and not marks[k]]
            if candidates:
                cuts = [candidates[int(len(candidates) * breath_at)]]
        offset, taken = len(pcm) / 32000, 0.0
        for k in cuts:
            at = (clip_times[k][1] + clip_times[k + 1][0]) / 2
            pcm += clip[int(taken * 16000) * 2:int(at * 16000) * 2] + silence(BREATH)
            joins.append(("breath", len(times) + k,
                          clip_times[k + 1][0] - clip_times[k][1] + BREATH))
            taken = at
        pcm += clip[int(taken * 16000) * 2:]
        for start, end in clip_times:
            shift = offset + sum(BREATH for k in cuts if start > clip_times[k][1])
            times.append((start + shift, end + shift))
        tokens += clip_tokens
        if n < len(clips) - 1:
            kind = "sentence" if marks[-1][:1] in (".", "?", "!") else "clause"
            gap = sentence if kind == "sentence" else clause
            pcm += silence(gap - 2 * MARGIN)
            joins.append((kind, len(times) - 1, gap))
    pcm += silence(1.5)
    return bytes(pcm), tokens, times, joins


def prose_figures(texts, tokens, times, joins):
    """Counts of one build's finals on one stream against its printed tokens."""
    ref_words, ref_marks = spoken_words(" ".join(tokens)), marks_after(tokens)
    hyp_tokens = " ".join(texts).split()
    hyp_words, hyp_marks = spoken_words(" ".join(texts)), marks_after(hyp_tokens)
    at = hypothesis_positions(ref_words, hyp_words)
    last = len(ref_words) - 1  # where the reading stops, whatever print does there: not scored
    firsts, final_ends = [], []
    for text in texts:
        count = len(spoken_words(text))
        if count:
            firsts.append(final_ends[-1] + 1 if final_ends else 0)
            final_ends.append(firsts[-1] + count - 1)
    # A final ends just before the printed word the next final begins with: the words the
    # recognizer dropped at its end ("to do for." for "to do for them.") are behind it.
    for n, j in enumerate(final_ends):
        following = at[firsts[n + 1]] - 1 if n + 1 < len(firsts) else last
        at[j] = max(at[j], following)
    c = {"finals": len(final_ends), "words": len(ref_words), "tokens": len(tokens),
         "normalised errors": edit_distance(ref_words, hyp_words),
         "formatted errors": edit_distance(tokens, hyp_tokens),
         "sentences": sum(m[:1] in (".", "?", "!") for m in ref_marks[:-1]) + 1}
    printed_ends = {i for i, m in enumerate(ref_marks[:-1]) if m[:1] in (".", "?", "!")}
    printed_commas = {i for i, m in enumerate(ref_marks[:-1]) if m == ","}

    def add(key, value=1):
        c[key] = c.get(key, 0) + value

    closed_at, comma_at = set(), set()
    for j, mark in enumerate(hyp_marks):
        i = at[j]
        if i == last:
            continue
        if mark[:1] in (".", "?", "!"):
            add("ends written")
            add("ends right", i in printed_ends)
            closed_at.add(i)
            if mark[:1] == "?":
                add("questions written")
                add("questions right", ref_marks[i][:1] == "?")
        elif mark == ",":
            add("commas written")
            add("commas at final ends" if j in final_ends else "commas within finals")
            add("commas right", i in printed_commas)
            add("commas at clause marks", ref_marks[i][:1] in (",", ";", ":", "\u2014"))
            comma_at.add(i)
    add("ends printed", len(printed_ends))
    add("ends recalled", len(printed_ends & closed_at))
    add("commas printed", len(printed_commas))
    add("commas recalled", len(printed_commas & comma_at))
    for j in final_ends:
        i = at[j]
        closed = hyp_marks[j][:1] in (".", "?", "!")
        add("finals closed", closed and i != last)
        if i != last and i not in printed_ends:
            add("closed going on", closed)
            add("cut mid-sentence", times[i + 1][0] - times[i][1] < 1.2)
    for kind, i, _ in joins:
        ending = [j for j in final_ends if at[j] == i]
        add(f"{kind} joins")
        add(f"{kind} final ends", bool(ending))
        add(f"{kind} closed", any(hyp_marks[j][:1] in (".", "?", "!") for j in ending))
        add(f"{kind} comma", any(at[j] == i and hyp_marks[j] == "," for j in range(len(at))))
    return c


def sentence_latencies(binary, pcm, tokens, times):
    """At real-time pace: for each printed sentence end but the stream's last word, the delay
    from the end of its last word to the first final that reaches it (None when none came)."""
    began, lines = paced_session(binary, pcm, None)
    marks = marks_after(tokens)
    delays = []
    for i, mark in enumerate(marks[:-1]):
        if mark[:1] not in (".", "?", "!"):
            continue
        end = times[i][1]
        # A final reaches the word when its audio ends at or after it (the 0.15 s allows for
        # where the recognizer puts the word's end).
        arrivals = [at - began for at, event in lines
                    if event["type"] == "final" and event["end"] >= end - 0.15]
        delays.append(arrivals[0] - end if arrivals else None)
    return delays


def sentences_section(binaries, work):
    print("\n== 11. read prose: where finals end and how they are closed (LibriVox clips joined "
          "in print order)")
    clips = prose_clips(work)
    streams = []
    for label, clause, sentence, breath_at in PROSE_STREAMS:
        pcm, tokens, times, joins = prose_stream(clips, clause, sentence, breath_at)
        streams.append((label, clause, sentence, breath_at, pcm, tokens, times, joins))
        breaths = (f", a {BREATH} s breath at {breath_at:.2f} of each clip's unmarked word "
                   "boundaries" if breath_at is not None else "")
        print(f"  {label}: clause pauses {clause} s, sentence pauses {sentence} s{breaths} "
              f"({len(pcm) / 32000:.1f} s, {len(joins)} joins)")
    totals = {name: {} for name, _ in binaries}
    delays = {name: [] for name, _ in binaries}
    for label, clause, sentence, breath_at, pcm, tokens, times, joins in streams:
        for name, binary in binaries:
            texts = [t for _, _, t in finals(run_measured([binary, "serve"], frames(pcm))[0])]
            for key, value in prose_figures(texts, tokens, times, joins).items():
                totals[name][key] = totals[name].get(key, 0) + value
    load = " ".join(f"{x:.2f}" for x in os.getloadavg())
    for label, clause, sentence, breath_at, pcm, tokens, times, joins in streams:
        if breath_at is None:
            for name, binary in binaries:
                delays[name] += sentence_latencies(binary, pcm, tokens, times)

    def row(label, figure):
        print(f"{label:56}" + "".join(f"{figure(totals[name], delays[name]):>18}"
                                      for name, _ in binaries))

    def share(a, b):
        return lambda c, _: f"{ratio(c.get(a, 0), c.get(b, 0))} ({c.get(a, 0)}/{c.get(b, 0)})"

    def wer(errors, count):
        return lambda c, _: f"{c[errors] / c[count]:.3f}"

    def gap_base(c):
        return c["normalised errors"] / c["words"]

    def latency(pick):
        def figure(_, d):
            came = [x for x in d if x is not None]
            missing = f", {len(d) - len(came)} none" if len(came) < len(d) else ""
            return f"{pick(came):.2f} s of {len(d)}{missing}" if came else f"none of {len(d)}"
        return figure

    print(f"{'':56}" + "".join(f"{name:>18}" for name, _ in binaries))
    row("finals per printed sentence", share("finals", "sentences"))
    row("sentence ends: precision (. ? ! where print ends one)",
        share("ends right", "ends written"))
    row("sentence ends: recall (printed ends closed)", share("ends recalled", "ends printed"))
    row("finals closed with . ? ! where the sentence goes on",
        share("closed going on", "finals closed"))
    print("  (a share of the finals closed with . ? !, each stream's last final left out)")
    row("finals cut mid-sentence at a pause under 1.2 s",
        lambda c, _: f"{c.get('cut mid-sentence', 0)} of {c['finals']}")
    row("commas: precision (, printed there)", share("commas right", "commas written"))
    row("  precision counting ; : as right", share("commas at clause marks", "commas written"))
    row("  written within finals / at a final's end",
        lambda c, _: f"{c.get('commas within finals', 0)} / {c.get('commas at final ends', 0)}")
    row("commas: recall (printed commas written)", share("commas recalled", "commas printed"))
    row("question marks: precision (? printed there)",
        share("questions right", "questions written"))
    row("normalised WER", wer("normalised errors", "words"))
    row("formatted WER (case and punctuation)", wer("formatted errors", "tokens"))
    row("  gap", lambda c, _: f"{c['formatted errors'] / c['tokens'] - gap_base(c):.3f}")
    row("sentence's last word to its final, real-time: median", latency(statistics.median))
    row("  worst", latency(max))
    print(f"  (the as-read streams paced once each per build; load average before {load}, "
          f"after {' '.join(f'{x:.2f}' for x in os.getloadavg())})")
    print("at each join, of the joins: a final ends there / closed with . ? ! / a comma there")
    for kind, what in (("sentence", "sentence pauses (print ends a sentence)"),
                       ("clause", "clause pauses (print has , : or ;)"),
                       ("breath", f"{BREATH} s breaths (print has no mark)")):
        row(f"  {what}",
            lambda c, _, k=kind: f"{c.get(f'{k} final ends', 0)}/{c.get(f'{k} closed', 0)}/"
            f"{c.get(f'{k} comma', 0)} of {c.get(f'{k} joins', 0)}")

SHARED = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "shared")
ZH_ARCHIVE = os.path.join(SHARED, "models", "zh-CN-ptm-8k.tar.gz")
ZH_AUDIO = os.path.join(SHARED, "audio", "zh")


def zh_frames(pcm, rate=16000, ms=20, install=False):
    request = json.dumps({"locale": "zh-CN", "sampleRate": rate, "install": install}).encode()
    return frames(pcm, ms, rate, request)


CN_DIGITS = "零一二三四五六七八九"


def chinese_cardinal(n):
    """A whole number below 100 million in Chinese numerals, as it is read (80: 八十, 105: 一百零五)."""
    if n < 10:
        return CN_DIGITS[n]
    out, zero = "", False
    for value, unit in ((10 ** 7, "千"), (10 ** 6, "百"), (10 ** 5, "十"), (10 ** 4, "万"),
                        (1000, "千"), (100, "百"), (10, "十"), (1, "")):
        digit = n // value % 10
        if digit == 0:
            zero = bool(out)
            if value == 10 ** 4 and n >= 10 ** 4 and not out.endswith("万"):
                out += "万"
            continue
        if zero:
            out, zero = out + "零", False
        out += ("" if digit == 1 and unit == "十" and not out else CN_DIGITS[digit]) + unit
    return out


def spoken_chinese(text):
    """Chinese text with the digits serve's finals write read back as the characters spoken:
    80% as 百分之八十, 2008年 as 二零零八年, 3.5 as 三点五, 25 as 二十五."""
    def number(match):
        whole, fraction, percent = match.group(1), match.group(2), match.group(3)
        if match.group(4):  # a year: digit by digit
            return "".join(CN_DIGITS[int(d)] for d in whole) + "年"
        spoken = chinese_cardinal(int(whole)) if len(whole) <= 8 else "".join(
            CN_DIGITS[int(d)] for d in whole)
        if fraction:
            spoken += "点" + "".join(CN_DIGITS[int(d)] for d in fraction)
        return "百分之" + spoken if percent else spoken
    return re.sub(r"(\d+)(?:\.(\d+))?(%)?(?<=\d|%)(年)?", number, text)


def characters(text):
    """The characters of a text that the batch decoder could have written: not spaces, and not
    the punctuation that serve's finals add."""
    return [c for c in text if not c.isspace() and not unicodedata.category(c).startswith("P")]


def install_mandarin(binary, work):
    """Installs the Mandarin archive through serve into a store of the run's own, from a
    loopback server; returns serve's environment and the batch decoder's model arguments."""
    import hashlib
    import http.server
    import functools
    home = f"{work}/zh-home"
    store = f"{home}/quillmor-speech/models"
    os.makedirs(store)
    class Quiet(http.server.SimpleHTTPRequestHandler):
        def log_message(self, *args):
            pass

    handler = functools.partial(Quiet, directory=os.path.dirname(ZH_ARCHIVE))
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    with open(ZH_ARCHIVE, "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()
    entry = {"name": "zh-CN-ptm-8k",
             "downloads": [{"url": f"http://127.0.0.1:{server.server_port}/"
                            f"{os.path.basename(ZH_ARCHIVE)}", "format": "archive",
                            "size": os.path.getsize(ZH_ARCHIVE), "sha256": digest}],
             "acousticModel": "acoustic-model", "dictionary": "zh_CN.dic",
             "languageModel": "zh_CN.lm.bin",
             # The README's example entry for this archive, with the model's own search settings.
             "search": {"bestPathLanguageWeight": 9.5, "maxActiveModels": 1500,
                        "flatSearch": True}}
    with open(f"{store}/catalogue.json", "w") as f:
        json.dump({"models": {"zh-CN": entry}}, f)
    env = dict(os.environ, XDG_DATA_HOME=home)
    child = subprocess.run([binary, "serve"], input=zh_frames(b"", install=True), env=env,
                           capture_output=True)
    server.shutdown()
    if child.returncode != 0:
        sys.exit(f"installing the Mandarin model failed: {child.stdout.decode()}")
    model = f"{store}/zh-CN/model"
    return env, ["-hmm", f"{model}/acoustic-model", "-lm", f"{model}/zh_CN.lm.bin",
                 "-dict", f"{model}/zh_CN.dic", "-logfn", "/dev/null"]


def mandarin_section(binary, work, runs):
    print("\n== 9. Mandarin (CMUSphinx's 8 kHz PTM model) against the batch decoder")
    clips = sorted(f for f in os.listdir(ZH_AUDIO) if f.endswith(".wav")) \
        if os.path.isdir(ZH_AUDIO) else []
    if not os.path.exists(ZH_ARCHIVE) or not clips:
        print(f"skipped: no Mandarin model or audio in {os.path.abspath(SHARED)}")
        return
    env, model_arguments = install_mandarin(binary, work)
    sources = {name: pcm16(["-i", f"{ZH_AUDIO}/{name}"]) for name in clips}
    pause = bytes(16000)  # 0.5 s
    cases = [(name, pcm, 16000, 20) for name, pcm in sources.items()]
    cases.append(("joined with 0.5 s pauses", pause.join(sources.values()), 16000, 20))
    first = f"{ZH_AUDIO}/{clips[0]}"
    cases.append((f"{clips[0]} at -34 dB", pcm16(["-i", first], "[0:a]volume=-34dB"), 16000, 20))
    cases.append((f"{clips[0]} under pink noise", pcm16(
        ["-i", first, "-f", "lavfi", "-i", "anoisesrc=c=pink:a=0.03:d=30:seed=1"],
        "[0:a][1:a]amix=inputs=2:duration=first:normalize=0"), 16000, 20))
    cases.append((f"{clips[0]} sent at 44.1 kHz", pcm16(["-i", first], rate=44100), 44100, 20))
    cases.append((f"{clips[0]} in 10 ms frames", sources[clips[0]], 16000, 10))
    cases.append((f"{clips[0]} from 2 s on", sources[clips[0]][2 * 32000:], 16000, 20))
    at8k = [resampled(pcm, rate, 8000) for _, pcm, rate, _ in cases]
    hyps, batch_wall, _ = batch_decode(work, at8k, model_arguments=model_arguments)
    differing = total = 0
    our_wall = seconds = 0.0
    for (label, pcm, rate, ms), hyp in zip(cases, hyps):
        out, wall, _ = run_measured([binary, "serve"], zh_frames(pcm, rate, ms), env)
        # The finals' digits read back as spoken: the batch decoder writes numbers in characters.
        ours = spoken_chinese("".join(t for _, _, t in finals(out)))
        theirs = "".join(hyp)
        distance = edit_distance(characters(theirs), characters(ours))
        differing += distance
        total += len(characters(theirs))
        our_wall += wall
        seconds += len(pcm) / (2 * rate)
        print(f"{label:30} disagreement {distance / max(1, len(characters(theirs))):.3f}"
              f"  ours {ours}\n{'':30} {'':18}  batch {theirs}")
    print(f"all: character disagreement with the batch decoder {differing / max(1, total):.3f} "
          f"({differing}/{total});  RTF ours {our_wall / seconds:.3f} (both passes, one session "
          f"each), batch decoder {batch_wall / seconds:.3f} (one load)")

    continuous = ["pocketsphinx_continuous"] + model_arguments
    wav = f"{work}/zh-silence.wav"
    write_wav(wav, bytes(1600), rate=8000)
    ours, peer = [], []
    for _ in range(runs):
        ours.append(run_measured([binary, "serve"], zh_frames(b""), env)[1:])
        peer.append(run_measured(continuous + ["-infile", wav])[1:])
    our_start, peer_start = (statistics.median(w for w, _ in x) for x in (ours, peer))
    our_rss, peer_rss = (statistics.median(r for _, r in x) for x in (ours, peer))
    print(f"session start, {runs} runs (median): ours {our_start:.3f} s {our_rss:.1f} MiB, "
          f"pocketsphinx_continuous {peer_start:.3f} s {peer_rss:.1f} MiB; ratio time "
          f"{our_start / peer_start:.2f}x, peak RSS {our_rss / peer_rss:.2f}x")
    _, _, session_rss = run_measured([binary, "serve"], zh_frames(sources[clips[0]]), env)
    print(f"peak RSS of a session over {clips[0]}: {session_rss:.1f} MiB")

    sources = [(f"music {n + 1}", f"aevalsrc='{e}':s=16000:d=60") for n, e in enumerate(MUSIC)]
    sources += [(f"{color} noise", f"anoisesrc=c={color}:a=0.3:d=60:seed=1")
                for color in ("white", "pink")]
    for label, source in sources:
        pcm = pcm16(["-f", "lavfi", "-i", source])
        out = run_measured([binary, "serve"], zh_frames(pcm), env)[0]
        invented = "".join(t for _, _, t in finals(out))
        print(f"{label:12} {len(characters(invented)):3} characters invented per minute  "
              f"{invented[:40]}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--compare",
                        help="another build directory measured in the WER and sentences sections")
    parser.add_argument("--minutes", type=float, nargs="+", default=[3])
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--only", choices=["wer", "frames", "continuous", "start", "confidence",
                                           "invented", "pace", "formatted", "mandarin",
                                           "behind", "sentences"])
    parser.add_argument("--pace-runs", type=int, default=3,
                        help="real-time pace: paced sessions of each stream, and cost runs")
    parser.add_argument("--spinners", type=int, default=3,
                        help="falling behind: busy loops sharing the recognizer's core")
    parser.add_argument("--no-peer", action="store_true",
                        help="continuous speech: ours only, without the batch decoder")
    options = parser.parse_args()
    binary = os.path.abspath(f"{options.build}/quillmor-speech")
    work = tempfile.mkdtemp(prefix="field-bench-")
    try:
        if options.only in (None, "wer"):
            binaries = [("ours", binary)]
            if options.compare:
                binaries.append(("compared", os.path.abspath(f"{options.compare}/quillmor-speech")))
            wer_section(binaries, work)
        if options.only in (None, "frames"):
            frame_size_section(binary)
        if options.only in (None, "continuous"):
            for minutes in options.minutes:
                continuous_section(binary, work, minutes, peer=not options.no_peer)
        if options.only in (None, "start"):
            # The first session derives the dictionary; the measured ones find it cached.
            run_measured([binary, "serve"], frames(b""))
            start_section(binary, work, options.runs)
        if options.only in (None, "confidence"):
            confidence_section(os.path.abspath(options.build), work)
        if options.only in (None, "invented"):
            invented_section(binary)
        if options.only in (None, "pace"):
            pace_section(binary, work, options.pace_runs)
        if options.only in (None, "formatted"):
            formatted_section(binary)
        if options.only in (None, "sentences"):
            binaries = [("ours", binary)]
            if options.compare:
                binaries.append(("compared", os.path.abspath(f"{options.compare}/quillmor-speech")))
            sentences_section(binaries, work)
        if options.only == "behind":
            behind_section(binary, options.minutes[0], options.spinners)
        if options.only in (None, "mandarin"):
            mandarin_section(binary, work, options.runs)
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
