#include "commands/export.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>

#include "core/base64.h"
#include "core/file_name.h"
#include "core/utf8.h"

namespace voxlet {

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

std::string system_message(int error, const std::filesystem::path& path)
{
    return std::string(std::strerror(error)) + ": " + path.string();
}

// A name no other save (in this or another process) is using at the same moment.
std::filesystem::path temporary_beside(const std::filesystem::path& target)
{
    static const unsigned process_tag = std::random_device{}();
    static std::atomic<unsigned> counter{0};
    return target.parent_path()
        / ("." + target.filename().string() + "." + std::to_string(process_tag) + "-"
            + std::to_string(counter.fetch_add(1)) + ".part");
}

// Names to try for a save, in order: "take.wav", "take (2).wav", ... Enough for any one
// folder a person keeps; past it the save is refused rather than searched for ever.
constexpr int k_max_same_name = 9999;

std::filesystem::path numbered(
    const std::filesystem::path& folder, const std::string& stem, std::string_view extension, int n)
{
    return folder / (stem + (n == 1 ? std::string() : " (" + std::to_string(n) + ")") + std::string(extension));
}

// Moves `from` to `to` unless something is there already (EEXIST then). File systems without
// RENAME_NOREPLACE get the same through a hard link, which never replaces either.
int move_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    if (::link(from.c_str(), to.c_str()) != 0)
        return errno;
    ::unlink(from.c_str());
    return 0;
}

std::expected<std::filesystem::path, std::string> write_new(const std::filesystem::path& folder,
    const std::string& stem, std::string_view extension, const std::vector<std::uint8_t>& bytes)
{
    const std::filesystem::path first = numbered(folder, stem, extension, 1);
    const std::filesystem::path temporary = temporary_beside(first);
    // "x": never open an existing file (or a link someone placed) under the temporary name.
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(temporary.c_str(), "wbx"));
    if (!file)
        return std::unexpected(system_message(errno, first));

    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
    int error = errno;
    const bool closed = std::fclose(file.release()) == 0;
    if (written && !closed)
        error = errno;
    if (!written || !closed) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        return std::unexpected(system_message(error ? error : EIO, first));
    }

    for (int n = 1; n <= k_max_same_name; ++n) {
        const auto target = numbered(folder, stem, extension, n);
        const int moved = move_without_replacing(temporary, target);
        if (moved == 0)
            return target;
        if (moved != EEXIST) {
            std::error_code ignored;
            std::filesystem::remove(temporary, ignored);
            return std::unexpected(system_message(moved, target));
        }
    }
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    return std::unexpected("too many files named " + first.filename().string() + " in " + folder.string());
}

// The stem of a cleaned file name, without whatever extension the page wrote.
std::string stem_of(std::string_view filename)
{
    const std::string name = clean_file_name(filename);
    const auto dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// The Downloads folder, made when the desktop names one that nobody created yet, as a browser
// would; the user asked for the file to land there.
std::expected<std::filesystem::path, std::string> downloads_made(
    const std::function<std::optional<std::filesystem::path>()>& downloads)
{
    const std::optional<std::filesystem::path> folder = downloads();
    if (!folder)
        return std::unexpected(std::string(k_unknown_path_message));
    std::error_code made;
    std::filesystem::create_directories(*folder, made);
    if (made)
        return std::unexpected(made.message() + ": " + folder->string());
    return *folder;
}

}  // namespace

std::expected<std::filesystem::path, std::string> save_audio_file(std::string_view b64, std::string_view filename,
    const std::function<std::optional<std::filesystem::path>()>& downloads)
{
    auto bytes = decode_base64(b64);
    if (!bytes)
        return std::unexpected(bytes.error());

    const std::string_view extension =
        recording_extension(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    if (extension.empty())
        return std::unexpected(std::string(k_not_a_recording_message));
    auto folder = downloads_made(downloads);
    if (!folder)
        return std::unexpected(folder.error());
    return write_new(*folder, stem_of(filename), extension, *bytes);
}

std::optional<HistoryFormat> history_format(std::string_view name)
{
    if (name == "markdown")
        return HistoryFormat::Markdown;
    if (name == "json")
        return HistoryFormat::Json;
    return std::nullopt;
}

std::expected<std::filesystem::path, std::string> save_history_file(std::string_view text, std::string_view filename,
    HistoryFormat format, const std::function<std::optional<std::filesystem::path>()>& downloads)
{
    if (!is_valid_utf8(text))
        return std::unexpected(std::string(k_not_utf8_message));
    auto folder = downloads_made(downloads);
    if (!folder)
        return std::unexpected(folder.error());
    const std::string_view extension = format == HistoryFormat::Markdown ? ".md" : ".json";
    return write_new(*folder, stem_of(filename), extension, std::vector<std::uint8_t>(text.begin(), text.end()));
}

std::string_view recording_extension(std::string_view bytes)
{
    auto at = [&](std::size_t offset, std::string_view magic) { return bytes.substr(offset).starts_with(magic); };
    if (bytes.size() >= 12 && at(0, "RIFF") && at(8, "WAVE"))
        return ".wav";
    if (at(0, "\x1a\x45\xdf\xa3"))
        return ".webm";
    if (at(0, "OggS"))
        return ".ogg";
    if (at(0, "fLaC"))
        return ".flac";
    if (bytes.size() >= 12 && at(4, "ftyp"))
        return ".m4a";
    return {};
}

bool is_https_url(std::string_view url) { return url.starts_with("https://"); }

}  // namespace voxlet
