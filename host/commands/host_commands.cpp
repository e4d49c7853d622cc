#include "commands/host_commands.h"

#include <memory>
#include <string>

#include "commands/export.h"
#include "commands/field_watch.h"
#include "commands/insert.h"
#include "core/paste_keys.h"
#include "platform/clipboard.h"
#include "platform/focus_reader.h"
#include "platform/foreground.h"
#include "platform/keyboard.h"
#include "platform/shell.h"

namespace voxlet {

void register_host_commands(CommandRegistry& registry, HostContext& context)
{
    // One clipboard service for the process; it only forwards to the main thread, and every
    // insertion worker still takes the clipboard anew.
    std::shared_ptr<Clipboard> clipboard = Clipboard::create(context.dispatch);
    std::shared_ptr<Shell> shell = Shell::create();

    registry.add(
        "insert_text", {{"text", ArgType::String}}, [clipboard, &context](const nlohmann::json& args) -> CommandResult {
            InsertServices services{clipboard, [] { return Keyboard::create(); }, [] { return FocusReader::create(); }};
            // The window that has the focus now is the one the keys will reach: the request comes
            // at the chord's release, and the paste follows it by a fraction of a second.
            const ForegroundInfo target = read_foreground();
            const PasteKeys keys = paste_keys_for(target.wm_instance, target.wm_class, target.terminal_entry);
            std::string text = args.at("text").get<std::string>();
            // A paste the focused field never received is told to the pages (the pill says the
            // text is on the clipboard) and to the overlay, which stays up while it says so. As
            // with the field watch, the worker only posts: the main loop emits while it lives.
            auto not_arrived = [dispatch = context.dispatch, &events = context.events, text] {
                dispatch([&events, text] { events.emit("paste-copied", text); });
            };
            if (auto started = start_paste(std::move(services), std::move(text), keys, {}, std::move(not_arrived));
                !started)
                return std::unexpected(started.error());
            return nullptr;
        });

    registry.add("set_watch", {{"enabled", ArgType::Boolean}}, [&context](const nlohmann::json& args) -> CommandResult {
        context.watch.exchange(args.at("enabled").get<bool>());
        return nullptr;
    });

    registry.add("save_audio", {{"b64", ArgType::String}, {"filename", ArgType::String}},
        [shell](const nlohmann::json& args) -> CommandResult {
            auto saved = save_audio_file(args.at("b64").get_ref<const std::string&>(),
                args.at("filename").get_ref<const std::string&>(), [&] { return shell->downloads_folder(); });
            if (!saved)
                return std::unexpected(saved.error());
            return saved->string();
        });

    registry.add("open_url", {{"url", ArgType::String}}, [shell](const nlohmann::json& args) -> CommandResult {
        const auto& url = args.at("url").get_ref<const std::string&>();
        if (!is_https_url(url))
            return std::unexpected(std::string(k_only_https_message));
        if (auto opened = shell->open_uri(url); !opened)
            return std::unexpected(opened.error());
        return nullptr;
    });

    // The field watch: at each press with the flag on, read the focused field on a worker.
    // The press handler emitted ptt-press before calling this hook, and the worker's emit is
    // queued behind it, so box-text always follows its press.
    // The worker hands its text to the main thread, which emits it: a read can outlive the
    // event sink (it may wait seconds on a hung application while the host quits), but posted
    // work only runs while the main loop, and with it the sink, is alive.
    context.on_press.emplace_back([&context] {
        if (!context.watch.load())
            return;
        (void)start_field_read([] { return FocusReader::create(); },
            [dispatch = context.dispatch, &events = context.events](std::string text) {
                dispatch([&events, text = std::move(text)]() mutable { events.emit("box-text", std::move(text)); });
            });
    });
}

}  // namespace voxlet
