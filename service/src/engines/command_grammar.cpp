// The command grammar and the rule that accepts or rejects what it heard.
#include "engines/command_grammar.h"

#include <algorithm>
#include <set>

namespace voxlet::service {
namespace {

// One slot in JSGF: "( make | turn | all of it )", in brackets when optional.
// Empty when none of its sequences can be heard.
std::string jsgf_slot(const rules::Slot& slot, const std::vector<std::vector<std::string>>& open,
    const std::function<bool(std::string_view)>& known)
{
    // An open slot is written with the open words alone; its own alternatives are not used here,
    // though `matches` accepts both.
    const auto& alternatives = slot.open ? open : slot.alternatives;
    std::set<std::string> choices;  // sorted and once each, so the same words give the same text
    for (const auto& sequence : alternatives) {
        // One unknown word drops its whole sequence, because a shortened sequence would be a
        // different command. The other sequences of the slot stay.
        if (sequence.empty() || !std::ranges::all_of(sequence, [&](const std::string& w) { return known(w); }))
            continue;
        std::string joined;
        for (const auto& w : sequence)
            joined += (joined.empty() ? "" : " ") + w;
        choices.insert(joined);
    }
    if (choices.empty())
        return {};
    std::string out = slot.optional ? "[ " : "( ";
    bool first = true;
    for (const auto& c : choices) {
        out += (first ? "" : " | ") + c;
        first = false;
    }
    return out + (slot.optional ? " ]" : " )");
}

}  // namespace

std::string command_grammar(const std::vector<rules::Pattern>& phrases, const std::vector<std::string>& open_words,
    const std::function<bool(std::string_view)>& known)
{
    // Each open word becomes a sequence of one word, so `jsgf_slot` can treat open and fixed slots
    // alike.
    std::vector<std::vector<std::string>> open;
    for (const auto& w : open_words)
        open.push_back({w});
    std::set<std::string> rules_text;
    for (const auto& phrase : phrases) {
        std::string rule;
        bool hearable = true;
        for (const auto& slot : phrase) {
            // An empty result means something different by slot: a required slot makes the whole
            // phrase impossible to hear, while an optional one is simply left out of the rule.
            auto written = jsgf_slot(slot, open, known);
            if (written.empty() && !slot.optional) {
                hearable = false;
                break;
            }
            if (!written.empty())
                rule += (rule.empty() ? "" : " ") + written;
        }
        // A phrase whose slots were all optional and all dropped leaves an empty rule, which would
        // be an empty alternative in the grammar.
        if (hearable && !rule.empty())
            rules_text.insert(rule);
    }
    if (rules_text.empty())
        return {};
    std::string out = "#JSGF V1.0;\ngrammar commands;\npublic <command> = ";
    bool first = true;
    for (const auto& r : rules_text) {
        out += (first ? "" : "\n    | ") + r;
        first = false;
    }
    return out + ";\n";
}

std::size_t edit_distance(const std::vector<std::string>& a, const std::vector<std::string>& b)
{
    // One row of the distance table is kept. After round i, row[j] is the distance between the
    // first i items of `a` and the first j of `b`; the starting row is j insertions from nothing.
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        // `diagonal` keeps the previous round's value for j - 1, which the update of row[j - 1]
        // has already overwritten.
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

namespace {

// Tries to fit the slots from `k` on to the words from `at` on, backtracking when a choice leads
// nowhere. The slots must use up all the words, so a phrase with extra words after it does not
// match.
bool matches(const std::vector<std::string>& words, std::size_t at, const rules::Pattern& p, std::size_t k)
{
    if (k == p.size())
        return at == words.size();
    const auto& slot = p[k];
    if (slot.open && at < words.size() && matches(words, at + 1, p, k + 1))
        return true;
    for (const auto& alt : slot.alternatives)
        if (at + alt.size() <= words.size() && std::equal(alt.begin(), alt.end(), words.begin() + at)
            && matches(words, at + alt.size(), p, k + 1))
            return true;
    // Leaving out an optional slot is the last resort, tried once each way of filling it has
    // failed.
    return slot.optional && matches(words, at, p, k + 1);
}

}  // namespace

bool is_command_phrase(const std::vector<rules::Pattern>& phrases, const std::vector<std::string>& words)
{
    return !words.empty()
        && std::ranges::any_of(phrases, [&](const rules::Pattern& p) { return matches(words, 0, p, 0); });
}

bool take_grammar_command(
    const std::vector<rules::Pattern>& phrases, const Heard& general, const Heard& command, int frames)
{
    // The check for empty command phones also keeps the division below from dividing by zero.
    if (frames <= 0 || frames > k_longest_command_frames || command.words.size() < 2 || general.words.empty()
        || command.phones.empty())
        return false;
    if (is_command_phrase(phrases, general.words))
        return false;
    // With 10 phones in the command, 2 edits give 0.20 and are taken at once; 3 give 0.30 and need
    // the acoustic gain too; 4 are refused.
    const auto distance =
        static_cast<double>(edit_distance(general.phones, command.phones)) / static_cast<double>(command.phones.size());
    if (distance <= k_max_phone_distance)
        return true;
    // A command path 2000 units better over 200 frames gains 10.0 a frame, just enough.
    const auto gain = static_cast<double>(command.acoustic - general.acoustic) / frames;
    return distance <= k_max_phone_distance_with_gain && gain >= k_min_acoustic_gain;
}

}  // namespace voxlet::service
