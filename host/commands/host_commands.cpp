#include "commands/host_commands.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "commands/export.h"
#include "commands/field_watch.h"
#include "commands/insert.h"
#include "core/caret_fit.h"
#include "core/events.h"
#include "core/paste_keys.h"
#include "platform/clipboard.h"
#include "platform/focus_reader.h"
#include "platform/foreground.h"
#include "platform/keyboard.h"
#include "platform/shell.h"

namespace voxlet {

namespace {

// What the host remembers of its last paste. Written by the insertion workers, read by the
// commands on the main thread.
class PasteMemory {
public:
    struct Last {
        unsigned long window = 0;
        std::chrono::steady_clock::time_point at{};
        std::string original;  // the text the page asked for
        std::string pasted;  // the text that went in, with the caret's spacing
    };

    void remember(unsigned long window, std::string original, std::string pasted)
    {
        std::lock_guard lock(m_mutex);
        m_last = {window, std::chrono::steady_clock::now(), std::move(original), std::move(pasted)};
    }

    [[nodiscard]] Last last() const
    {
        std::lock_guard lock(m_mutex);
        return m_last;
    }

    // Whether a paste into window now goes on after the last one. Keys typed since cannot be
    // seen from here without watching every key press of the session, which the host does not do.
    [[nodiscard]] bool follows(unsigned long window, std::chrono::steady_clock::time_point now) const
    {
        std::lock_guard lock(m_mutex);
        return follows_last_paste({m_last.window, m_last.at}, window, now, false);
    }

private:
    mutable std::mutex m_mutex;
    Last m_last;
};

// An optional argument holding a list of strings; absent is an empty list.
std::expected<std::vector<std::string>, std::string> optional_strings(const nlohmann::json& args, const char* name)
{
    std::vector<std::string> out;
    auto found = args.find(name);
    if (found == args.end() || found->is_null())
        return out;
    if (!found->is_array())
        return std::unexpected(std::string("invalid args: ") + name + " must be an array of strings");
    for (const auto& item : *found) {
        if (!item.is_string())
            return std::unexpected(std::string("invalid args: ") + name + " must be an array of strings");
        out.push_back(item.get<std::string>());
    }
    return out;
}

// Starts one paste worker. A paste the focused field never received is told to the pages (the
// pill says the text is on the clipboard) and to the overlay, which stays up while it says so;
// an edit that was applied is told with its name. As with the field watch, the worker only
// posts: the main loop emits while it lives.
CommandResult start(InsertServices services, PasteRequest request, unsigned long window,
    const std::shared_ptr<PasteMemory>& memory, HostContext& context, std::string original, std::string edit_name = {})
{
    const bool is_edit = !request.replace.empty();
    auto done = [dispatch = context.dispatch, &events = context.events, memory, window, original, is_edit, edit_name](
                    const PasteResult& result) {
        if (result.outcome == PasteOutcome::NotArrived) {
            dispatch([&events, original] { events.emit(k_event_paste_copied, original); });
            return;
        }
        memory->remember(window, original, result.pasted);
        if (is_edit)
            dispatch([&events, edit_name] { events.emit(k_event_edit_applied, edit_name); });
    };
    if (auto started = start_paste(std::move(services), std::move(request), {}, std::move(done)); !started)
        return std::unexpected(started.error());
    return nullptr;
}

}  // namespace

void register_host_commands(CommandRegistry& registry, HostContext& context)
{
    // One clipboard service for the process; it only forwards to the main thread, and every
    // insertion worker still takes the clipboard anew.
    std::shared_ptr<Clipboard> clipboard = Clipboard::create(context.dispatch);
    std::shared_ptr<Shell> shell = Shell::create();

    // The last paste, so the next one into the same window can follow it, and a spoken edit can
    // replace it where it still is.
    auto memory = std::make_shared<PasteMemory>();

    registry.add(std::string(k_command_insert_text), {{"text", ArgType::String}},
        [clipboard, memory, &context](const nlohmann::json& args) -> CommandResult {
            InsertServices services{clipboard, [] { return Keyboard::create(); }, [] { return FocusReader::create(); }};
            // The window that has the focus now is the one the keys will reach: the request comes
            // at the chord's release, and the paste follows it by a fraction of a second.
            const ForegroundInfo target = read_foreground();
            PasteRequest request;
            request.text = args.at("text").get<std::string>();
            request.keys = paste_keys_for(target.wm_instance, target.wm_class, target.terminal_entry);
            if (auto words = optional_strings(args, "keep_case"))
                request.keep_case = std::move(*words);
            else
                return std::unexpected(words.error());
            if (auto keep = args.find("keep_clipboard"); keep != args.end() && keep->is_boolean() && keep->get<bool>())
                request.after = ClipboardAfter::KeepText;
            // A terminal gets no guessed space: between two dictations the user has most likely
            // typed Enter, and a command line starting with a space stays out of the shell's history.
            request.follows_last = request.keys == PasteKeys::ControlV
                && memory->follows(target.window_id, std::chrono::steady_clock::now());
            std::string original = request.text;
            return start(
                std::move(services), std::move(request), target.window_id, memory, context, std::move(original));
        });

    // A spoken edit's result pasted over the text the last insertion left before the caret, when
    // it is still there in the same window; else the result waits on the clipboard.
    registry.add(std::string(k_command_replace_text),
        {{"old", ArgType::String}, {"text", ArgType::String}, {"name", ArgType::String}},
        [clipboard, memory, &context](const nlohmann::json& args) -> CommandResult {
            InsertServices services{clipboard, [] { return Keyboard::create(); }, [] { return FocusReader::create(); }};
            const ForegroundInfo target = read_foreground();
            PasteRequest request;
            request.keys = paste_keys_for(target.wm_instance, target.wm_class, target.terminal_entry);
            request.text = args.at("text").get<std::string>();
            request.after = ClipboardAfter::GiveBack;
            const auto last = memory->last();
            if (last.window == target.window_id && target.window_id != 0
                && last.original == args.at("old").get<std::string>() && !last.pasted.empty()) {
                request.replace = last.pasted;
                // The replacement joins the text before it as the insertion did.
                if (last.pasted.starts_with(' ') && !last.original.starts_with(' ') && !request.text.empty()
                    && with_leading_space(request.text) != request.text)
                    request.replace_prefix.push_back(' ');
            } else {
                // Not the text the host pasted last, or another window: nothing to select, so the
                // result is only put on the clipboard.
                request.copy_only = true;
            }
            return start(std::move(services), std::move(request), target.window_id, memory, context,
                args.at("text").get<std::string>(), args.at("name").get<std::string>());
        });

    registry.add(std::string(k_command_set_watch), {{"enabled", ArgType::Boolean}},
        [&context](const nlohmann::json& args) -> CommandResult {
            context.watch.exchange(args.at("enabled").get<bool>());
            return nullptr;
        });

    registry.add(std::string(k_command_save_audio), {{"b64", ArgType::String}, {"filename", ArgType::String}},
        [shell](const nlohmann::json& args) -> CommandResult {
            auto saved = save_audio_file(args.at("b64").get_ref<const std::string&>(),
                args.at("filename").get_ref<const std::string&>(), [&] { return shell->downloads_folder(); });
            if (!saved)
                return std::unexpected(saved.error());
            return saved->string();
        });

    registry.add(std::string(k_command_save_history),
        {{"text", ArgType::String}, {"filename", ArgType::String}, {"format", ArgType::String}},
        [shell](const nlohmann::json& args) -> CommandResult {
            const auto format = history_format(args.at("format").get_ref<const std::string&>());
            if (!format)
                return std::unexpected(std::string(k_unknown_format_message));
            auto saved = save_history_file(args.at("text").get_ref<const std::string&>(),
                args.at("filename").get_ref<const std::string&>(), *format, [&] { return shell->downloads_folder(); });
            if (!saved)
                return std::unexpected(saved.error());
            return saved->string();
        });

    registry.add(std::string(k_command_open_url), {{"url", ArgType::String}},
        [shell](const nlohmann::json& args) -> CommandResult {
            const auto& url = args.at("url").get_ref<const std::string&>();
            if (!is_https_url(url))
                return std::unexpected(std::string(k_only_https_message));
            if (auto opened = shell->open_uri(url); !opened)
                return std::unexpected(opened.error());
            return nullptr;
        });

    // The microphone help's button: whether there is a volume control to open, and opening it.
    registry.add(std::string(k_command_volume_control), {}, [shell](const nlohmann::json&) -> CommandResult {
        auto name = shell->volume_control();
        return nlohmann::json{{"available", name.has_value()}, {"name", name.value_or("")}};
    });

    registry.add(std::string(k_command_open_volume_control), {}, [shell](const nlohmann::json&) -> CommandResult {
        if (auto opened = shell->open_volume_control(); !opened)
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
                dispatch(
                    [&events, text = std::move(text)]() mutable { events.emit(k_event_box_text, std::move(text)); });
            });
    });
}

}  // namespace voxlet
