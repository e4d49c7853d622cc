// The command grammar through PocketSphinx: a JSGF search added to the decoder
// for this take, the take heard again through it, the rule applied.
#include "engines/sphinx_commands.h"
#include "engines/pronounce.h"
#include "engines/user_lm.h"

#include <pocketsphinx.h>

#include <cstdlib>
#include <sstream>

namespace voxlet::service {
namespace {

// The user's words a grammar's open slots take at most: a 5000-word list in
// both slots made a take 0.4 s slower.
constexpr std::size_t k_max_open_words = 200;

// Each word's first pronunciation in the decoder's dictionary, split into
// phones; a word it lacks has none.
std::vector<std::string> lookup(ps_decoder_t* ps, const std::string& word)
{
    char* known = ps_lookup_word(ps, word.c_str());
    std::istringstream in(known ? known : "");
    std::free(known);  // NOLINT(cppcoreguidelines-no-malloc): pocketsphinx allocates it so
    std::vector<std::string> out;
    for (std::string phone; in >> phone;)
        out.push_back(phone);
    return out;
}

Heard with_phones(ps_decoder_t* ps, const std::vector<std::string>& words)
{
    Heard h{words, {}};
    for (const auto& w : words) {
        auto phones = lookup(ps, w);
        h.phones.insert(h.phones.end(), phones.begin(), phones.end());
    }
    return h;
}

// The acoustic model's score of the path the current search ended on, over
// all its words and fillers.
std::int64_t acoustic_score(ps_decoder_t* ps)
{
    std::int64_t total = 0;
    for (ps_seg_t* seg = ps_seg_iter(ps); seg; seg = ps_seg_next(seg)) {
        int32 ascr = 0, lscr = 0, lback = 0;
        ps_seg_prob(seg, &ascr, &lscr, &lback);
        total += ascr;
    }
    return total;
}

bool known_word(ps_decoder_t* ps, const std::string& word) { return !lookup(ps, word).empty(); }

std::string join(const std::vector<std::string>& words)
{
    std::string out;
    for (const auto& w : words)
        out += (out.empty() ? "" : " ") + w;
    return out;
}

}  // namespace

std::string with_command_grammar(ps_decoder_t* ps, std::span<const std::int16_t> samples,
    const std::vector<std::string>& heard, const std::vector<std::string>& user_words)
{
    static const auto phrases = rules::command_phrases();
    const auto frames = static_cast<int>(samples.size() / k_samples_per_frame);
    if (frames > k_longest_command_frames || heard.empty() || is_command_phrase(phrases, heard))
        return join(heard);
    // The open slots ("replace X with Y", "save the word X") take the words heard and the user's own.
    std::vector<std::string> open = heard;
    for (const auto& entry : user_words)
        for (auto& w : speakable_words(entry))
            if (open.size() < heard.size() + k_max_open_words)
                open.push_back(std::move(w));
    const auto grammar =
        command_grammar(phrases, open, [&](std::string_view word) { return !lookup(ps, std::string(word)).empty(); });
    const auto general_acoustic = acoustic_score(ps);
    const std::string language_model = ps_get_search(ps);
    if (grammar.empty() || ps_set_jsgf_string(ps, "commands", grammar.c_str()) < 0 || ps_set_search(ps, "commands") < 0)
        return join(heard);
    std::vector<std::string> command;
    if (ps_start_utt(ps) >= 0) {
        ps_process_raw(ps, samples.data(), samples.size(), FALSE, TRUE);
        ps_end_utt(ps);
        int32 score = 0;
        const char* hyp = ps_get_hyp(ps, &score);
        std::istringstream in(hyp ? hyp : "");
        for (std::string w; in >> w;)
            command.push_back(w);
    }
    const auto command_acoustic = acoustic_score(ps);
    ps_set_search(ps, language_model.c_str());
    auto general = with_phones(ps, heard);
    general.acoustic = general_acoustic;
    auto grammar_heard = with_phones(ps, command);
    grammar_heard.acoustic = command_acoustic;
    if (take_grammar_command(phrases, general, grammar_heard, frames))
        return join(command);
    return join(heard);
}

std::expected<std::string, EngineError> with_expected_phrases(
    ps_decoder_t* ps, std::span<const std::int16_t> samples, const ExpectedPhrases& expected)
{
    for (const auto& phrase : expected.phrases) {
        for (const auto& word : phrase) {
            if (known_word(ps, word))
                continue;
            auto phones = pronounce(word);
            if (!phones || ps_add_word(ps, word.c_str(), phones->c_str(), FALSE) < 0)
                return std::unexpected(EngineError{EngineFailure::BadRequest,
                    "`phrases`: the offline speech engine cannot sound out the word \"" + word + "\"."});
        }
    }
    const auto grammar = expected_phrases_grammar(expected);
    const std::string language_model = ps_get_search(ps);
    if (ps_set_jsgf_string(ps, "expected", grammar.c_str()) < 0 || ps_set_search(ps, "expected") < 0)
        return std::unexpected(
            EngineError{EngineFailure::Unavailable, "The speech engine could not take the phrases' grammar."});
    std::string heard;
    if (ps_start_utt(ps) >= 0) {
        ps_process_raw(ps, samples.data(), samples.size(), FALSE, TRUE);
        ps_end_utt(ps);
        int32 score = 0;
        const char* hyp = ps_get_hyp(ps, &score);
        heard = hyp ? hyp : "";
    }
    ps_set_search(ps, language_model.c_str());
    return heard;
}

}  // namespace voxlet::service
