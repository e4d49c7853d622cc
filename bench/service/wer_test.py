"""The word error rate scorer against cases counted by hand."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wer import errors, wer  # noqa: E402


class Errors(unittest.TestCase):
    def test_hand_counted(self):
        cases = [
            # reference, hypothesis, errors counted by hand, reference words
            ("go forward ten meters", "go forward ten meters", 0, 4),
            ("go forward ten meters", "go forward to meters", 1, 4),            # ten -> to
            ("go forward ten meters", "go forward meters", 1, 4),               # ten deleted
            ("go forward ten meters", "go go forward ten meters now", 2, 4),    # go, now inserted
            ("he was not an ill disposed young man", "he was not until this blows young man", 3, 8),
            ("ten of clubs", "", 3, 3),                                          # all deleted
            ("", "hello", 1, 0),                                                 # one inserted, nothing to say
            ("Ten of Clubs.", "ten of clubs", 0, 3),                             # case and punctuation
            ("it's here", "its here", 1, 2),                                     # the apostrophe counts
            ("a b c d", "d c b a", 4, 4),                                        # no reordering move
        ]
        for reference, hypothesis, expected, n in cases:
            with self.subTest(reference=reference, hypothesis=hypothesis):
                self.assertEqual(errors(reference, hypothesis), (expected, n))

    def test_pooled_over_words_not_averaged_over_sentences(self):
        # 1 error in 4 words and 3 in 3: 4 / 7, not the mean of 25 % and 100 %.
        pairs = [("go forward ten meters", "go forward to meters"), ("ten of clubs", "")]
        self.assertAlmostEqual(wer(pairs), 400 / 7)
        self.assertEqual(wer([]), 0.0)


if __name__ == "__main__":
    unittest.main()
