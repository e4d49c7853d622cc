#pragma once

#include <chrono>

#include <nlohmann/json.hpp>

namespace voxlet {

// Where tests read back what the program did: what each page received, what a page's probe
// reported and the host's own steps, one JSON object per line. The product has none; whoever
// holds a null observer records nothing.
class Observer {
public:
    virtual ~Observer() = default;

    // Called from the main thread and from workers; implementations lock.
    virtual void record(const nlohmann::json& line) = 0;
};

// Records one of the host's own steps ({"kind":"host","event",...}), stamped with the wall
// clock in epoch milliseconds so a test can line it up with the page clock.
inline void observe_host(Observer* observer, nlohmann::json step)
{
    if (!observer)
        return;
    using namespace std::chrono;
    step["at"] = duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
    observer->record(step);
}

}  // namespace voxlet
