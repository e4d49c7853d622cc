"""Word error rate: (substitutions + deletions + insertions) / reference words, by edit distance.

Both sides are lower-cased and split at white space after punctuation other than the apostrophe
is dropped, so "Ten of clubs." scores against "ten of clubs" as a match.
"""
import re


def words(text):
    return re.sub(r"[^\w'\s]", " ", text.lower()).split()


def errors(reference, hypothesis):
    """The least number of word substitutions, deletions and insertions that turn one into the other."""
    ref, hyp = words(reference), words(hypothesis)
    previous = list(range(len(hyp) + 1))
    for i, r in enumerate(ref, 1):
        current = [i] + [0] * len(hyp)
        for j, h in enumerate(hyp, 1):
            current[j] = min(previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (r != h))
        previous = current
    return previous[-1], len(ref)


def wer(pairs):
    """The word error rate in percent over (reference, hypothesis) pairs, pooled by words."""
    wrong = total = 0
    for reference, hypothesis in pairs:
        e, n = errors(reference, hypothesis)
        wrong += e
        total += n
    return 100.0 * wrong / total if total else 0.0
