#include "commands/export.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>

#include "core/base64.h"
#include "core/file_name.h"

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

std::expected<void, std::string> write_whole(
    const std::filesystem::path& target, const std::vector<std::uint8_t>& bytes)
{
    const std::filesystem::path temporary = temporary_beside(target);
    // "x": never open an existing file (or a link someone placed) under the temporary name.
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(temporary.c_str(), "wbx"));
    if (!file)
        return std::unexpected(system_message(errno, target));

    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
    int error = errno;
    const bool closed = std::fclose(file.release()) == 0;
    if (written && !closed)
        error = errno;
    if (!written || !closed) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        return std::unexpected(system_message(error ? error : EIO, target));
    }

    std::error_code renamed;
    std::filesystem::rename(temporary, target, renamed);
    if (renamed) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        return std::unexpected(renamed.message() + ": " + target.string());
    }
    return {};
}

}  // namespace

std::expected<std::filesystem::path, std::string> save_audio_file(std::string_view b64, std::string_view filename,
    const std::function<std::optional<std::filesystem::path>()>& downloads)
{
    auto bytes = decode_base64(b64);
    if (!bytes)
        return std::unexpected(bytes.error());

    const std::string name = clean_file_name(filename);
    const std::optional<std::filesystem::path> folder = downloads();
    if (!folder)
        return std::unexpected(std::string(k_unknown_path_message));

    // A Downloads folder that the desktop names but nobody created yet is made, as a browser
    // would; the user asked for the file to land there.
    std::error_code made;
    std::filesystem::create_directories(*folder, made);
    if (made)
        return std::unexpected(made.message() + ": " + folder->string());

    const std::filesystem::path target = *folder / name;
    if (auto written = write_whole(target, *bytes); !written)
        return std::unexpected(written.error());
    return target;
}

bool is_https_url(std::string_view url) { return url.starts_with("https://"); }

}  // namespace voxlet
