// Figures for the host commands, run inside Xvfb + openbox + a D-Bus session by
// bench/host-commands.sh:
//   - insert_text call -> the text is in the target field (the paste delay is 120 ms of it);
//   - one read of the focused field holding 20000 characters, as the field watch does it;
//   - save_audio of a 50 MB file, the time the main loop is held.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "commands/host_commands.h"
#include "core/base64.h"
#include "core/command_registry.h"
#include "core/host_context.h"
#include "testing/gui_test_support.h"

namespace voxlet {
namespace {

using namespace gui_test;
using Clock = std::chrono::steady_clock;

// HostContext needs a sink, but no measurement reads the events, so they are dropped.
class NullSink final : public EventSink {
public:
    void emit(std::string_view, json) override { }
};

double ms(Clock::duration span) { return std::chrono::duration<double, std::milli>(span).count(); }

// Takes the samples by value because it sorts them. There must be at least one: with none, size()
// - 1 would wrap around.
std::string summary(std::vector<double> samples)
{
    std::ranges::sort(samples);
    // Rounds to the nearest rank. With 20 samples the median is index 10 (0.5 * 19 + 0.5) and p90
    // is index 17 (17.6 cut off); with 3 samples p90 is already the maximum.
    const auto at = [&](double q) { return samples[static_cast<std::size_t>(q * (samples.size() - 1) + 0.5)]; };
    char line[160];
    std::snprintf(line, sizeof line, "median %.1f ms, p90 %.1f ms, min %.1f ms, max %.1f ms (n=%zu)", at(0.5), at(0.9),
        samples.front(), samples.back(), samples.size());
    return line;
}

int run()
{
    NullSink sink;
    HostContext context(sink, dispatch_on_main);
    CommandRegistry registry;
    register_host_commands(registry, context);

    {
        TextField field("entry", "", true);
        if (!field.ready()) {
            std::puts("insert_text: the test field did not come up");
            return 1;
        }
        std::vector<double> samples;
        for (int round = 0; round < 20; ++round) {
            field.request({{"op", "set"}, {"text", ""}});
            while (!field.next_change(50ms).is_null()) { }
            const auto start = Clock::now();
            if (!registry.invoke("insert_text", {{"text", "round " + std::to_string(round)}})) {
                std::puts("insert_text: the call was rejected");
                return 1;
            }
            const json change = field.next_change(5s);
            if (change.is_null()) {
                std::puts("insert_text: the text never arrived");
                return 1;
            }
            const Clock::time_point arrived{std::chrono::nanoseconds(change.at("at").get<std::int64_t>())};
            samples.push_back(ms(arrived - start));
        }
        std::printf("insert_text call -> text in the field: %s; paste delay 120 ms, goal median <= 135 ms\n",
            summary(samples).c_str());
    }

    {
        TextField field("textview", std::string(20000, 'x'));
        if (!field.ready() || !focus_visible_to_readers()) {
            std::puts("field read: the test field did not come up");
            return 1;
        }
        std::vector<double> samples;
        for (int round = 0; round < 21; ++round) {
            std::optional<std::string> text;
            double took = 0;
            std::atomic<bool> done{false};
            std::thread worker([&] {
                const auto start = Clock::now();
                text = read_focused_field([] { return FocusReader::create(); });
                took = ms(Clock::now() - start);
                done = true;
            });
            pump_until([&] { return done.load(); }, 30s);
            worker.join();
            if (!text || text->size() != 20000) {
                std::puts("field read: the field's text did not come back whole");
                return 1;
            }
            if (round > 0)  // the first read pays for connecting to the accessibility bus
                samples.push_back(took);
        }
        std::printf(
            "field read of 20000 characters (after the first): %s; goal median <= 20 ms\n", summary(samples).c_str());
    }

    {
        std::string bytes(50 * 1024 * 1024, '\x5a');
        bytes.replace(0, 12, "RIFF\x24\0\0\0WAVE", 12);  // a save takes recordings only
        const std::string b64 = encode_base64(bytes);
        std::vector<double> samples;
        for (int round = 0; round < 3; ++round) {
            const auto start = Clock::now();
            auto saved = registry.invoke("save_audio", {{"b64", b64}, {"filename", "voxlet-bench.wav"}});
            samples.push_back(ms(Clock::now() - start));
            if (!saved) {
                std::printf("save_audio: %s\n", saved.error().c_str());
                return 1;
            }
            // A save never replaces a file, so each round's is removed for the next.
            std::error_code ignored;
            std::filesystem::remove(saved->get<std::string>(), ignored);
        }
        std::printf("save_audio of 50 MB (main loop held): %s\n", summary(samples).c_str());
    }
    return 0;
}

}  // namespace
}  // namespace voxlet

int main(int argc, char** argv)
{
    // Saves land in a private Downloads folder that is removed afterwards.
    char pattern[] = "/tmp/voxlet-commands-bench-XXXXXX";
    // mkdtemp writes the chosen name over the X characters, which is why the pattern is a writable
    // array.
    if (!mkdtemp(pattern))
        return 1;
    const std::filesystem::path scratch = pattern;
    std::filesystem::create_directories(scratch / "Downloads");
    std::ofstream(scratch / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"" << (scratch / "Downloads").string() << "\"\n";
    // Must come before gtk_init and any folder look-up, because GLib caches the user folders once
    // it has read them.
    setenv("XDG_CONFIG_HOME", scratch.c_str(), 1);
    gtk_init(&argc, &argv);
    // Failures inside run() come back as a return value instead of ending the process, so the
    // scratch folder is removed after them as well.
    const int result = voxlet::run();
    std::filesystem::remove_all(scratch);
    return result;
}
