"""Spoken commands through the offline recogniser, with its command grammar off and on.

There are no recordings of people saying this product's commands in any Debian package, so the
commands are made with flite's four voices (kal16, awb, rms, slt): synthetic speech, clearer than
a person at a laptop. What must not become a command is real where it can be: the read sentences
and the card commands of pocketsphinx-testdata, goforward and sphinxtrain's sentence; and, made
with flite and espeak-ng, short everyday dictation ("see you tomorrow", "sure"), where a grammar
is most tempted. A take counts as a false command when the service's text is one the console acts on (the
rules engine's /api/command takes it, or it is "undo" or "save the word X") and what was said is
not. Last, the Debian command recordings go to /api/transcribe with the phrases of the grammars they ship
with in its `phrases` field. Usage: commands.py PORT_GRAMMAR_OFF PORT_GRAMMAR_ON WORK_DIR
"""
import json
import os
import re
import subprocess
import sys
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from accuracy import duration_ms, recordings, transcribe  # noqa: E402
from wer import wer  # noqa: E402

VOICES = ["kal16", "awb", "rms", "slt"]
ESPEAK_VOICES = ["en-us", "en-gb"]
# As the dictionary spells them ("upper case", not "uppercase"), so that a right answer scores 0.
COMMANDS = ["make it upper case", "make it lower case", "delete the last word", "delete the last sentence",
            "clear everything", "turn it into a list", "turn it into a numbered list", "undo", "capitalize it",
            "all caps", "start over", "remove the last word", "change it to lower case", "clear",
            "erase everything", "make that all caps", "replace dashwood with smith", "save the word dashwood"]
# The word list a user who says "replace Dashwood" or "save the word Dashwood" would have.
WORDS = ["Dashwood", "Smith"]
DICTATION = ["yes", "thanks", "okay", "hello", "no", "sure", "great", "later", "sounds good", "clearly",
             "the weather is nice today", "clear skies this morning", "make sure you call me", "see you tomorrow",
             "thanks for the update", "i will be there at noon", "delete my account please",
             "turn left at the corner", "the meeting is at three", "let me know what you think",
             "please send the report"]
# The console's own tests for the two commands it handles without /api/command.
UNDO = re.compile(r"^\s*(undo|desfa[zç])\b", re.I)
SAVE_WORD = re.compile(r"^\s*(save|add|salva|salvar|adiciona|adicionar|guarda|guardar)\s+((the|a)\s+)?(word|palavra)\s+.+$",
                       re.I)


def made(work, kind, phrases):
    out = []
    for voice in VOICES:
        for i, phrase in enumerate(phrases):
            wav = os.path.join(work, f"flite-{kind}-{voice}-{i}.wav")
            subprocess.run(["flite", "-voice", voice, "-t", phrase, "-o", wav], check=True)
            out.append((f"{voice}: {phrase}", wav, phrase))
    return out


def made_by_espeak(work, phrases):
    """The same dictation in two of espeak-ng's voices. The recogniser hears espeak-ng's speech so
    badly (none of its commands came out right, with or without the grammar) that it serves only
    as more dictation a grammar could turn into commands."""
    out = []
    for voice in ESPEAK_VOICES:
        for i, phrase in enumerate(phrases):
            wav = os.path.join(work, f"espeak-{voice}-{i}.wav")
            subprocess.run(["espeak-ng", "-v", voice, "-w", wav, phrase], check=True)
            out.append((f"espeak-ng {voice}: {phrase}", wav, phrase))
    return out


def outcome(port, text):
    """What the console would do with this transcript: None when it is dictation, else the edit made
    (undo, the word saved, or the rules engine's result on a sample text)."""
    if UNDO.match(text):
        return "undo"
    if SAVE_WORD.match(text):
        return ("save", text.split()[-1].lower())
    body = json.dumps({"transcript": text, "current": "Hello world. This is the written text."}).encode()
    request = urllib.request.Request(f"http://127.0.0.1:{port}/api/command", body,
                                     {"Content-Type": "application/json"})
    with urllib.request.urlopen(request) as answer:
        got = json.load(answer)
    return got.get("result") if got.get("command") else None


def acts_on(port, text):
    """Whether the console would take this transcript as an instruction."""
    return outcome(port, text) is not None


