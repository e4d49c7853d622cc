// Pure decoders from request bodies to the plain structs the routes act on.
// No I/O and no state: each answers the decoded value or why it was refused,
// so the fuzz run drives them directly.
#pragma once

#include "audio/wav.h"
#include "core/rounds.h"
#include "engines/cleanup.h"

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
    // The user's word list, from the form's `vocabulary` text (one entry a line).
    std::vector<std::string> vocabulary;
};
[[nodiscard]] std::expected<TranscribeRequest, Refusal> decode_transcribe(
    std::string_view content_type, std::string_view body);

[[nodiscard]] std::expected<RoundAudioUpload, Refusal> decode_round_audio(
    std::string_view content_type, std::string_view body);

[[nodiscard]] std::expected<CleanRequest, Refusal> decode_clean(std::string_view body);

struct CommandRequest {
    std::string transcript;
    std::string current;
};
[[nodiscard]] std::expected<CommandRequest, Refusal> decode_command(std::string_view body);

// A round named by its time and final text; `corrected` for a correction.
struct RoundRef {
    std::int64_t at = 0;
    std::string final_text;
    std::optional<std::string> corrected;
};
enum class Correction { Absent, Required };
[[nodiscard]] std::expected<RoundRef, Refusal> decode_round_ref(std::string_view body, Correction correction);

}  // namespace voxlet::service::http
