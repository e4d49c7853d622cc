/*
 * Reads and rewrites single settings in a text file of NAME=VALUE lines. Both directions load the
 * file through read_lines and let value_of decide which lines set a name, so the reader and the
 * writer agree on what counts as a setting. A write prepares the complete new list of lines in
 * memory before it touches the disk, and the old file stays as it was until the final rename.
 */
#include "core/host_config.h"

#include <fstream>
#include <system_error>
#include <vector>

namespace voxlet {

namespace {

// Strips '\r' at the end only, so files with CRLF line ends compare like the others. The result
// points into the caller's text.
std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// The value when LINE sets NAME.
std::optional<std::string_view> value_of(std::string_view line, std::string_view name)
{
    line = trim(line);
    if (line.empty() || line.front() == '#')
        return std::nullopt;
    auto equals = line.find('=');
    // The first '=' splits the line, so "a = b=c" gives a the value "b=c".
    if (equals == std::string_view::npos || trim(line.substr(0, equals)) != name)
        return std::nullopt;
    return trim(line.substr(equals + 1));
}

std::vector<std::string> read_lines(const std::filesystem::path& file)
{
    std::vector<std::string> lines;
    // A missing file gives an empty list: no setting for the reader, a fresh start for the writer.
    std::ifstream in(file, std::ios::binary);
    for (std::string line; std::getline(in, line);)
        lines.push_back(std::move(line));
    return lines;
}

}  // namespace

std::optional<std::string> read_host_setting(const std::filesystem::path& file, std::string_view name)
{
    std::optional<std::string> found;
    // The value is copied because the view points into lines that die with the loop.
    for (const std::string& line : read_lines(file))
        if (auto value = value_of(line, name))
            found = std::string(*value);
    return found;
}

std::expected<void, std::string> write_host_setting(
    const std::filesystem::path& file, std::string_view name, std::string_view value)
{
    // A line break would be read back as the start of another line, which could set another name.
    if (value.find('\n') != std::string_view::npos || value.find('\r') != std::string_view::npos)
        return std::unexpected("a setting's value must fit on one line");
    std::string line = std::string(name) + "=" + std::string(value);
    auto lines = read_lines(file);
    bool replaced = false;
    std::vector<std::string> kept;
    // The first line that sets the name is replaced in place and later ones are dropped; a
    // leftover duplicate would win over the new value on the next read.
    for (std::string& existing : lines) {
        if (!value_of(existing, name)) {
            kept.push_back(std::move(existing));
        } else if (!replaced) {
            kept.push_back(line);
            replaced = true;
        }
    }
    if (!replaced)
        kept.push_back(line);

    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    if (error)
        return std::unexpected(file.parent_path().string() + ": " + error.message());
    auto temporary = file;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out)
            return std::unexpected(temporary.string() + ": cannot be created");
        // Narrowed before anything is written, so no other user ever reads a byte of it.
        std::filesystem::permissions(temporary,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
            std::filesystem::perm_options::replace, error);
        if (error)
            return std::unexpected(temporary.string() + ": " + error.message());
        for (const std::string& kept_line : kept)
            out << kept_line << '\n';
        // Flushed before the check, since a write error could otherwise surface only in the
        // destructor, where nothing reports it.
        out.flush();
        if (!out)
            return std::unexpected(temporary.string() + ": write failed");
    }
    std::filesystem::rename(temporary, file, error);
    if (error)
        return std::unexpected(file.string() + ": " + error.message());
    return {};
}

}  // namespace voxlet
