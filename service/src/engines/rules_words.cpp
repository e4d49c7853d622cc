/*
 * Loads the rules engine's word lists from a folder of text files and holds one set for the whole
 * process. load_rule_words() parses and checks the files into a fresh RuleWords and hands the
 * first problem back as a message, so nothing half-loaded gets installed. install_rule_words()
 * must run before the first rule_words() call, because a lookup with no set, or for a name the set
 * lacks, aborts the process.
 */
#include "engines/rules_words.h"

#include "text/text.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

namespace voxlet::service {
namespace {

// Every name the commands read; a file without one of them is refused at start.
constexpr std::string_view k_command_names[] = {"edit_verb", "edit_object", "edit_verb_pt", "delete_verb",
    "upper_words", "upper_verbs", "upper_words_pt", "lower_words", "lower_verbs", "lower_words_pt", "list_verb",
    "list_verb_pt", "replace_verb", "replace_joiner", "replace_verb_pt", "replace_joiner_pt", "undo_words",
    "save_verb"};

// A list spoken numbers count up to.
constexpr std::size_t k_number_words = 10;

struct Line {
    int number;
    std::string text;
};

// The lines that are not blank or comments, trimmed.
std::expected<std::vector<Line>, std::string> read_lines(const std::filesystem::path& path)
{
    std::ifstream in(path);
    if (!in)
        return std::unexpected("cannot read " + path.string());
    std::vector<Line> out;
    std::string line;
    // Skipped lines are counted too, so the number in an error message is the line's real position
    // in the file.
    for (int number = 1; std::getline(in, line); ++number) {
        auto t = text::trim(line);
        if (t.empty() || t.starts_with('#'))
            continue;
        if (!text::is_storable_text(t))
            return std::unexpected(path.string() + ":" + std::to_string(number) + ": not UTF-8 text");
        // Lower-cased because command matching compares these words exactly with the lower-cased
        // words of the transcript.
        out.push_back({number, text::lower(t)});
    }
    return out;
}

std::expected<std::vector<std::string>, std::string> read_words(const std::filesystem::path& path)
{
    auto lines = read_lines(path);
    if (!lines)
        return std::unexpected(lines.error());
    std::vector<std::string> words;
    for (auto& l : *lines)
        words.push_back(std::move(l.text));
    return words;
}

std::unique_ptr<RuleWords>& installed()
{
    static std::unique_ptr<RuleWords> words;
    return words;
}

}  // namespace

const std::string& RuleWords::command(std::string_view name) const
{
    auto it = commands.find(name);
    if (it == commands.end()) {
        std::fprintf(
            stderr, "voxlet-service: the command words have no %.*s\n", static_cast<int>(name.size()), name.data());
        std::abort();
    }
    return it->second;
}

std::expected<RuleWords, std::string> load_rule_words(const std::filesystem::path& folder)
{
    RuleWords words;
    for (const char* file : {"fillers-en.txt", "fillers-pt.txt"}) {
        auto list = read_words(folder / file);
        if (!list)
            return std::unexpected(list.error());
        words.fillers.insert(words.fillers.end(), list->begin(), list->end());
    }
    for (auto [file, into] :
        {std::pair{"numbers-en.txt", &words.numbers_en}, std::pair{"numbers-pt.txt", &words.numbers_pt}}) {
        auto list = read_words(folder / file);
        if (!list)
            return std::unexpected(list.error());
        // Only the count is checked, not the order of the words.
        if (list->size() != k_number_words)
            return std::unexpected((folder / file).string() + ": needs the " + std::to_string(k_number_words)
                + " number words from one to ten, one a line (has " + std::to_string(list->size()) + ")");
        *into = std::move(*list);
    }
    const auto commands = folder / "commands.txt";
    auto lines = read_lines(commands);
    if (!lines)
        return std::unexpected(lines.error());
    for (const auto& l : *lines) {
        // The first '=' splits the line: "undo_words = a|b" gives the name "undo_words" and the
        // choices "a|b", and any later '=' stays in the choices.
        const auto eq = l.text.find('=');
        const auto where = commands.string() + ":" + std::to_string(l.number) + ": ";
        if (eq == std::string::npos)
            return std::unexpected(where + "expected NAME = choice|choice");
        auto name = text::trim(l.text.substr(0, eq));
        auto choices = text::trim(l.text.substr(eq + 1));
        if (std::ranges::find(k_command_names, name) == std::end(k_command_names))
            return std::unexpected(where + "unknown name " + name);
        // A lone "?" would become an optional slot with no alternatives, which can only ever be
        // skipped; an empty value would become a slot nothing matches.
        if (choices.empty() || choices == "?")
            return std::unexpected(where + name + " has no words");
        // A name given twice keeps its last line.
        words.commands[name] = choices;
    }
    // Unknown names were refused above, so past this loop the map holds exactly the names in
    // k_command_names.
    for (auto name : k_command_names)
        if (!words.commands.contains(name))
            return std::unexpected(commands.string() + ": " + std::string(name) + " is missing");
    return words;
}

// Replacing a set destroys the old one, along with references taken from rule_words(). The command
// patterns are built once, on first use, so a later set does not change them.
void install_rule_words(RuleWords words) { installed() = std::make_unique<RuleWords>(std::move(words)); }

const RuleWords& rule_words()
{
    const auto& words = installed();
    if (!words) {
        std::fputs("voxlet-service: the rules engine was used before its word lists were loaded\n", stderr);
        std::abort();
    }
    return *words;
}

}  // namespace voxlet::service
