// Owns an X selection the way another application's copy would, offering several targets at
// once (a text, an image, a file list), each with the bytes of a file.
//   voxlet-test-clipboard-owner SELECTION TARGET=FILE... [--vanish-on TARGET]
// Prints "ready" once it owns SELECTION, answers every conversion (TARGETS too), and with
// --vanish-on exits without answering when that target is asked for: an owner that goes away
// in the middle of a reader's save. Exits when it loses the selection.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct Offered {
    Atom target;
    std::string bytes;
};

std::string read_file(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s SELECTION TARGET=FILE... [--vanish-on TARGET]\n", argv[0]);
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return 1;
    const Atom selection = XInternAtom(display, argv[1], False);
    const Atom targets_atom = XInternAtom(display, "TARGETS", False);
    Atom vanish_on = None;
    std::vector<Offered> offered;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--vanish-on") == 0 && i + 1 < argc) {
            vanish_on = XInternAtom(display, argv[++i], False);
            continue;
        }
        const char* eq = std::strrchr(argv[i], '=');  // the last "=": target names may hold one
        if (!eq)
            return 2;
        offered.push_back(
            {XInternAtom(display, std::string(argv[i], static_cast<std::size_t>(eq - argv[i])).c_str(), False),
                read_file(eq + 1)});
    }
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(display, selection, window, CurrentTime);
    if (XGetSelectionOwner(display, selection) != window)
        return 1;
    std::printf("ready\n");
    std::fflush(stdout);

    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == SelectionClear)
            return 0;
        if (event.type != SelectionRequest)
            continue;
        const XSelectionRequestEvent& request = event.xselectionrequest;
        if (request.target == vanish_on && vanish_on != None) {
            std::printf("vanished\n");  // to the test's log only: the requestor hears nothing
            return 0;
        }
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.display = display;
        reply.requestor = request.requestor;
        reply.selection = request.selection;
        reply.target = request.target;
        reply.time = request.time;
        reply.property = None;
        const Atom property = request.property != None ? request.property : request.target;
        if (request.target == targets_atom) {
            std::vector<Atom> atoms{targets_atom};
            for (const Offered& o : offered)
                atoms.push_back(o.target);
            XChangeProperty(display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                reinterpret_cast<const unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
            reply.property = property;
        } else {
            for (const Offered& o : offered) {
                if (o.target != request.target)
                    continue;
                XChangeProperty(display, request.requestor, property, o.target, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(o.bytes.data()), static_cast<int>(o.bytes.size()));
                reply.property = property;
            }
        }
        XSendEvent(display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
        XFlush(display);
    }
}
