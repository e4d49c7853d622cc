#pragma once

#include <chrono>
#include <span>
#include <string>
#include <string_view>

namespace voxlet {

// How dictated text joins what is already in the field, decided from the characters just
// before the caret. Text pasted after a word needs a space, text that goes on with a sentence
// needs a small first letter; the clean-up cannot know either, since it sees only the take.

// The text to paste at a caret with before_caret in front of it (the end of the field's text up
// to the caret; a few dozen characters are plenty, an empty string is the field's start):
//   - a leading space when the character before the caret is neither white space nor an
//     opening bracket or quote, and the text does not start with white space or with a mark
//     that hangs on the word before it ("," "." ")" and the like);
//   - nothing at the start of a line or of the field;
//   - the first letter lower-cased when the text goes on with a sentence (no sentence end
//     before the caret, and not at a line's start), unless the first word is "I" (or "I'm",
//     "I'll", ...), one of keep_case (My Words: exact spelling, as the user wrote it), or has a
//     capital past its first letter ("NASA", "iPhone").
// Capitals are only ever taken away, never added, so the kinds of application whose clean-up
// adds none (terminals, code editors) keep that rule.
[[nodiscard]] std::string fit_to_caret(
    std::string_view text, std::string_view before_caret, std::span<const std::string> keep_case = {});

// Where the field cannot be read: a dictation into the same window soon after the last one most
// likely goes on right after that text, so it gets the leading space (and nothing else; the
// text's case stays, since the last text may well have ended a sentence).
inline constexpr std::chrono::minutes k_follow_on_window{3};

struct LastPaste {
    unsigned long window = 0;  // the platform's window id; 0 for none
    std::chrono::steady_clock::time_point at{};
};

// True when text pasted now into window follows the last paste: same window, within
// k_follow_on_window, and no key typed since (keys_typed_since: false where it cannot be known).
[[nodiscard]] bool follows_last_paste(
    const LastPaste& last, unsigned long window, std::chrono::steady_clock::time_point now, bool keys_typed_since);

// text with a leading space, unless it already starts with white space or a mark that hangs on
// the word before it.
[[nodiscard]] std::string with_leading_space(std::string_view text);

}  // namespace voxlet
