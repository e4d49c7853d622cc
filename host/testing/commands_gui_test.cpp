// The host commands against a real X server, real GTK applications and the real accessibility
// bus: run inside Xvfb + openbox + a D-Bus session (tests/host/cases/commands-gui.sh).
//
// The test process plays the host: it owns a GTK main loop (the clipboard is served from it),
// registers the real commands on a real registry and simulates chord presses the way the
// hotkey handler does. The application receiving pastes is a separate GTK process
// (tests/commands/text_field.py) that has the keyboard focus.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include "commands/export.h"
#include "commands/field_watch.h"
#include "commands/host_commands.h"
#include "commands/workers.h"
#include "core/base64.h"
#include "core/command_registry.h"
#include "core/host_context.h"
#include "platform/focus_reader.h"
#include "platform/keyboard.h"
#include "testing/gui_test_support.h"

// Xlib's macros (None, Bool, Status) clash with GoogleTest's names, so it comes last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace voxlet {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json = nlohmann::json;

using namespace gui_test;

fs::path g_scratch;  // per-run folder: Downloads, the test opener's record, XDG files

class RecordingSink final : public EventSink {
public:
    void emit(std::string_view event, json payload) override
    {
        std::lock_guard lock(m_mutex);
        m_events.emplace_back(std::string(event), std::move(payload));
    }
    std::vector<std::pair<std::string, json>> events()
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_events.clear();
    }
    std::size_t count(std::string_view name)
    {
        std::lock_guard lock(m_mutex);
        return std::ranges::count_if(m_events, [&](const auto& e) { return e.first == name; });
    }

private:
    std::mutex m_mutex;
    std::vector<std::pair<std::string, json>> m_events;
};

// One display connection of the test's own, for holding keys like a user would.
class TestKeys {
public:
    TestKeys() : m_display(XOpenDisplay(nullptr)) { }
    ~TestKeys()
    {
        for (KeySym key : m_held)
            XTestFakeKeyEvent(m_display, XKeysymToKeycode(m_display, key), False, CurrentTime);
        XSync(m_display, False);
        XCloseDisplay(m_display);
    }
    void down(KeySym key)
    {
        XTestFakeKeyEvent(m_display, XKeysymToKeycode(m_display, key), True, CurrentTime);
        XSync(m_display, False);
        m_held.push_back(key);
    }
    void up(KeySym key)
    {
        XTestFakeKeyEvent(m_display, XKeysymToKeycode(m_display, key), False, CurrentTime);
        XSync(m_display, False);
        std::erase(m_held, key);
    }
    bool is_down(KeySym key)
    {
        char keys[32] = {};
        XQueryKeymap(m_display, keys);
        const KeyCode code = XKeysymToKeycode(m_display, key);
        return (keys[code / 8] >> (code % 8)) & 1;
    }

private:
    Display* m_display;
    std::vector<KeySym> m_held;
};

class Commands : public ::testing::Test {
protected:
    Commands() : m_context(m_sink, dispatch_on_main) { register_host_commands(m_registry, m_context); }
    // A case's workers (a paste being checked, a read waiting on a hung application) end within
    // the case, and what they posted runs while the sink they post to is still there.
    ~Commands() override
    {
        EXPECT_TRUE(wait_for_workers(15s));
        pump_for(50ms);
    }

    CommandResult invoke(std::string_view name, const json& args) { return m_registry.invoke(name, args); }

    // The pastes of the case are over and what their checks posted has run: a paste that arrived
    // must not have told the user it was only copied.
    std::size_t copied_notices()
    {
        EXPECT_TRUE(wait_for_workers(15s));
        pump_for(50ms);
        return m_sink.count("paste-copied");
    }

    // What the hotkey handler does at a press: ptt-press first, then the press hooks.
    void press()
    {
        m_sink.emit("ptt-press", "");
        for (auto& hook : m_context.on_press)
            hook();
    }

    std::optional<json> wait_for_box_text(std::chrono::milliseconds limit = 5s)
    {
        std::optional<json> found;
        pump_until(
            [&] {
                for (const auto& [name, payload] : m_sink.events()) {
                    if (name == "box-text")
                        found = payload;
                }
                return found.has_value();
            },
            limit);
        return found;
    }

