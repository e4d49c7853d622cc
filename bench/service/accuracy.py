"""Word error rate and real-time factor of the service's offline recogniser on real speech.

The recordings come from Debian packages (pocketsphinx-testdata, sphinxtrain): read sentences and
short commands. Each goes to /api/transcribe as the console would send it (16 kHz), and again the
way a laptop microphone hears it: resampled to 48 kHz with pink noise mixed in at 20 dB below the
recording's level, left for the service to bring down to 16 kHz. Then once more with a word list
holding the set's rare words. Usage: accuracy.py PORT WORK_DIR
"""
import array
import json
import os
import subprocess
import sys
import wave

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wer import wer  # noqa: E402

POCKETSPHINX = "/usr/share/pocketsphinx/test/data"
SPHINXTRAIN = "/usr/lib/x86_64-linux-gnu/sphinxtrain/python/cmusphinx/test"
NOISE_DB = 20
# Words of the set the general language model makes hard, as a user would list them in My Words.
RARE_WORDS = ["Dashwood", "prudently", "amiable", "respectable", "disposed", "selfish", "leisure",
              "greasy", "clubs", "spades", "hearts", "queen"]


def transcription_lines(path):
    """Lines of the form `<s> words </s> (id)`, as both packages write them."""
    out = {}
    for line in open(path):
        line = line.strip()
        if not line:
            continue
        text, _, ident = line.rpartition("(")
        out[ident.rstrip(")").strip()] = text.replace("<s>", "").replace("</s>", "").strip()
    return out


def recordings(work):
    """(set, name, 16 kHz WAV, reference) for every recording found."""
    found = []
    librivox = f"{POCKETSPHINX}/librivox"
    if os.path.isdir(librivox):
        for ident, text in sorted(transcription_lines(f"{librivox}/transcription").items()):
            found.append(("read", ident, f"{librivox}/{ident}.wav", text))
    if os.path.exists(f"{SPHINXTRAIN}/sa1.wav"):
        found.append(("read", "sa1", f"{SPHINXTRAIN}/sa1.wav", "she had your dark suit in greasy wash water all year"))
    raw = f"{POCKETSPHINX}/goforward.raw"
    if os.path.exists(raw):
        wav = os.path.join(work, "goforward.wav")
        subprocess.run(["sox", "-t", "raw", "-r", "16000", "-e", "signed", "-b", "16", "-c", "1", raw, wav], check=True)
        found.append(("commands", "goforward", wav, "go forward ten meters"))
    cards = f"{POCKETSPHINX}/cards"
    if os.path.isdir(cards):
        for ident, text in sorted(transcription_lines(f"{cards}/cards.transcription").items()):
            found.append(("commands", f"cards-{ident}", f"{cards}/{ident}.wav", text))
    return found


def rms(path):
    stat = subprocess.run(["sox", path, "-n", "stat"], capture_output=True, text=True).stderr
    for line in stat.splitlines():
        if line.startswith("RMS     amplitude"):
            return float(line.split(":")[1])
    raise RuntimeError(f"no level for {path}")


def noisy_48k(src, work, name, colour="pinknoise"):
    """The recording at 48 kHz with noise NOISE_DB below its RMS level, the same every run (-R)."""
    up = os.path.join(work, f"{name}.48k.wav")
    subprocess.run(["sox", "-V1", "-R", src, "-r", "48000", up], check=True)
    seconds = subprocess.run(["soxi", "-D", up], capture_output=True, text=True, check=True).stdout.strip()
    noise = os.path.join(work, f"{name}.{colour}.wav")
    subprocess.run(["sox", "-V1", "-R", "-n", "-r", "48000", "-b", "16", "-c", "1", noise, "synth", seconds, colour,
                    "vol", "0.1"], check=True)
    gain = rms(up) / rms(noise) * 10 ** (-NOISE_DB / 20)
    out = os.path.join(work, f"{name}.{colour}.48k.wav")
    subprocess.run(["sox", "-V1", "-R", "-m", "-v", "1", up, "-v", f"{gain:.6f}", noise, out], check=True)
    return out


