// The command grammar's second opinion on a take the offline recogniser has
// just heard with its language model (command_grammar.h has the rule).
#pragma once

#include "engines/command_grammar.h"
#include "engines/engine_error.h"
#include "engines/expected_phrases.h"

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

struct ps_decoder_s;

namespace voxlet::service {

// The text of the take in `samples` (16 kHz) whose language model words were
// `heard`: the grammar's command when take_grammar_command takes it, else the
// words heard. A take too long to be a command, or heard as one already, is
// not decoded again. The grammar's search stays in the decoder, which the pool
// reloads before its next take.
[[nodiscard]] std::string with_command_grammar(ps_decoder_s* ps, std::span<const std::int16_t> samples,
    const std::vector<std::string>& heard, const std::vector<std::string>& user_words);

// The take in `samples` (16 kHz) heard through a grammar of the caller's
// phrases alone, the language model left out. Words the dictionary lacks get
// generated pronunciations; a word that cannot be sounded out is refused,
// naming it. The words and the grammar stay in the decoder, which the pool
// reloads before its next take.
[[nodiscard]] std::expected<std::string, EngineError> with_expected_phrases(
    ps_decoder_s* ps, std::span<const std::int16_t> samples, const ExpectedPhrases& expected);

// A frame is 10 ms: 160 samples at 16 kHz.
inline constexpr std::size_t k_samples_per_frame = 160;
// The samples of the longest take that can be a command.
inline constexpr std::size_t k_longest_command_samples = k_longest_command_frames * k_samples_per_frame;

}  // namespace voxlet::service
