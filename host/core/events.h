#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace voxlet {

// The one message an emit with a bad event name is refused with, word for word.
inline constexpr std::string_view k_bad_event_name_message =
    "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.";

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
