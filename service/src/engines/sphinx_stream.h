// A PocketSphinx decoder lent to one take that is decoded while it is spoken.
#pragma once

#include "engines/speech_to_text.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct ps_decoder_s;

namespace voxlet::service {

// `decoder` stays the pool's; `give_back` returns it there when the stream is
// destroyed, finished or not, and says whether it heard any audio (a decoder
// that heard none is as clean as it was lent). The utterance starts here, so a
// decoder that cannot start is reported before any audio is taken. With
// `user_words` set, a take short enough to be a command also gets the command
// grammar's second opinion at its end (sphinx_commands.h), as a whole recording does.
// With `expected` phrases, the take is kept and heard through their grammar at
// its end (its partial texts still come from the language model).
// A take that measures noisy at its end (audio/denoise.h) is heard again whole
// by `rehear`, from a clean decoder and through the noise suppressor, as it
// would have been had it been sent whole; its partial texts were heard without.
using Rehear = std::function<std::expected<std::string, EngineError>(const std::vector<std::int16_t>& take)>;
[[nodiscard]] std::expected<std::unique_ptr<SpeechStream>, EngineError> make_sphinx_stream(ps_decoder_s* decoder,
    std::function<void(bool heard)> give_back, std::optional<std::vector<std::string>> user_words,
    ExpectedPhrases expected, Rehear rehear);

// The most of a take kept to be heard through the caller's phrases: five
// phrases of twelve words, said slowly, are well under a minute.
inline constexpr std::size_t k_longest_expected_samples = std::size_t{60} * 16000;

}  // namespace voxlet::service