    RecordingSink m_sink;
    HostContext m_context;
    CommandRegistry m_registry;
};

// --- insert_text ---------------------------------------------------------------------------

TEST_F(Commands, InsertedTextArrivesExactlyAndStaysOnTheClipboard)
{
    TextField field("textview", "");
    ASSERT_TRUE(field.ready());
    const std::string text = "Zeile eins\n\tein Tab, ein Emoji 😀, Привет, 日本語 — ok";

    // The main loop is not running during the call, and the clipboard can only be taken on it:
    // the answer cannot have waited for the paste.
    auto answer = invoke("insert_text", {{"text", text}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_TRUE(answer->is_null());

    EXPECT_EQ(field.wait_for_text(text), text);
    EXPECT_EQ(member(field.request({{"op", "clipboard"}}), "clipboard"), text);
    TestKeys keys;
    EXPECT_FALSE(keys.is_down(XK_Control_L));
    EXPECT_FALSE(keys.is_down(XK_v));
    EXPECT_EQ(copied_notices(), 0u);
}

TEST_F(Commands, TwoQuickInsertionsEachPaste)
{
    TextField field("entry", "");
    ASSERT_TRUE(field.ready());
    auto first = invoke("insert_text", {{"text", "alpha"}});
    auto second = invoke("insert_text", {{"text", "bravo"}});
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(first->is_null() && second->is_null());

    // Both workers paste; which text each one finds on the clipboard is a race the console
    // avoids by sending one insertion per round.
    std::string last;
    pump_until([&] { return (last = field.text()).size() >= 10; }, 5s);
    ASSERT_EQ(last.size(), 10u) << last;
    for (const std::string& half : {last.substr(0, 5), last.substr(5)})
        EXPECT_TRUE(half == "alpha" || half == "bravo") << last;
    EXPECT_EQ(copied_notices(), 0u);
}

TEST_F(Commands, PasteWaitsForTheChordModifiersToComeUp)
{
    TextField field("entry", "");
    ASSERT_TRUE(field.ready());
    TestKeys keys;
    keys.down(XK_Shift_L);
    auto answer = invoke("insert_text", {{"text", "after shift"}});
    ASSERT_TRUE(answer);

    // Well past the 120 ms delay nothing has arrived, because Shift is still down.
    pump_for(500ms);
    EXPECT_EQ(field.text(), "");
    keys.up(XK_Shift_L);
    EXPECT_EQ(field.wait_for_text("after shift"), "after shift");
    EXPECT_FALSE(keys.is_down(XK_Control_L));
    EXPECT_EQ(copied_notices(), 0u);
}

// The key code that carries keysym in the server's mapping as it is now: a connection caches
// the mapping until it reads the change events, so each look-up opens a fresh one.
int key_code_now(KeySym keysym)
{
    Display* display = XOpenDisplay(nullptr);
    const int code = XKeysymToKeycode(display, keysym);
    XCloseDisplay(display);
    return code;
}

TEST_F(Commands, CharactersWithoutAKeyAreTypedThroughBorrowedKeyCodes)
{
    // Characters the US layout has no key for are typed through spare key codes, one per
    // character, kept mapped: a code rewritten for the next character before the target read
    // the last one would lose or change it. Synthesisers come and go (one per paste); the
    // borrowed codes outlive them until they are given back.
    TextField field("entry", "");
    ASSERT_TRUE(field.ready());
    for (const char* round : {"first", "second"}) {
        auto keyboard = Keyboard::create();
        ASSERT_TRUE(keyboard) << keyboard.error();
        for (char32_t c : {U'ж', U'€', U'v', U'ж'})
            ASSERT_TRUE((*keyboard)->click_character(c)) << round;
    }
    EXPECT_EQ(field.wait_for_text("ж€vжж€vж"), "ж€vжж€vж");
    const KeySym zhe = 0x1000436, euro = 0x10020ac;  // the keysyms for U+0436 and U+20AC
    EXPECT_NE(key_code_now(zhe), 0);
    EXPECT_NE(key_code_now(euro), 0);
    EXPECT_NE(key_code_now(zhe), key_code_now(euro));
    Keyboard::give_back_borrowed_keys();
    EXPECT_EQ(key_code_now(zhe), 0);
    EXPECT_EQ(key_code_now(euro), 0);
}

TEST_F(Commands, BorrowedKeyCodesLeftByAnEndedRunAreGivenBack)
{
    // A run that was killed leaves its codes mapped and listed on the root window; the next
    // start gives back what is still mapped as listed, and nothing else.
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    int low = 0, high = 0, per_code = 0;
    XDisplayKeycodes(display, &low, &high);
    std::vector<KeyCode> spares;
    KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(low), high - low + 1, &per_code);
    for (int code = high; code >= low && spares.size() < 2; --code) {
        const KeySym* syms = map + static_cast<std::ptrdiff_t>(code - low) * per_code;
        if (std::all_of(syms, syms + per_code, [](KeySym sym) { return sym == NoSymbol; }))
            spares.push_back(static_cast<KeyCode>(code));
    }
    XFree(map);
    ASSERT_EQ(spares.size(), 2u);
    const KeyCode spare = spares[0], other = spares[1];
    KeySym ghost = 0x10003a9 /* Ω */, kept = XK_F35;
    XChangeKeyboardMapping(display, spare, 1, &ghost, 1);
    XChangeKeyboardMapping(display, other, 1, &kept, 1);
    const long record[] = {spare, static_cast<long>(ghost), other, static_cast<long>(XK_F34)};
    Atom property = XInternAtom(display, "_VOXLET_BORROWED_KEYS", False);
    XChangeProperty(display, DefaultRootWindow(display), property, XA_INTEGER, 32, PropModeReplace,
        reinterpret_cast<const unsigned char*>(record), 4);
    XSync(display, False);

    Keyboard::give_back_borrowed_keys();

    EXPECT_EQ(key_code_now(ghost), 0);
    EXPECT_EQ(key_code_now(kept), other);  // listed with another symbol: not ours
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(display, DefaultRootWindow(display), property, 0, 16, False, AnyPropertyType, &type, &format,
        &count, &after, &data);
    EXPECT_EQ(type, 0u);  // the record is gone
    if (data)
        XFree(data);
    KeySym none = NoSymbol;
    XChangeKeyboardMapping(display, other, 1, &none, 1);
    XCloseDisplay(display);
}

TEST_F(Commands, InsertTextRefusesAWrongArgument)
{
    for (const json& args : {json::object(), json{{"text", 5}}, json{{"text", nullptr}}}) {
        auto answer = invoke("insert_text", args);
        ASSERT_FALSE(answer) << args;
        EXPECT_NE(answer.error().find("insert_text"), std::string::npos);
        EXPECT_NE(answer.error().find("text"), std::string::npos);
    }
}

// --- field watch ---------------------------------------------------------------------------

TEST_F(Commands, WatchSendsTheFocusedFieldUntrimmedAfterThePress)
{
    TextField field("entry", "  two words  ");
    ASSERT_TRUE(field.ready() && focus_visible_to_readers());
    ASSERT_TRUE(invoke("set_watch", {{"enabled", true}}));
    press();
    auto text = wait_for_box_text();
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "  two words  ");
    const auto events = m_sink.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].first, "ptt-press");
    EXPECT_EQ(events[1].first, "box-text");
}

