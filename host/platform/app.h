#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace voxlet {

// What the platform's application object offers the host once it runs.
class AppPlatform {
public:
    virtual ~AppPlatform() = default;

    // The user's base folders; the host adds its own application id below each.
    [[nodiscard]] virtual std::filesystem::path config_folder() const = 0;
    [[nodiscard]] virtual std::filesystem::path cache_folder() const = 0;
    [[nodiscard]] virtual std::filesystem::path data_folder() const = 0;
    // The folder of the running executable (the service is looked for beside it).
    [[nodiscard]] virtual std::filesystem::path program_folder() const = 0;

    // Every window takes its icon from voxlet-SIZE.png files in folder.
    virtual void set_window_icons(const std::filesystem::path& folder) = 0;

    // Lets go of the process's hold on the event loop and leaves it: the end of "Quit".
    virtual void quit() = 0;

    // A desktop notification with text, for what the user must hear of even when no window of
    // the program can be seen. Nothing happens where the desktop shows none.
    virtual void notify(const std::string& text) = 0;
};

// The host as the platform's application object drives it. Every call is on the main thread.
class AppDelegate {
public:
    virtual ~AppDelegate() = default;

    // Runs once, on the primary instance's own command line (the program name left out). A
    // failure is fatal: the platform prints it, calls teardown() and leaves with status 1.
    [[nodiscard]] virtual std::expected<void, std::string> start(
        AppPlatform& platform, const std::vector<std::string>& arguments) = 0;
    // A later launch of the program, forwarded to the running one.
    virtual void second_launch(const std::vector<std::string>& arguments) = 0;
    // "Quit", or SIGINT/SIGTERM after a successful start.
    virtual void quit() = 0;
    // Releases the windows, the chord and the tray while the toolkit is still up; may run twice.
    virtual void teardown() = 0;
};

// What the command line says about the program: --version prints `name version`, --help the
// usage with the summary.
struct AppIdentity {
    const char* id;  // the single-instance identity, and the per-user folders' name
    const char* version;
    const char* summary;
};

// Runs one instance of the application: a second launch of the same program hands its command
// line to the first and leaves. --help and --version answer in the launching process and leave
// with status 0 without starting or reaching a copy. Returns the exit status.
int run_application(int argc, char** argv, const AppIdentity& identity, AppDelegate& delegate);

}  // namespace voxlet
