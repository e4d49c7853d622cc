// The keyboard of a headless Wayland seat, for the host cases: a virtual keyboard with a keymap
// made from the environment's layout (XKB_DEFAULT_LAYOUT, us by default), or on KWin, which has
// none, KWin's fake input device (keys by code, in the compositor's own keymap), that reads commands,
// one line each, from standard input, and answers "ok" once the compositor has them:
//   down KEY / up KEY / tap KEY      KEY: ctrl shift alt super space return insert a..z
//   click X Y                        a left click at X,Y of a 1280x720 output
// It stays the seat's keyboard (and pointer) until its input ends, so keys held by one line
// stay down until a later one lets them go.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <map>
#include <string>

#include <sys/mman.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon.h>

#include "platform/wayland/protocols.h"

using namespace voxlet::wayland;

namespace {

// wlroots' virtual pointer (zwlr_virtual_pointer_v1), only as far as a click needs it.
const wl_interface* k_no_types[] = {nullptr, nullptr, nullptr, nullptr, nullptr};
// The declaration comes first because k_create_types needs this address, while the definition
// further down needs the request table.
extern const wl_interface k_pointer_interface;
const wl_interface* k_create_types[] = {&wl_seat_interface, &k_pointer_interface};
// In a signature, "o" is an object, "n" a new object, and "?" lets the argument after it be null.
// So "?on" takes a seat that may be null, then the new pointer, and k_create_types gives the
// interface of each in that order.
const wl_message k_pointer_manager_requests[] = {{"create_virtual_pointer", "?on", k_create_types}};
const wl_interface k_pointer_manager_interface = {
    "zwlr_virtual_pointer_manager_v1", 1, 1, k_pointer_manager_requests, 0, nullptr};
// A request's place in this table is its opcode, and main() sends by bare number: 1 is
// motion_absolute, 2 button, 4 frame. Entries that no click uses must therefore stay. k_no_types
// needs one null per argument, and the five of "uuuuu" use all of it.
const wl_message k_pointer_requests[] = {{"motion", "uff", k_no_types}, {"motion_absolute", "uuuuu", k_no_types},
    {"button", "uuu", k_no_types}, {"axis", "uuf", k_no_types}, {"frame", "", k_no_types}};
const wl_interface k_pointer_interface = {"zwlr_virtual_pointer_v1", 1, 5, k_pointer_requests, 0, nullptr};
// Width and height are the extent that a click's X and Y are measured against, so X 640 is halfway
// across whatever the real output size.
constexpr std::uint32_t k_left_button = 0x110, k_width = 1280, k_height = 720;

// KWin's fake input (org_kde_kwin_fake_input v4): a pointer and keys by their kernel code.
const wl_message k_fake_requests[] = {{"authenticate", "ss", k_no_types}, {"pointer_motion", "ff", k_no_types},
    {"button", "uu", k_no_types}, {"axis", "uf", k_no_types}, {"touch_down", "uff", k_no_types},
    {"touch_motion", "uff", k_no_types}, {"touch_up", "u", k_no_types}, {"touch_cancel", "", k_no_types},
    {"touch_frame", "", k_no_types}, {"pointer_motion_absolute", "3ff", k_no_types},
    {"keyboard_key", "4uu", k_no_types}};
// A digit at the head of a signature is the interface version that brought the request in: "4uu"
// needs version 4. The 11 must match the length of the table.
const wl_interface k_fake_interface = {"org_kde_kwin_fake_input", 4, 11, k_fake_requests, 0, nullptr};
// These are positions in k_fake_requests, so they change if its entries move.
enum FakeRequest : std::uint32_t {
    k_fake_authenticate = 0,
    k_fake_button = 2,
    k_fake_motion_absolute = 9,
    k_fake_key = 10
};

// Filled by on_global during main()'s first roundtrip. A member still null after that was not
// announced, and main() chooses its path by these nulls.
struct Found {
    wl_seat* seat = nullptr;
    VirtualKeyboardManager* manager = nullptr;
    wl_proxy* pointer_manager = nullptr;
    wl_proxy* fake_input = nullptr;
};

void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version)
{
    auto& found = *static_cast<Found*>(data);
    // Only the first seat is kept. Fake input is bound only from version 4, since keyboard_key
    // does not exist before that and binding above the announced version is a protocol error.
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && !found.seat)
        found.seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    else if (std::strcmp(interface, virtual_keyboard_manager_interface.name) == 0)
        found.manager = static_cast<VirtualKeyboardManager*>(
            wl_registry_bind(registry, name, &virtual_keyboard_manager_interface, 1));
    else if (std::strcmp(interface, k_pointer_manager_interface.name) == 0)
        found.pointer_manager =
            static_cast<wl_proxy*>(wl_registry_bind(registry, name, &k_pointer_manager_interface, 1));
    else if (std::strcmp(interface, k_fake_interface.name) == 0 && version >= 4)
        found.fake_input = static_cast<wl_proxy*>(wl_registry_bind(registry, name, &k_fake_interface, 4));
}
// Nothing to do here, but libwayland aborts if an event arrives whose listener entry is null.
void on_global_remove(void*, wl_registry*, std::uint32_t) { }
const wl_registry_listener k_listener{on_global, on_global_remove};

