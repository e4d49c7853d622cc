/*
 * Works out which window the user is in: its title, window class, executable and, where a desktop
 * entry matches, the application's name and whether it is a terminal. The installed entries are
 * read once on a worker thread into an index that every later lookup shares. A reading takes the
 * window from the Wayland layer in a Wayland session, and otherwise follows the X server's active
 * window to its properties, its process id and that process's executable. The index is consulted
 * last, because it matches on the class and executable gathered before. Whatever cannot be read
 * stays empty instead of failing the reading.
 */
#include "platform/foreground.h"

#include <cstdio>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <gdk/gdkx.h>
#include <gio/gdesktopappinfo.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include "core/desktop_index.h"
#include "platform/linux/handles.h"
#include "platform/wayland/wayland_layer.h"

namespace voxlet {

namespace {

// Whether a desktop entry's semicolon-separated Categories value lists wanted.
bool has_category(std::string_view categories, std::string_view wanted)
{
    while (!categories.empty()) {
        // Whole items are compared, never substrings. For "System;TerminalEmulator;" the first
        // pass finds end = 6 and drops 7 characters, and the second compares "TerminalEmulator".
        // With no semicolon left, end is npos and substr takes the rest, so an unterminated last
        // item still counts.
        const auto end = categories.find(';');
        if (categories.substr(0, end) == wanted)
            return true;
        if (end == std::string_view::npos)
            break;
        categories.remove_prefix(end + 1);
    }
    return false;
}

// Reads every installed desktop entry; slow (it parses each file), so only on a worker.
std::vector<DesktopEntry> read_desktop_entries()
{
    std::vector<DesktopEntry> entries;
    GList* all = g_app_info_get_all();
    for (GList* item = all; item; item = item->next) {
        auto* info = G_APP_INFO(item->data);
        DesktopEntry entry;
        if (const char* name = g_app_info_get_name(info))
            entry.name = name;
        if (const char* id = g_app_info_get_id(info)) {
            entry.id = id;
            // The suffix is 8 characters, so "foo.desktop" is indexed as "foo".
            if (entry.id.ends_with(".desktop"))
                entry.id.resize(entry.id.size() - 8);
        }
        if (G_IS_DESKTOP_APP_INFO(info))
            if (const char* wm_class = g_desktop_app_info_get_startup_wm_class(G_DESKTOP_APP_INFO(info)))
                entry.startup_wm_class = wm_class;
        if (const char* exec = g_app_info_get_executable(info))
            entry.executable = exec;
        if (G_IS_DESKTOP_APP_INFO(info))
            if (const char* categories = g_desktop_app_info_get_categories(G_DESKTOP_APP_INFO(info)))
                entry.terminal = has_category(categories, "TerminalEmulator");
        entries.push_back(std::move(entry));
    }
    // The caller owns both the list and a reference to each item. The strings read above belong to
    // those items, so the release has to wait until the loop is done.
    g_list_free_full(all, g_object_unref);
    return entries;
}

DesktopIndex& desktop_index()
{
    // Built on first use, which C++ makes thread-safe, so the worker and a reader reach the same
    // object whichever comes first.
    static DesktopIndex index;
    return index;
}

// One property of a window as raw bytes; empty when missing.
std::string window_property(Display* display, Window window, Atom property, Atom type, int* format_out = nullptr,
    unsigned long* items_out = nullptr)
{
    Atom actual_type = None;
    int format = 0;
    unsigned long items = 0, remaining = 0;
    unsigned char* data = nullptr;
    // The length counts 32-bit units, so at most 4096 * 4 = 16384 bytes are read and a longer
    // value is cut there. A property of another type than the one asked for comes back with zero
    // items, which ends as an empty string.
    if (XGetWindowProperty(
            display, window, property, 0, 4096, False, type, &actual_type, &format, &items, &remaining, &data)
            != Success
        || !data)
        return {};
    // Takes ownership before the checks below, so the early return frees the buffer too.
    XHandle<unsigned char> owned(data);
    if (format_out)
        *format_out = format;
    if (items_out)
        *items_out = items;
    if (actual_type == None || format == 0)
        return {};
    // Xlib hands out 32-bit items as an array of long, whatever the size of long. On a 64-bit
    // system one window id is therefore items = 1 and 8 bytes, not 4.
    std::size_t unit = format == 8 ? 1 : format == 16 ? sizeof(short) : sizeof(long);
    return std::string(reinterpret_cast<char*>(data), items * unit);
}

Window active_window(Display* display)
{
    Atom net_active = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    unsigned long items = 0;
    std::string raw = window_property(display, DefaultRootWindow(display), net_active, XA_WINDOW, nullptr, &items);
    // Guards the read below, which needs one whole long; None tells the caller that no window is
    // active.
    if (items < 1 || raw.size() < sizeof(long))
        return None;
    return static_cast<Window>(*reinterpret_cast<const long*>(raw.data()));
}

long window_pid(Display* display, Window window)
{
    unsigned long items = 0;
    std::string raw =
        window_property(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, nullptr, &items);
    if (items >= 1 && raw.size() >= sizeof(long))
        return *reinterpret_cast<const long*>(raw.data());
    // Programs that do not set _NET_WM_PID: ask the X server which local client owns the window.
    int event_base = 0, error_base = 0;
    if (!XResQueryExtension(display, &event_base, &error_base))
        return 0;
    // Asks only for the process id of the client that owns this window.
    XResClientIdSpec wanted{window, XRES_CLIENT_ID_PID_MASK};
    long count = 0;
    XResClientIdValue* values = nullptr;
    if (XResQueryClientIds(display, 1, &wanted, &count, &values) != Success)
        return 0;
    long pid = 0;
    for (long i = 0; i < count; ++i)
        if (XResGetClientIdType(&values[i]) == XRES_CLIENT_ID_PID)
            pid = XResGetClientPid(&values[i]);
    XResClientIdsDestroy(count, values);
    // Zero stands for unknown, and executable_of turns it into an empty path.
    return pid > 0 ? pid : 0;
}

std::string window_title(Display* display, Window window)
{
    std::string title = window_property(
        display, window, XInternAtom(display, "_NET_WM_NAME", False), XInternAtom(display, "UTF8_STRING", False));
    // The older property is taken in whatever type it has, and its bytes are passed on
    // unconverted.
    if (title.empty())
        title = window_property(display, window, XA_WM_NAME, AnyPropertyType);
    return title;
}

std::string executable_of(long pid)
{
    if (pid <= 0)
        return {};
    char buffer[4096];
    std::string link = "/proc/" + std::to_string(pid) + "/exe";
    // readlink adds no terminating null, so the string is built from the returned length. It fails
    // when the process is gone or may not be inspected, and the path is then empty.
    ssize_t length = readlink(link.c_str(), buffer, sizeof buffer - 1);
    if (length <= 0)
        return {};
    std::string path(buffer, static_cast<std::size_t>(length));
    // A replaced binary reads as "/path (deleted)"; the name is still the best we have.
    if (path.ends_with(" (deleted)"))
        path.resize(path.size() - 10);
    return path;
}

}  // namespace

void prepare_foreground_reader()
{
    // A press that comes before this finishes gets the executable's or the window's own name.
    try {
        // The whole list is parsed before replace is called, so the index is handed only a
        // finished one.
        std::thread([] { desktop_index().replace(read_desktop_entries()); }).detach();
    } catch (const std::system_error& error) {
        // Without the index, names fall back to the executable's and the window's own.
        std::fprintf(stderr, "voxlet: the application names could not be read: %s\n", error.what());
    }
}

ForegroundInfo read_foreground()
{
    ForegroundInfo info;
    if (wayland::session()) {
        info = wayland::foreground_window();
        if (info.has_window) {
            // The layer may know the name already (GNOME Shell's own application list does).
            if (auto name = desktop_index().find(info.wm_instance, info.wm_class, info.executable); !name.empty())
                info.desktop_name = std::move(name);
            // Unlike the name, which is replaced only by a non-empty match, this flag always takes
            // the index's answer.
            info.terminal_entry = desktop_index().is_terminal(info.wm_instance, info.wm_class, info.executable);
        }
        return info;
    }
    GdkDisplay* gdk_display = gdk_display_get_default();
    if (!gdk_display || !GDK_IS_X11_DISPLAY(gdk_display))
        return info;
    // This connection belongs to GDK and is only borrowed, so it must not be closed here.
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_display);
    // The window can vanish between any two reads; a trapped X error just leaves fields empty.
    gdk_x11_display_error_trap_push(gdk_display);
    Window window = active_window(display);
    std::string& instance = info.wm_instance;
    std::string& wm_class = info.wm_class;
    if (window != None) {
        XWindowAttributes attributes;
        // The attributes themselves are not used: the call proves that the window still exists
        // before has_window is set.
        if (XGetWindowAttributes(display, window, &attributes)) {
            info.has_window = true;
            info.window_id = window;
            info.title = cap_title(window_title(display, window));
            info.executable = executable_of(window_pid(display, window));
            XClassHint hint{};
            // Xlib allocates both strings for the caller, so each is copied and then freed.
            if (XGetClassHint(display, window, &hint)) {
                if (hint.res_name) {
                    instance = hint.res_name;
                    XFree(hint.res_name);
                }
                if (hint.res_class) {
                    wm_class = hint.res_class;
                    XFree(hint.res_class);
                }
            }
        }
    }
    // Must pair with the push above, so nothing between the two may return early.
    gdk_x11_display_error_trap_pop_ignored(gdk_display);
    if (info.has_window) {
        info.desktop_name = desktop_index().find(instance, wm_class, info.executable);
        info.terminal_entry = desktop_index().is_terminal(instance, wm_class, info.executable);
    }
    return info;
}

}  // namespace voxlet