def every_third(src, work, name, colour="pinknoise"):
    """The noisy 48 kHz recording brought to 16 kHz as the console used to: every third sample kept,
    nothing filtered, so whatever lay above 8 kHz folds onto speech. For the comparison only."""
    with wave.open(noisy_48k(src, work, name, colour), "rb") as w:
        frames = w.readframes(w.getnframes())
    samples = array.array("h", frames)[::3]
    out = os.path.join(work, f"{name}.{colour}.decimated.wav")
    with wave.open(out, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(16000)
        w.writeframes(samples.tobytes())
    return out


def transcribe(port, wav, words=None):
    args = ["curl", "-s", "-H", "Expect:", "-D", "-", "-F", f"audio=@{wav};type=audio/wav"]
    if words:
        args += ["-F", "vocabulary=" + "\n".join(words)]
    out = subprocess.run(args + [f"http://127.0.0.1:{port}/api/transcribe"], capture_output=True, text=True).stdout
    head, _, body = out.partition("\n\n")  # text mode has turned CR LF into LF
    ms = 0
    for line in head.splitlines():
        if line.lower().startswith("x-stt-ms:"):
            ms = int(line.split(":")[1])
    return json.loads(body).get("text", ""), ms


def duration_ms(wav):
    return 1000 * float(subprocess.run(["soxi", "-D", wav], capture_output=True, text=True, check=True).stdout)


def main():
    port, work = sys.argv[1], sys.argv[2]
    items = recordings(work)
    if not items:
        print("speech accuracy: no recordings (install pocketsphinx-testdata)")
        return
    transcribe(port, items[0][2])  # loads a decoder
    conditions = [("clean 16 kHz", lambda i: i[2], None),
                  (f"48 kHz, pink noise at {NOISE_DB} dB", lambda i: noisy_48k(i[2], work, i[1]), None),
                  (f"48 kHz, pink noise at {NOISE_DB} dB, every third sample kept (the old resampling)",
                   lambda i: every_third(i[2], work, i[1]), None),
                  # White noise has as much power above 8 kHz as below: what folding it back costs.
                  (f"48 kHz, white noise at {NOISE_DB} dB", lambda i: noisy_48k(i[2], work, i[1], "whitenoise"), None),
                  (f"48 kHz, white noise at {NOISE_DB} dB, every third sample kept (the old resampling)",
                   lambda i: every_third(i[2], work, i[1], "whitenoise"), None),
                  ("clean 16 kHz, rare words in My Words", lambda i: i[2], RARE_WORDS)]
    for label, audio, words in conditions:
        by_set, spoken, busy = {}, 0.0, 0
        for item in items:
            wav = audio(item)
            text, ms = transcribe(port, wav, words)
            spoken += duration_ms(item[2])
            busy += ms
            by_set.setdefault(item[0], []).append((item[3], text))
            if os.environ.get("VOXLET_BENCH_VERBOSE"):
                print(f"  {label} | {item[1]}: {text!r} (said: {item[3]!r})")
        figures = ", ".join(f"{name} {wer(pairs):.1f} % ({len(pairs)} recordings)" for name, pairs in by_set.items())
        everything = [p for pairs in by_set.values() for p in pairs]
        print(f"speech accuracy, {label}: WER {figures}, all {wer(everything):.1f} %; "
              f"real-time factor {busy / spoken:.2f}")
    print(f"speech accuracy: goals: read <= 20 %, noisy 48 kHz within 5 points of clean, commands 0 %, "
          f"real-time factor <= 0.25")
    big_list(port, items)


def big_list(port, items):
    """What a long word list costs: 5000 dictionary words, a quarter of them spelled as the dictionary
    does not know them (so they are sounded out), on the first take with the list and the next."""
    words = []
    with open("/usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict") as dictionary:
        for i, line in enumerate(dictionary):
            word = line.split(" ", 1)[0]
            if i % 20 == 0 and word.isalpha():
                words.append(word if len(words) % 4 else word + "ix")
            if len(words) == 5000:
                break
    wav = next(i[2] for i in items if i[1] == "goforward")
    _, plain = transcribe(port, wav)
    _, first = transcribe(port, wav, words)
    _, second = transcribe(port, wav, words)
    print(f"speech accuracy: a {len(words)}-word list: first take {first} ms (the model built and a decoder made "
          f"ready for it), next take {second} ms, without a list {plain} ms ({duration_ms(wav):.0f} ms of speech)")
    new_lists(port, wav)


def resident_mb(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) // 1024
    return 0


def new_lists(port, wav):
    """The service's memory over takes that each bring a word list of their own (a user editing My Words, or
    one user after another): a decoder made ready for a list must give back what it took."""
    pid = os.environ.get("VOXLET_BENCH_SERVICE_PID")
    if not pid:
        return
    transcribe(port, wav, ["Dashwood"])
    figures = [resident_mb(pid)]
    for i in range(36):
        transcribe(port, wav, ["Dashwood", f"Marianne{'x' * i}"])
        if i % 12 == 11:
            figures.append(resident_mb(pid))
    print(f"speech accuracy: takes that each bring a word list of their own: the service's memory "
          f"{' MB, '.join(map(str, figures))} MB before them and after every 12")

if __name__ == "__main__":
    main()
