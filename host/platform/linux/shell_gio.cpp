// Shell services on Linux: the XDG Downloads folder and GIO's default-handler launcher.

#include "platform/shell.h"

#include <gio/gio.h>
#include <glib.h>

#include "platform/linux/handles.h"

namespace voxlet {

namespace {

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
};

}  // namespace

std::unique_ptr<Shell> Shell::create() { return std::make_unique<GioShell>(); }

}  // namespace voxlet
