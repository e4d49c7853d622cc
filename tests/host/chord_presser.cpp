// Presses and releases Ctrl+Shift+Space through XTest on command, for the benchmark: reads
// "down" or "up" lines on stdin and answers each with the wall-clock time (epoch ms) at which
// the key events were flushed to the X server. One process for all presses, so the figure does
// not include starting a program.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>

int main()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "chord-presser: no display\n");
        return 1;
    }
    const KeyCode keys[] = {XKeysymToKeycode(display, XK_Control_L), XKeysymToKeycode(display, XK_Shift_L),
        XKeysymToKeycode(display, XK_space)};
    std::string line;
    while (std::getline(std::cin, line)) {
        bool down = line == "down";
        if (!down && line != "up")
            continue;
        if (down)
            for (KeyCode key : keys)
                XTestFakeKeyEvent(display, key, True, CurrentTime);
        else
            for (int i = 2; i >= 0; --i)
                XTestFakeKeyEvent(display, keys[i], False, CurrentTime);
        XFlush(display);
        auto now =
            std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
        std::printf("%.3f\n", now);
        std::fflush(stdout);
    }
    XCloseDisplay(display);
    return 0;
}
