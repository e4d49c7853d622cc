// A grammar of the spoken commands for the offline recogniser, and the rule
// that decides when what the grammar heard is taken instead of what the
// general language model heard.
//
// A grammar hears a command in any audio: forced to choose among command
// phrases, it picks the nearest one whatever was said ("the weather is nice
// today" came out as "clear"). Taking such a match would turn dictation into
// an edit of the user's text, and a false "clear" wipes it. So the grammar's
// answer is only a second opinion on a take the language model already heard
// as (nearly) a command; the rule is `take_grammar_command` below.
#pragma once

#include "engines/rules.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace voxlet::service {

// JSGF text of the command phrases given; the open slots take `open_words`.
// Word sequences with a word `known` refuses are left out, and so are phrases
// left without a required slot (the recogniser cannot hear a word it has no
// pronunciation for). Empty when no phrase is left.
[[nodiscard]] std::string command_grammar(const std::vector<rules::Pattern>& phrases,
    const std::vector<std::string>& open_words, const std::function<bool(std::string_view)>& known);

// The most frames (of 10 ms) a command take can have: the longest phrase,
// "turn it into a numbered list" or "replace X with Y", said slowly, is under
// three seconds; anything longer is dictation and never goes to the grammar.
inline constexpr int k_longest_command_frames = 400;

// Edit distance between two sequences (insertions, deletions, substitutions).
[[nodiscard]] std::size_t edit_distance(const std::vector<std::string>& a, const std::vector<std::string>& b);

// Whether `words` are one of the phrases, an open slot taking any one word.
[[nodiscard]] bool is_command_phrase(const std::vector<rules::Pattern>& phrases, const std::vector<std::string>& words);

// What one search heard in a take: its words, their phones as the
// recogniser's dictionary has them, and the acoustic model's score of its path
// (the log-likelihood of the audio along it, in the decoder's log units).
struct Heard {
    std::vector<std::string> words;
    std::vector<std::string> phones;
    std::int64_t acoustic = 0;
};

// How far, in phones, the language model's words may be from the grammar's
// command for the command to be taken: a share of the command's phones. On
// commands made with flite's four voices the misheard ones the grammar put
// right were at most 0.21 away ("to leave the last word" for "delete the last
// word", "so is the word dashwood"); the nearest dictation of more than one
// word was 0.33 away ("clearly" heard as "clear it", "please send the
// report" as "replace send to report").
inline constexpr double k_max_phone_distance = 0.22;

// A likelihood ratio on the acoustic scores alone: the language model's search
// gives up acoustic fit for likely words, so when the grammar's path fits the
// audio much better than the words the language model chose, the audio said
// the command and the language model talked it out of it. Per frame, in the
// decoder's log units. On flite's commands, the misheard ones the phone
// distance missed by up to 0.30 had the grammar's path 9.2 to 13.4 better a
// frame ("the weight the last word" 13.1, "make it apart case" 10.6); no
// dictation up to 0.40 away had it more than 8.8 better ("please send the
// report"), most of it worse or within 5.
inline constexpr double k_min_acoustic_gain = 10.0;
// How far the phones may be when the acoustic gain is there: the nearest
// dictation of more than one word was 0.33 away, so this keeps a margin in
// both measures at once.
inline constexpr double k_max_phone_distance_with_gain = 0.30;

// Whether what the grammar heard (`command`) replaces what the language model
// heard (`general`) in a take of `frames` frames. The grammar's path is a
// guess forced onto the audio, and its total score says nothing (the two
// searches' totals, language weights included, are not on one scale: the
// grammar's path scored better on every read sentence), so the rule goes by
// what was heard: the language model must have heard something that sounds
// nearly like that command, and the nearer the acoustic scores alone say the
// grammar fits, the further its words may be. Taken only when
// - the take is short enough to be a command;
// - the command is two words or more: a one-word command from one misheard word is
//   how "player", "sure" and "later" became "clear";
// - the language model's words are not a command already: its choice among the
//   optional words ("make that all caps") is better than the grammar's ("make that to all caps");
// - their phones are within k_max_phone_distance of the command's, or within
//   k_max_phone_distance_with_gain with the grammar's path k_min_acoustic_gain
//   a frame better in the acoustic model's score.
[[nodiscard]] bool take_grammar_command(
    const std::vector<rules::Pattern>& phrases, const Heard& general, const Heard& command, int frames);

}  // namespace voxlet::service
