// The word lists of the rules engine, read from data files at start so that a
// word is added without touching the code: the English and Portuguese fillers,
// the number words of spoken lists and the words of the edit commands.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace voxlet::service {

struct RuleWords {
    std::vector<std::string> fillers;  // English and Portuguese hesitations, lower case
    std::vector<std::string> numbers_en;  // "one" to "ten": entry n is the number n + 1
    std::vector<std::string> numbers_pt;
    // commands.txt: NAME -> "choice|choice|...", as a command slot is written.
    std::map<std::string, std::string, std::less<>> commands;

    // The choices under a name commands.txt must have (load_rule_words checked it).
    [[nodiscard]] const std::string& command(std::string_view name) const;
};

// Reads the lists from `folder`; says which file or line is wrong when one is.
[[nodiscard]] std::expected<RuleWords, std::string> load_rule_words(const std::filesystem::path& folder);

// The lists the rules engine uses, set once at start before the first clean-up or command.
void install_rule_words(RuleWords words);
[[nodiscard]] const RuleWords& rule_words();

}  // namespace voxlet::service
