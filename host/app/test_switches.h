#pragma once

#include <memory>
#include <string>

#include "core/observer.h"

namespace voxlet {

// Test-only switches, all off unless a test sets the environment variable:
//   VOXLET_TEST_OBSERVE=FILE      the observer appends its JSON lines to FILE (see WindowHost
//                                 for what the pages record; the host's own chord handling is
//                                 recorded as {"kind":"host",...});
//   VOXLET_TEST_SCRIPT=FILE.js    an extra script injected after the bridge into every page;
//   VOXLET_TEST_MOCK_CAPTURE=1    the web engine's mock microphone (a tone) instead of real devices;
//   VOXLET_TEST_NO_SERVICE_START=1  the host neither checks nor starts the local service (cases
//                                 that need no service, so none of them starts one).
struct TestSwitches {
    std::unique_ptr<Observer> observer;  // null unless VOXLET_TEST_OBSERVE names a file that opens
    std::string extra_script;  // the script's text
    bool mock_capture = false;
    bool no_service_start = false;

    [[nodiscard]] static TestSwitches from_environment();
};

}  // namespace voxlet
