// A PocketSphinx decoder lent to one take that is decoded while it is spoken.
#pragma once

#include "engines/speech_to_text.h"

#include <functional>
#include <memory>

struct ps_decoder_s;

namespace voxlet::service {

// `decoder` stays the pool's; `give_back` returns it there when the stream is
// destroyed, finished or not, and says whether it heard any audio (a decoder
// that heard none is as clean as it was lent). The utterance starts here, so a
// decoder that cannot start is reported before any audio is taken.
[[nodiscard]] std::expected<std::unique_ptr<SpeechStream>, EngineError> make_sphinx_stream(
    ps_decoder_s* decoder, std::function<void(bool heard)> give_back);

}  // namespace voxlet::service
