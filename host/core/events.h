#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

// k_event_* and k_command_*, generated at configure time from core/messages.json, the one list
// of the names shared with the console.
#include "core/messages_list.h"

namespace voxlet {

// The one message an emit with a bad event name is refused with, word for word.
inline constexpr std::string_view k_bad_event_name_message =
    "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.";

// The events the host sends the pages of its own accord, with their payloads (the console's
// list of every event, its own included, is HostEvents in console/src/bridge/host.ts):
//   ptt-press            the chord went down; the focused application's name
//   ptt-release          the chord came up; null
//   box-text             the focused field's text, read at a press while the field watch is on
//   paste-copied         a pasted text the focused field was read for and never showed (or a
//                        spoken edit's result that had nowhere to go); it is still on the
//                        clipboard, and the overlay stays up 2 s for the pill's message
//   edit-applied         a spoken edit's result replaced the text it reworked in the field; its name
//   host-status          the tray's and the local service's state
//   deep-link://new-url  the voxlet:// links a second launch handed over; an array of strings

// Event names use only ASCII letters, digits and "-", "/", ":", "_"; an empty name is refused too.
[[nodiscard]] bool is_valid_event_name(std::string_view name);

// Broadcasts an event to every page of both windows and to every host-side subscriber.
// emit() may be called from any thread: it posts onto the main loop, so events from one thread
// arrive in the order that thread sent them. A bad name is dropped (host code never makes one).
class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void emit(std::string_view event, nlohmann::json payload) = 0;
};

}  // namespace voxlet