TEST_F(Commands, WatchOffSendsNothing)
{
    TextField field("entry", "some words");
    ASSERT_TRUE(field.ready() && focus_visible_to_readers());
    ASSERT_TRUE(invoke("set_watch", {{"enabled", true}}));
    ASSERT_TRUE(invoke("set_watch", {{"enabled", false}}));
    ASSERT_TRUE(invoke("set_watch", {{"enabled", false}}));
    press();
    EXPECT_FALSE(wait_for_box_text(1500ms));
    EXPECT_FALSE(invoke("set_watch", {{"enabled", "yes"}}));
}

TEST_F(Commands, LargeDocumentsGiveTheirFirstTwentyThousandUnits)
{
    std::string document;
    for (int i = 0; document.size() < 30000; ++i)
        document += "line " + std::to_string(i) + "\n";
    document.resize(30000);
    // A character outside the Basic Multilingual Plane takes two UTF-16 units; one that would
    // straddle the limit is left out whole rather than cut in half.
    const std::string straddling = std::string(19999, 'a') + "😀" + std::string(100, 'b');
    const struct {
        std::string document;
        std::string expected;
    } cases[] = {
        {document, document.substr(0, 20000)},
        {straddling, std::string(19999, 'a')},
    };
    ASSERT_TRUE(invoke("set_watch", {{"enabled", true}}));
    for (const auto& c : cases) {
        TextField field("textview", c.document);
        ASSERT_TRUE(field.ready() && focus_visible_to_readers());
        press();
        auto text = wait_for_box_text();
        ASSERT_TRUE(text);
        EXPECT_TRUE(*text == c.expected) << text->get<std::string>().size();
        m_sink.clear();
    }
}

