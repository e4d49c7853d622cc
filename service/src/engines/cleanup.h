// Clean-up and voice-command engines, chosen by configuration.
#pragma once

#include "engines/app_kind.h"
#include "engines/engine_error.h"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace voxlet::service {

struct Replacement {
    std::string from;
    std::string to;
};

struct CleanRequest {
    std::string transcript;
    std::vector<std::string> vocabulary;
    std::vector<Replacement> replacements;
    std::string context;  // the application dictated into; may be empty
    std::optional<std::int64_t> speech_ms;
    // The user's applications per kind and changed rules; empty: the built-in ones.
    StyleChoices style = {};
};

// The cleaned text, produced piece by piece. `next` blocks until the next piece
// is ready and gives none at the end.
class CleanStream {
public:
    virtual ~CleanStream() = default;
    [[nodiscard]] virtual std::expected<std::optional<std::string>, EngineError> next() = 0;
    // True when every remaining piece is already made, so `next` never waits:
    // the server can then send them all at once instead of one by one.
    [[nodiscard]] virtual bool ready() const { return false; }
};

struct CommandResult {
    bool command = false;
    std::string result;
};

class Cleaner {
public:
    virtual ~Cleaner() = default;
    [[nodiscard]] virtual std::unique_ptr<CleanStream> clean(const CleanRequest& request) = 0;
    // Applies a spoken edit instruction to `current`; `command` false when the
    // transcript is not an instruction this engine can carry out.
    [[nodiscard]] virtual std::expected<CommandResult, EngineError> command(
        const std::string& transcript, const std::string& current) = 0;
    // True when a clean-up is worked out in memory at once, never waiting on
    // anything, so a short one may run where the request was read.
    [[nodiscard]] virtual bool instant() const { return false; }
};

[[nodiscard]] std::unique_ptr<Cleaner> make_rules_cleaner();

struct OpenAiChatSettings {
    std::string base_url;  // such as https://api.openai.com/v1
    std::string api_key;
    std::string model;
    long timeout_ms = 30000;
};

[[nodiscard]] std::unique_ptr<Cleaner> make_openai_cleaner(const OpenAiChatSettings& s);

// A spoken instruction is one sentence; a longer transcript is dictation, and the
// rules engine declines it rather than scan it.
inline constexpr std::size_t k_max_command_transcript_bytes = 2000;

// An answer may be at most this many times the text it was made from, plus a
// little for short texts: every real replacement list and spoken edit fits, and
// one request cannot make the service build and hold an answer hundreds of
// times its size. Engines check it before they build a larger answer.
inline constexpr std::size_t k_answer_growth = 4;
inline constexpr std::size_t k_answer_slack_bytes = 4096;
[[nodiscard]] constexpr std::size_t answer_limit(std::size_t input_bytes)
{
    return input_bytes * k_answer_growth + k_answer_slack_bytes;
}
// The failure for an answer over answer_limit(input_bytes), naming the rule.
[[nodiscard]] EngineError answer_too_large(std::size_t input_bytes);

// The deterministic clean-up in one call, for the rules engine and its tests.
[[nodiscard]] std::expected<std::string, EngineError> clean_with_rules(const CleanRequest& request);
[[nodiscard]] std::expected<CommandResult, EngineError> command_with_rules(
    const std::string& transcript, const std::string& current);

}  // namespace voxlet::service
