// Shell services on Linux: the XDG Downloads folder, GIO's default-handler launcher and the
// desktop's volume control.

#include "platform/shell.h"

#include <gio/gio.h>
#include <glib.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/handles.h"

namespace voxlet {

namespace {

// The volume controls the microphone help can open, in the order they are looked for: the
// PulseAudio and PipeWire mixers first (they work on any desktop), then the desktops' own sound
// settings. Each is started with a fixed argument list that opens its input devices where it
// has such a page.
struct VolumeControl {
    const char* program;
    std::vector<const char*> args;
};

const std::vector<VolumeControl>& volume_controls()
{
    static const std::vector<VolumeControl> all = {
        {"pavucontrol", {"--tab=4"}},
        {"pwvucontrol", {}},
        {"pavucontrol-qt", {}},
        {"gnome-control-center", {"sound"}},
        {"kcmshell6", {"kcm_pulseaudio"}},
        {"kcmshell5", {"kcm_pulseaudio"}},
        {"mate-volume-control", {"--page=input"}},
        {"xfce4-pulseaudio-plugin-settings", {}},
    };
    return all;
}

// The first volume control on PATH, with the full path GLib found for it.
std::optional<std::pair<const VolumeControl*, std::string>> find_volume_control()
{
    for (const auto& control : volume_controls()) {
        std::unique_ptr<gchar, decltype(&g_free)> path(g_find_program_in_path(control.program), &g_free);
        if (path)
            return std::make_pair(&control, std::string(path.get()));
    }
    return std::nullopt;
}

class GioShell final : public Shell {
public:
    std::optional<std::filesystem::path> downloads_folder() override
    {
        // GLib reads $XDG_CONFIG_HOME/user-dirs.dirs. Desktops without that file (a bare window
        // manager) still commonly have ~/Downloads, which is also the XDG default name; it is used
        // only when it exists, so no folder the user never made appears.
        const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
        if (folder && *folder)
            return std::filesystem::path(folder);
        std::error_code error;
        std::filesystem::path fallback = std::filesystem::path(g_get_home_dir()) / "Downloads";
        if (std::filesystem::is_directory(fallback, error))
            return fallback;
        return std::nullopt;
    }

    std::expected<void, std::string> open_uri(const std::string& uri) override
    {
        // GIO hands the link to the handler as one argument (no shell in between) and returns
        // once the handler has been started; it never waits for the browser to finish.
        GError* raw = nullptr;
        if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &raw)) {
            ErrorHandle error(raw);
            return std::unexpected(error ? std::string(error->message) : std::string("cannot open the link"));
        }
        return {};
    }

    std::optional<std::string> volume_control() override
    {
        auto found = find_volume_control();
        if (!found)
            return std::nullopt;
        return std::string(found->first->program);
    }

    std::expected<void, std::string> open_volume_control() override
    {
        auto found = find_volume_control();
        if (!found)
            return std::unexpected(std::string("no volume control is installed"));
        // Started straight from its path with a fixed argument list, no shell in between;
        // GLib's intermediate child hands it to init, so nothing is left to reap here.
        std::vector<gchar*> argv;
        argv.push_back(found->second.data());
        for (const char* arg : found->first->args)
            argv.push_back(const_cast<gchar*>(arg));
        argv.push_back(nullptr);
        GError* raw = nullptr;
        if (!g_spawn_async(nullptr, argv.data(), nullptr,
                static_cast<GSpawnFlags>(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL), nullptr, nullptr,
                nullptr, &raw)) {
            ErrorHandle error(raw);
            return std::unexpected(
                error ? std::string(error->message) : std::string("cannot start the volume control"));
        }
        return {};
    }
};

}  // namespace

std::unique_ptr<Shell> Shell::create() { return std::make_unique<GioShell>(); }

}  // namespace voxlet