TEST_F(Commands, NothingToReadGivesNoText)
{
    const struct {
        const char* kind;
        const char* text;
    } cases[] = {
        {"textview", "   \n  \n\t "},  // only white space
        {"entry", ""},
        {"button", "Press me"},
    };
    for (const auto& c : cases) {
        TextField field(c.kind, c.text);
        ASSERT_TRUE(field.ready() && focus_visible_to_readers()) << c.kind;
        EXPECT_EQ(read_field_now(), std::nullopt) << c.kind;
    }
    // No application window at all: the desktop has the focus.
    EXPECT_EQ(read_field_now(), std::nullopt);
}

TEST_F(Commands, AHungOrVanishingApplicationCostsItsReadNotThePress)
{
    TextField field("entry", "frozen words");
    ASSERT_TRUE(field.ready() && focus_visible_to_readers());
    ASSERT_TRUE(invoke("set_watch", {{"enabled", true}}));
    kill(field.pid(), SIGSTOP);
    press();  // returns at once: the read runs on its worker
    EXPECT_EQ(m_sink.count("ptt-press"), 1u);
    // The stopped application never answers; the worker's calls time out and it sends nothing.
    EXPECT_FALSE(wait_for_box_text(3s));

    // Again, and this time the application goes away while the worker waits on it.
    press();
    pump_for(300ms);
    kill(field.pid(), SIGKILL);
    EXPECT_FALSE(wait_for_box_text(3s));
    EXPECT_EQ(m_sink.count("ptt-press"), 2u);
}

// --- save_audio and open_url ---------------------------------------------------------------

TEST_F(Commands, SaveAudioWritesIntoTheUsersDownloads)
{
    const fs::path downloads = g_scratch / "Downloads";
    auto saved = invoke("save_audio", {{"b64", encode_base64("RIFF....WAVE")}, {"filename", "../x.wav"}});
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->get<std::string>(), (downloads / "..x.wav").string());
    // The same name again never replaces the first file.
    auto again = invoke("save_audio", {{"b64", encode_base64("RIFF....WAVEsecond")}, {"filename", "../x.wav"}});
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->get<std::string>(), (downloads / "..x (2).wav").string());

    auto bad = invoke("save_audio", {{"b64", "UklGRg"}, {"filename", "bad.wav"}});
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().starts_with("Invalid Base64")) << bad.error();
    EXPECT_FALSE(fs::exists(downloads / "bad.wav"));
    EXPECT_FALSE(invoke("save_audio", {{"b64", ""}}));
    EXPECT_FALSE(invoke("save_audio", {{"b64", 1}, {"filename", "a.wav"}}));
}

TEST_F(Commands, SaveHistoryWritesTheExportIntoDownloads)
{
    const fs::path downloads = g_scratch / "Downloads";
    const nlohmann::json args = {{"text", "[]"}, {"filename", "voxlet-history.json"}, {"format", "json"}};
    auto saved = invoke("save_history", args);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->get<std::string>(), (downloads / "voxlet-history.json").string());
    auto again = invoke("save_history", args);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->get<std::string>(), (downloads / "voxlet-history (2).json").string());

    auto unknown = invoke("save_history", {{"text", "x"}, {"filename", "x.txt"}, {"format", "txt"}});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), k_unknown_format_message);
    EXPECT_FALSE(invoke("save_history", {{"text", "x"}, {"filename", "x.md"}}));
}

