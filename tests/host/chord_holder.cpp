// Grabs a chord on the root window and keeps it until killed, as a program that owns the chord
// would: Ctrl+Shift+Space in every lock variant by default, or the chord in argv[1] ("ctrl+alt+k":
// ctrl, alt, shift, super and one X keysym name). With "numlock" in argv[2] only the Num Lock
// variant is held, as programs that ignore the lock keys do: the chord's keys still reach the
// focused window while Num Lock is off. Prints "holding" once the grab is in place.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "chord-holder: no display\n");
        return 1;
    }
    unsigned modifiers = ControlMask | ShiftMask;
    KeySym symbol = XK_space;
    if (argc > 1) {
        modifiers = 0;
        symbol = NoSymbol;
        std::string chord = argv[1];
        for (std::size_t start = 0; start <= chord.size();) {
            std::size_t plus = chord.find('+', start);
            std::string part = chord.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
            if (part == "ctrl")
                modifiers |= ControlMask;
            else if (part == "alt")
                modifiers |= Mod1Mask;
            else if (part == "shift")
                modifiers |= ShiftMask;
            else if (part == "super")
                modifiers |= Mod4Mask;
            else
                symbol = XStringToKeysym(part.c_str());
            if (plus == std::string::npos)
                break;
            start = plus + 1;
        }
    }
    KeyCode key = symbol == NoSymbol ? 0 : XKeysymToKeycode(display, symbol);
    if (key == 0) {
        std::fprintf(stderr, "chord-holder: no such key in %s\n", argc > 1 ? argv[1] : "the default chord");
        return 1;
    }
    std::vector<unsigned> variants = {0u, unsigned(Mod2Mask), unsigned(LockMask), unsigned(Mod2Mask | LockMask)};
    if (argc > 2 && std::strcmp(argv[2], "numlock") == 0)
        variants = {unsigned(Mod2Mask)};
    for (unsigned variant : variants)
        XGrabKey(display, key, modifiers | variant, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync);
    XSync(display, False);
    std::printf("holding\n");
    std::fflush(stdout);
    for (;;)
        pause();
}