// Kernel key codes name places on the keyboard, not letters: "q" sends 16, which types "a" under a
// French layout.
const std::map<std::string, std::uint32_t> k_codes{{"ctrl", 29}, {"shift", 42}, {"alt", 56}, {"super", 125},
    {"space", 57}, {"return", 28}, {"insert", 110}, {"q", 16}, {"w", 17}, {"e", 18}, {"r", 19}, {"t", 20}, {"y", 21},
    {"u", 22}, {"i", 23}, {"o", 24}, {"p", 25}, {"a", 30}, {"s", 31}, {"d", 32}, {"f", 33}, {"g", 34}, {"h", 35},
    {"j", 36}, {"k", 37}, {"l", 38}, {"z", 44}, {"x", 45}, {"c", 46}, {"v", 47}, {"b", 48}, {"n", 49}, {"m", 50}};

// Milliseconds cut to 32 bits, so the value wraps about every 49.7 days.
std::uint32_t now_ms()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint32_t>(now.tv_sec * 1000 + now.tv_nsec / 1000000);
}

// The commands on KWin's fake input device (granted to every client where the compositor runs
// with KWIN_WAYLAND_NO_PERMISSION_CHECKS=1, as the cases start it).
int fake_input_keys(wl_display* display, wl_proxy* fake)
{
    // The null interface tells libwayland that the request creates no object; the 4 is the proxy's
    // version and the 0 means no flags.
    wl_proxy_marshal_flags(fake, k_fake_authenticate, nullptr, 4, 0, "voxlet-test-wl-keys", "host cases");
    wl_display_roundtrip(display);
    std::printf("ready\n");
    // Output to a pipe is held in a buffer, so without the flush a caller waiting for the line
    // would hang.
    std::fflush(stdout);
    std::string verb, key;
    while (std::cin >> verb >> key) {
        // For a click this word is X, not a key name, so the lookup result goes unused in that
        // branch.
        auto code = k_codes.find(key);
        if (verb == "click") {
            std::uint32_t y = 0;
            std::cin >> y;
            // Coordinates travel as 24.8 fixed point: 640 is sent as 163840.
            wl_proxy_marshal_flags(fake, k_fake_motion_absolute, nullptr, 4, 0,
                wl_fixed_from_int(static_cast<int>(std::stoul(key))), wl_fixed_from_int(static_cast<int>(y)));
            for (std::uint32_t state : {1u, 0u})
                wl_proxy_marshal_flags(fake, k_fake_button, nullptr, 4, 0, k_left_button, state);
            // The roundtrip returns once the compositor has processed all that was sent before it,
            // which is what lets "ok" be printed.
            wl_display_roundtrip(display);
            std::printf("ok\n");
        } else if (code == k_codes.end()) {
            std::printf("unknown key %s\n", key.c_str());
        } else {
            // A tap passes both tests and so sends press, then release; "down" alone leaves the
            // key held.
            if (verb == "down" || verb == "tap")
                wl_proxy_marshal_flags(fake, k_fake_key, nullptr, 4, 0, code->second, 1u);
            if (verb == "up" || verb == "tap")
                wl_proxy_marshal_flags(fake, k_fake_key, nullptr, 4, 0, code->second, 0u);
            wl_display_roundtrip(display);
            std::printf("ok\n");
        }
        std::fflush(stdout);
    }
    wl_display_disconnect(display);
    return 0;
}

}  // namespace

