#include "platform/foreground.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <gdk/gdkx.h>
#include <gio/gdesktopappinfo.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include "platform/linux/handles.h"

namespace voxlet {

namespace {

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string file_name(const std::string& path)
{
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Application names from the installed desktop entries, by StartupWMClass, desktop id and
// executable name (all lower case).
class DesktopIndex {
public:
    void build()
    {
        std::map<std::string, std::string> by_class, by_id, by_exec;
        GList* all = g_app_info_get_all();
        for (GList* item = all; item; item = item->next) {
            auto* info = G_APP_INFO(item->data);
            const char* name = g_app_info_get_name(info);
            if (!name || !*name)
                continue;
            if (const char* id = g_app_info_get_id(info)) {
                std::string key = lower(id);
                if (key.ends_with(".desktop"))
                    key.resize(key.size() - 8);
                by_id.emplace(key, name);
            }
            if (G_IS_DESKTOP_APP_INFO(info))
                if (const char* wm_class = g_desktop_app_info_get_startup_wm_class(G_DESKTOP_APP_INFO(info)))
                    by_class.emplace(lower(wm_class), name);
            if (const char* exec = g_app_info_get_executable(info))
                by_exec.emplace(lower(file_name(exec)), name);
        }
        g_list_free_full(all, g_object_unref);
        std::lock_guard lock(m_mutex);
        m_by_class = std::move(by_class);
        m_by_id = std::move(by_id);
        m_by_exec = std::move(by_exec);
        m_built = true;
    }

    std::string find(const std::string& instance, const std::string& wm_class, const std::string& exe)
    {
        {
            std::lock_guard lock(m_mutex);
            if (!m_built) {
                // The warm-up has not finished: build now rather than give a worse name.
            } else {
                return lookup(instance, wm_class, exe);
            }
        }
        build();
        std::lock_guard lock(m_mutex);
        return lookup(instance, wm_class, exe);
    }

private:
    std::string lookup(const std::string& instance, const std::string& wm_class, const std::string& exe) const
    {
        for (const auto& key : {lower(wm_class), lower(instance)}) {
            if (key.empty())
                continue;
            if (auto it = m_by_class.find(key); it != m_by_class.end())
                return it->second;
            if (auto it = m_by_id.find(key); it != m_by_id.end())
                return it->second;
        }
        std::string name = lower(file_name(exe));
        if (!name.empty()) {
            if (auto it = m_by_exec.find(name); it != m_by_exec.end())
                return it->second;
            if (auto it = m_by_id.find(name); it != m_by_id.end())
                return it->second;
        }
        return {};
    }

    std::mutex m_mutex;
    bool m_built = false;
    std::map<std::string, std::string> m_by_class, m_by_id, m_by_exec;
};

DesktopIndex& desktop_index()
{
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
    if (XGetWindowProperty(
            display, window, property, 0, 4096, False, type, &actual_type, &format, &items, &remaining, &data)
            != Success
        || !data)
        return {};
    XHandle<unsigned char> owned(data);
    if (format_out)
        *format_out = format;
    if (items_out)
        *items_out = items;
    if (actual_type == None || format == 0)
        return {};
    std::size_t unit = format == 8 ? 1 : format == 16 ? sizeof(short) : sizeof(long);
    return std::string(reinterpret_cast<char*>(data), items * unit);
}

Window active_window(Display* display)
{
    Atom net_active = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    unsigned long items = 0;
    std::string raw = window_property(display, DefaultRootWindow(display), net_active, XA_WINDOW, nullptr, &items);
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
    return pid > 0 ? pid : 0;
}

std::string window_title(Display* display, Window window)
{
    std::string title = window_property(
        display, window, XInternAtom(display, "_NET_WM_NAME", False), XInternAtom(display, "UTF8_STRING", False));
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
    std::thread([] { desktop_index().build(); }).detach();
}

ForegroundInfo read_foreground()
{
    ForegroundInfo info;
    GdkDisplay* gdk_display = gdk_display_get_default();
    if (!gdk_display || !GDK_IS_X11_DISPLAY(gdk_display))
        return info;
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_display);
    // The window can vanish between any two reads; a trapped X error just leaves fields empty.
    gdk_x11_display_error_trap_push(gdk_display);
    Window window = active_window(display);
    std::string instance, wm_class;
    if (window != None) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, window, &attributes)) {
            info.has_window = true;
            info.title = window_title(display, window);
            info.executable = executable_of(window_pid(display, window));
            XClassHint hint{};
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
    gdk_x11_display_error_trap_pop_ignored(gdk_display);
    if (info.has_window)
        info.desktop_name = desktop_index().find(instance, wm_class, info.executable);
    return info;
}

}  // namespace voxlet
