// The program as it starts on Linux: a small executable that grabs the push-to-talk chord first
// and then loads the rest of the program, the host with GTK and WebKitGTK, from
// libvoxlet-host.so beside it (or in ../lib/voxlet when installed). Loading those libraries
// takes a few hundred milliseconds on a slow machine; with the chord held from the first ones,
// its keys no longer reach the focused program meanwhile, and a press made then waits in the
// grab's connection until the host handles it.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <dlfcn.h>
#include <glib.h>

#include "core/chord.h"
#include "core/host_config.h"
#include "platform/linux/early_start_x11.h"
#include "platform/linux/x11_chord.h"

namespace {

constexpr const char* k_library = "libvoxlet-host.so";
constexpr const char* k_installed_library_folder = "../lib/voxlet";
constexpr const char* k_entry = "voxlet_host_main";
using HostMain = int (*)(int, char**, voxlet::EarlyStart*);
// Tests hold the launcher here, the chord held and the host not loaded yet, until a line comes
// through the FIFO this names.
constexpr const char* k_test_gate = "VOXLET_TEST_LAUNCH_GATE";

// --help and --version answer and leave: no chord for them.
bool starts_the_program(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (argv[i][0] == '-')
            return false;
    return true;
}

// The chord the host will ask for first: the stored one, else the default (the host logs why).
voxlet::Chord wanted_chord()
{
    auto file = voxlet::host_config_file(g_get_user_config_dir());
    if (auto stored = voxlet::read_host_setting(file, voxlet::k_shortcut_setting))
        if (auto chord = voxlet::parse_chord(*stored))
            return *chord;
    return voxlet::default_chord();
}

// Opens the chord's connection and grabs the chord. Whatever goes wrong here (no display, a
// chord another copy or program holds) the host finds out again and says so as it always does.
voxlet::EarlyStart grab_early()
{
    voxlet::EarlyStart early;
    // A Wayland session's chord is the compositor's to give, once the host runs.
    const char* wayland_display = std::getenv("WAYLAND_DISPLAY");
    const char* display_name = std::getenv("DISPLAY");
    if (!display_name || !*display_name || (wayland_display && *wayland_display))
        return early;
    early.display = XOpenDisplay(nullptr);
    if (!early.display)
        return early;
    auto chord = voxlet::resolve_chord(early.display, wanted_chord());
    if (!chord)
        return early;
    if (voxlet::grab_chord(early.display, *chord) == 0) {
        early.key = chord->key;
        early.modifiers = chord->modifiers;
        early.held_at = std::chrono::system_clock::now();
    }
    return early;
}

// The host's library: beside this executable in a build tree, in ../lib/voxlet when installed.
void* load_host()
{
    std::error_code error;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    // Never a path relative to wherever the program was started from.
    if (error || !exe.is_absolute()) {
        std::fprintf(stderr, "voxlet: fatal: cannot tell where the program is: %s\n", error.message().c_str());
        return nullptr;
    }
    auto folder = exe.parent_path();
    for (const auto& candidate : {folder / k_library, folder / k_installed_library_folder / k_library}) {
        if (!std::filesystem::exists(candidate, error))
            continue;
        if (void* library = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL))
            return library;
        std::fprintf(stderr, "voxlet: fatal: %s\n", dlerror());
        return nullptr;
    }
    std::fprintf(stderr, "voxlet: fatal: %s was found neither in %s nor in %s\n", k_library, folder.c_str(),
        (folder / k_installed_library_folder).c_str());
    return nullptr;
}

}  // namespace

int main(int argc, char** argv)
{
    voxlet::EarlyStart early;
    if (starts_the_program(argc, argv))
        early = grab_early();
    if (const char* gate = std::getenv(k_test_gate); gate && *gate) {
        std::fprintf(stderr, "voxlet: at the test gate, the chord %s\n", early.key != 0 ? "held" : "not held");
        std::ifstream fifo(gate);
        std::string line;
        std::getline(fifo, line);
    }
    void* library = load_host();
    auto entry = library ? reinterpret_cast<HostMain>(dlsym(library, k_entry)) : nullptr;
    if (!entry) {
        if (library)
            std::fprintf(stderr, "voxlet: fatal: the host library has no %s\n", k_entry);
        return 1;
    }
    int status = entry(argc, argv, &early);
    // The hotkey took the connection over; one it never took (the host did not get that far) goes here.
    if (early.display)
        XCloseDisplay(early.display);
    return status;
}
