// Pure decoders from request bodies to the plain structs the routes act on.
// No I/O and no state: each answers the decoded value or why it was refused,
// so the fuzz run drives them directly.
#pragma once

#include "audio/wav.h"
#include "core/rounds.h"
#include "engines/cleanup.h"
#include "engines/expected_phrases.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace voxlet::service::http {

// Why a body was refused: the status (400, or 413 for audio that is too long) and
// a message naming what is wrong.
struct Refusal {
    int status = 400;
    std::string message;
};

// One part of a multipart form; the views point into the request body.
struct FormPart {
    std::string_view filename;
    std::string_view content_type;
    std::string_view content;
};
using Form = std::map<std::string, FormPart, std::less<>>;

// A multipart/form-data body under the boundary its Content-Type names. The first
// part of a name wins.
[[nodiscard]] std::expected<Form, std::string> decode_multipart(std::string_view content_type, std::string_view body);

// A JSON body that must be one object.
[[nodiscard]] std::expected<nlohmann::json, std::string> decode_json_object(std::string_view body);

struct TranscribeRequest {
    Wav wav;
    std::string language;  // two lower-case letters, or empty
    std::optional<std::string> round_id;  // a well-formed round id when given
    // The user's word list, from the form's `vocabulary` text (one entry a line).
    std::vector<std::string> vocabulary;
    // The phrases the caller knows the take holds, from `phrases` and `phrasesInARow`.
    ExpectedPhrases expected;
};
[[nodiscard]] std::expected<TranscribeRequest, Refusal> decode_transcribe(
    std::string_view content_type, std::string_view body);

[[nodiscard]] std::expected<RoundAudioUpload, Refusal> decode_round_audio(
    std::string_view content_type, std::string_view body);

[[nodiscard]] std::expected<CleanRequest, Refusal> decode_clean(std::string_view body);

// Words one /api/known-words request may ask about: a few sentences' worth, the most a
// correction brings in, so one request can never make the service walk a whole book.
inline constexpr std::size_t k_max_known_words_asked = 256;
// {"words": ["…", …]}: at most k_max_known_words_asked strings.
[[nodiscard]] std::expected<std::vector<std::string>, Refusal> decode_known_words(std::string_view body);

// A clean-up with what names its round: the round's id (well-formed when
// given), its time, and whether the stream should end saying if it was stored.
struct CleanInput {
    CleanRequest clean;
    std::optional<std::string> round_id;
    std::optional<std::int64_t> at;
    bool report_stored = false;
};
[[nodiscard]] std::expected<CleanInput, Refusal> decode_clean_round(std::string_view body);

// A round the console resends: roundId, at and final are required.
[[nodiscard]] std::expected<CleanedRound, Refusal> decode_store_round(std::string_view body);

// `limit` of a history load from a query string: the default when absent, at most the maximum.
[[nodiscard]] std::expected<int, Refusal> decode_history_limit(std::string_view query);

struct CommandRequest {
    std::string transcript;
    std::string current;
};
[[nodiscard]] std::expected<CommandRequest, Refusal> decode_command(std::string_view body);

// A round named by its id, or by its time and final text (both required
// without an id); `corrected` for a correction. The id is passed on as given:
// a malformed one names no round.
struct RoundRef {
    RoundName name;
    std::optional<std::string> corrected;
};
enum class Correction { Absent, Required };
[[nodiscard]] std::expected<RoundRef, Refusal> decode_round_ref(std::string_view body, Correction correction);

}  // namespace voxlet::service::http
