#pragma once

namespace voxlet {

// Runs the desktop host until "Quit" (or a fatal start-up error); returns the exit code.
int run_host(int argc, char** argv);

}  // namespace voxlet