# The phrases of the grammars pocketsphinx-testdata ships with its command recordings
# (goforward.gram, cards/cards.gram), written out as the caller of /api/transcribe lists them.
RANKS = ["ace", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten", "jack", "queen", "king",
         "lady"]
SUITS = ["clubs", "hearts", "diamonds", "spades"]
CARD_PHRASES = RANKS + [f"{r}{of} {s}" for r in RANKS for s in SUITS for of in (" of", "")]
NUMBERS = ["one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten"]
MOVE_PHRASES = ["go forward ten meters"] + [f"go {d} {n}{unit}" for d in ("forward", "backward") for n in NUMBERS
                                            for unit in ("", " meter", " meters")]


def transcribe_expecting(port, wav, phrases, in_a_row):
    args = ["curl", "-s", "-H", "Expect:", "-D", "-", "-F", f"audio=@{wav};type=audio/wav",
            "-F", "phrases=" + "\n".join(phrases), "-F", f"phrasesInARow={in_a_row}"]
    out = subprocess.run(args + [f"http://127.0.0.1:{port}/api/transcribe"], capture_output=True, text=True).stdout
    head, _, body = out.partition("\n\n")
    ms = sum(int(line.split(":")[1]) for line in head.splitlines() if line.lower().startswith("x-stt-ms:"))
    return json.loads(body).get("text", ""), ms


def with_their_phrases(port, short_real):
    """The Debian command recordings with the phrases they are known to hold: the cards up to three in a row
    (the grammar's longest), goforward one move."""
    pairs, busy, spoken = [], 0, 0.0
    for name, wav, said in short_real:
        phrases, in_a_row = (CARD_PHRASES, 3) if name.startswith("cards-") else (MOVE_PHRASES, 1)
        text, ms = transcribe_expecting(port, wav, phrases, in_a_row)
        pairs.append((said, text))
        busy += ms
        spoken += duration_ms(wav)
        if os.environ.get("VOXLET_BENCH_VERBOSE"):
            print(f"  expected phrases | {name}: {text!r} (said: {said!r})")
    print(f"speech commands, the Debian command recordings with their phrases given (`phrases`): WER "
          f"{wer(pairs):.1f} % on {len(pairs)} recordings, real-time factor {busy / spoken:.2f}")


def main():
    off, on, work = sys.argv[1], sys.argv[2], sys.argv[3]
    if subprocess.run(["which", "flite"], capture_output=True).returncode != 0:
        print("speech commands: flite is not installed")
        return
    commands = made(work, "command", COMMANDS)
    real = [(f"{i[1]}", i[2], i[3]) for i in recordings(work)]
    sentences = [r for r in real if not r[0].startswith("cards-") and r[0] != "goforward"]
    short_real = [r for r in real if r not in sentences]
    dictation = made(work, "dictation", DICTATION)
    espoken = made_by_espeak(work, DICTATION)
    for label, port in (("grammar off", off), ("grammar on", on)):
        pairs, busy, done = [], 0, 0
        for name, wav, said in commands:
            text, ms = transcribe(port, wav, WORDS)
            busy += ms
            pairs.append((said, text))
            # Heard otherwise ("make it to lower case") yet doing just what was said counts as done.
            done += outcome(port, text) == outcome(port, said)
            if os.environ.get("VOXLET_BENCH_VERBOSE"):
                print(f"  {label} | {name}: {text!r}")
        false = {}
        for set_name, items in (("read sentences", sentences), ("card commands and goforward", short_real),
                                ("short dictation", dictation), ("the same by espeak-ng", espoken)):
            count = 0
            for name, wav, said in items:
                text, _ = transcribe(port, wav, WORDS)
                if acts_on(port, text) and not acts_on(port, said):
                    count += 1
                    print(f"  {label} | false command on {name}: {text!r}")
            false[set_name] = (count, len(items))
        falses = ", ".join(f"{n} {c} of {t}" for n, (c, t) in false.items())
        print(f"speech commands, {label}: WER {wer(pairs):.1f} % on {len(pairs)} commands made with flite "
              f"({busy / len(pairs):.0f} ms a take), {done} of them doing what was said; false commands: {falses}")
    with_their_phrases(on, short_real)
    print("speech commands: goals: commands 0 %, no false command")


if __name__ == "__main__":
    main()