TEST_F(Commands, OpenUrlHandsOnlyHttpsLinksToTheSystemOpener)
{
    const fs::path record = g_scratch / "opened.txt";
    fs::remove(record);
    for (const char* url : {"http://example.com/", "mailto:someone@example.com", "HTTPS://example.com/"}) {
        auto answer = invoke("open_url", {{"url", url}});
        ASSERT_FALSE(answer) << url;
        EXPECT_EQ(answer.error(), "only https urls");
    }
    const std::string url = "https://example.com/sign-in?next=%2Fapp&a=1;b='2'";
    auto answer = invoke("open_url", {{"url", url}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_TRUE(answer->is_null());
    std::string opened;
    pump_until(
        [&] {
            std::ifstream in(record);
            std::getline(in, opened);
            return !opened.empty();
        },
        5s);
    // Exactly one link reached the opener, as one argument, unchanged.
    EXPECT_EQ(opened, url);
    std::ifstream in(record);
    EXPECT_EQ(std::count(std::istreambuf_iterator<char>(in), {}, '\n'), 1);
}

// --- volume_control and open_volume_control --------------------------------------------------

// A folder of stand-in programs on PATH: each records the arguments it was started with.
class StandInPrograms {
public:
    StandInPrograms() : m_dir(g_scratch / "bin"), m_path(getenv("PATH") ? getenv("PATH") : "")
    {
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        setenv("PATH", m_dir.c_str(), 1);
    }
    ~StandInPrograms() { setenv("PATH", m_path.c_str(), 1); }

    void add(const std::string& name)
    {
        const fs::path program = m_dir / name;
        std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" << record().string() << "'\n";
        fs::permissions(program, fs::perms::owner_all);
    }

    fs::path record() const { return m_dir / "started.txt"; }

private:
    fs::path m_dir;
    std::string m_path;
};

TEST_F(Commands, VolumeControlIsReportedAndStartedOnlyWhenOneIsInstalled)
{
    StandInPrograms programs;
    auto none = invoke("volume_control", json::object());
    ASSERT_TRUE(none) << none.error();
    EXPECT_EQ(*none, (json{{"available", false}, {"name", ""}}));
    auto refused = invoke("open_volume_control", json::object());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "no volume control is installed");

    // With PipeWire's and PulseAudio's mixers both there, PulseAudio's opens at its input devices,
    // started from its path with its fixed arguments and nothing else.
    programs.add("pwvucontrol");
    programs.add("pavucontrol");
    auto found = invoke("volume_control", json::object());
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(*found, (json{{"available", true}, {"name", "pavucontrol"}}));
    auto opened = invoke("open_volume_control", json::object());
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_TRUE(opened->is_null());
    std::vector<std::string> argv;
    pump_until(
        [&] {
            std::ifstream in(programs.record());
            argv.clear();
            for (std::string line; std::getline(in, line);)
                argv.push_back(line);
            return argv.size() == 2;
        },
        5s);
    EXPECT_EQ(argv, (std::vector<std::string>{(g_scratch / "bin" / "pavucontrol").string(), "--tab=4"}));
}

// Sets up the per-user folders GLib and GIO read, before either reads them.
void prepare_user_folders()
{
    char pattern[] = "/tmp/voxlet-commands-gui-XXXXXX";
    if (!mkdtemp(pattern))
        std::abort();
    g_scratch = pattern;
    fs::create_directories(g_scratch / "config");
    fs::create_directories(g_scratch / "data/applications");
    fs::create_directories(g_scratch / "Downloads");
    std::ofstream(g_scratch / "config/user-dirs.dirs")
        << "XDG_DOWNLOAD_DIR=\"" << (g_scratch / "Downloads").string() << "\"\n";
    std::ofstream(g_scratch / "config/mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/https=voxlet-test-opener.desktop\n";
    const fs::path opener = g_scratch / "opener.sh";
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << (g_scratch / "opened.txt").string() << "'\n";
    fs::permissions(opener, fs::perms::owner_all);
    std::ofstream(g_scratch / "data/applications/voxlet-test-opener.desktop")
        << "[Desktop Entry]\nType=Application\nName=Test opener\nExec=" << opener.string()
        << " %u\nMimeType=x-scheme-handler/https;\nNoDisplay=true\n";
    setenv("XDG_CONFIG_HOME", (g_scratch / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (g_scratch / "data").c_str(), 1);
}

}  // namespace
}  // namespace voxlet

int main(int argc, char** argv)
{
    voxlet::prepare_user_folders();
    gtk_init(&argc, &argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    std::filesystem::remove_all(voxlet::g_scratch);
    return result;
}
