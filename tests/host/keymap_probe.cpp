// The keyboard mapping from outside, for the layout cases:
//   keymap-probe lock-group N    locks keyboard group N (0-based), as a layout switch would
//   keymap-probe code KEYSYM     prints the key code that carries KEYSYM (a name such as "v"), 0 for none
//   keymap-probe watch           prints "ready", then one "changed" line per change of the mapping
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <cstdio>
#include <cstdlib>
#include <string_view>

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "keymap-probe: no display\n");
        return 1;
    }
    std::string_view mode = argv[1];
    if (mode == "lock-group" && argc == 3) {
        XkbLockGroup(display, XkbUseCoreKbd, static_cast<unsigned>(std::atoi(argv[2])));
        XSync(display, False);
        return 0;
    }
    if (mode == "code" && argc == 3) {
        KeySym keysym = XStringToKeysym(argv[2]);
        std::printf("%d\n", keysym == NoSymbol ? 0 : XKeysymToKeycode(display, keysym));
        return 0;
    }
    if (mode == "watch") {
        int opcode = 0, event_base = 0, error_base = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
        if (!XkbQueryExtension(display, &opcode, &event_base, &error_base, &major, &minor))
            return 1;
        XkbSelectEvents(display, XkbUseCoreKbd, XkbMapNotifyMask, XkbMapNotifyMask);
        XSync(display, False);
        std::printf("ready\n");
        std::fflush(stdout);
        for (;;) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == event_base && reinterpret_cast<XkbAnyEvent*>(&event)->xkb_type == XkbMapNotify) {
                std::printf("changed\n");
                std::fflush(stdout);
            }
        }
    }
    return 2;
}
