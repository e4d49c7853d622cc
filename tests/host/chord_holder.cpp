// Grabs Ctrl+Shift+Space on the root window (all lock variants) and keeps it until killed, as a
// program that owns the chord would. Prints "holding" once the grab is in place.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <cstdio>
#include <initializer_list>
#include <unistd.h>

int main()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "chord-holder: no display\n");
        return 1;
    }
    KeyCode space = XKeysymToKeycode(display, XK_space);
    for (unsigned variant : {0u, unsigned(Mod2Mask), unsigned(LockMask), unsigned(Mod2Mask | LockMask)})
        XGrabKey(display, space, ControlMask | ShiftMask | variant, DefaultRootWindow(display), False, GrabModeAsync,
            GrabModeAsync);
    XSync(display, False);
    std::printf("holding\n");
    std::fflush(stdout);
    for (;;)
        pause();
}