int main()
{
    wl_display* display = wl_display_connect(nullptr);
    if (!display) {
        std::fprintf(stderr, "wl_keys: no Wayland display\n");
        return 1;
    }
    Found found;
    wl_registry_add_listener(wl_display_get_registry(display), &k_listener, &found);
    // Globals arrive as events, so `found` stays empty until this roundtrip has dispatched them.
    wl_display_roundtrip(display);
    // Fake input is only the fallback: a compositor that offers both gets the virtual keyboard.
    if (!found.manager && found.fake_input)
        return fake_input_keys(display, found.fake_input);
    if (!found.seat || !found.manager) {
        std::fprintf(stderr, "wl_keys: the compositor offers no virtual keyboard\n");
        return 1;
    }
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    // Null names make xkbcommon take rules, layout and the rest from the XKB_DEFAULT_* variables
    // or its built-in defaults.
    xkb_keymap* keymap = xkb_keymap_new_from_names(context, nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS);
    xkb_state* state = xkb_state_new(keymap);
    char* text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
    // The keymap is passed with its terminating null, so the size counts it too.
    const std::size_t size = std::strlen(text) + 1;
    int fd = memfd_create("wl-keys-keymap", MFD_CLOEXEC);
    // The compositor reads the keymap through this descriptor, so a short write counts as failure.
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0 || write(fd, text, size) != static_cast<ssize_t>(size))
        return 1;
    VirtualKeyboard* keyboard = create_virtual_keyboard(found.manager, found.seat);
    // The keymap has to go out before the first key, since the protocol makes a key without one an
    // error.
    virtual_keyboard_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, static_cast<std::uint32_t>(size));
    // Opcode 0 is create_virtual_pointer, and the last null holds the place of the new object's
    // id. The pointer stays null without a manager, which the click branch tests.
    wl_proxy* pointer = found.pointer_manager
        ? wl_proxy_marshal_flags(found.pointer_manager, 0, &k_pointer_interface, 1, 0, found.seat, nullptr)
        : nullptr;
    wl_display_roundtrip(display);
    std::printf("ready\n");
    std::fflush(stdout);

    // Sends one key change and then the modifiers that result. The compositor takes the modifier
    // state from the client here, so `state` mirrors the held keys across commands: after "down
    // ctrl", the depressed mask keeps Control until "up ctrl".
    auto send = [&](std::uint32_t code, bool down) {
        virtual_keyboard_key(keyboard, now_ms(), code, down ? 1 : 0);
        // XKB key codes are the kernel's plus 8, so ctrl goes out as 29 but is 37 here.
        xkb_state_update_key(state, code + 8, down ? XKB_KEY_DOWN : XKB_KEY_UP);
        virtual_keyboard_modifiers(keyboard, xkb_state_serialize_mods(state, XKB_STATE_MODS_DEPRESSED),
            xkb_state_serialize_mods(state, XKB_STATE_MODS_LATCHED),
            xkb_state_serialize_mods(state, XKB_STATE_MODS_LOCKED),
            xkb_state_serialize_layout(state, XKB_STATE_LAYOUT_EFFECTIVE));
    };
    std::string verb, key;
    while (std::cin >> verb >> key) {
        auto code = k_codes.find(key);
        if (verb == "click" && pointer) {
            std::uint32_t y = 0;
            std::cin >> y;
            const auto x = static_cast<std::uint32_t>(std::stoul(key));
            wl_proxy_marshal_flags(pointer, 1, nullptr, 1, 0, now_ms(), x, y, k_width, k_height);
            // A frame closes a group of pointer events that belong together; the move gets its
            // own, ahead of the button.
            wl_proxy_marshal_flags(pointer, 4, nullptr, 1, 0);
            // This `state` is the button's, 1 pressed and 0 released, and hides the xkb state
            // outside. Each change has its own frame, so press and release stay separate events.
            for (std::uint32_t state : {1u, 0u}) {
                wl_proxy_marshal_flags(pointer, 2, nullptr, 1, 0, now_ms(), k_left_button, state);
                wl_proxy_marshal_flags(pointer, 4, nullptr, 1, 0);
            }
            wl_display_roundtrip(display);
            std::printf("ok\n");
        } else if (code == k_codes.end()) {
            std::printf("unknown key %s\n", key.c_str());
        } else {
            if (verb == "down" || verb == "tap")
                send(code->second, true);
            if (verb == "up" || verb == "tap")
                send(code->second, false);
            wl_display_roundtrip(display);
            std::printf("ok\n");
        }
        std::fflush(stdout);
    }
    virtual_keyboard_destroy(keyboard);
    // Waits until the compositor has handled what was sent before the connection closes.
    wl_display_roundtrip(display);
    wl_display_disconnect(display);
    return 0;
}
