/*
 * Keeps window geometry in a JSON object with one entry per window label. Loading is forgiving: a
 * file that cannot be used gives an empty map, and a bad entry is dropped without losing the
 * others. Saving reports its errors and replaces the file only once the new content is completely
 * written.
 */
#include "core/window_state.h"

#include <fstream>
#include <system_error>

#include <nlohmann/json.hpp>

namespace voxlet {

namespace {

// Leaves out untouched on failure. A number written as 5.0 or 1e3 is a float to the parser and is
// refused too.
bool read_int(const nlohmann::json& object, const char* key, int& out)
{
    auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer())
        return false;
    auto value = it->get<std::int64_t>();
    // Checked while still 64 bits wide, so the cast to int below cannot cut the value.
    if (value < -1'000'000 || value > 1'000'000)
        return false;
    out = static_cast<int>(value);
    return true;
}

}  // namespace

WindowStates load_window_states(const std::filesystem::path& file)
{
    WindowStates states;
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return states;
    // With exceptions turned off, a syntax error gives a discarded value, which is not an object
    // and so fails the next test.
    auto root = nlohmann::json::parse(in, nullptr, false);
    if (!root.is_object())
        return states;
    for (const auto& [label, entry] : root.items()) {
        if (!entry.is_object())
            continue;
        WindowGeometry geometry;
        if (!read_int(entry, "x", geometry.x) || !read_int(entry, "y", geometry.y)
            || !read_int(entry, "width", geometry.width) || !read_int(entry, "height", geometry.height))
            continue;
        if (geometry.width <= 0 || geometry.height <= 0)
            continue;
        auto maximized = entry.find("maximized");
        // Optional, unlike the four numbers: missing or not a boolean reads as false and the entry
        // is kept.
        geometry.maximized = maximized != entry.end() && maximized->is_boolean() && maximized->get<bool>();
        states[label] = geometry;
    }
    return states;
}

std::expected<void, std::string> save_window_states(const std::filesystem::path& file, const WindowStates& states)
{
    nlohmann::json root = nlohmann::json::object();
    for (const auto& [label, g] : states)
        root[label] = {{"x", g.x}, {"y", g.y}, {"width", g.width}, {"height", g.height}, {"maximized", g.maximized}};

    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    if (error)
        return std::unexpected(file.parent_path().string() + ": " + error.message());
    // Beside the target, so the rename stays within one folder.
    auto temporary = file;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << root.dump(2) << '\n';
        // Pushes the buffered bytes out now, so that a full disk shows in the stream's state
        // before the rename. The enclosing block then closes the file.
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
