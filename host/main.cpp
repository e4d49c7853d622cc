// The desktop host: the platform-neutral Host driven by the platform's application object. It
// is a library the platform's launcher loads once it has done what must come first (on Linux,
// holding the push-to-talk chord), and hands that over.
#include "app/host.h"
#include "platform/app.h"
#include "platform/early_start.h"
#include "voxlet_version.h"

extern "C" __attribute__((visibility("default"))) int voxlet_host_main(int argc, char** argv, voxlet::EarlyStart* early)
{
    voxlet::adopt_early_start(early);
    voxlet::Host host;
    const voxlet::AppIdentity identity{voxlet::Host::k_app_id, voxlet::k_version,
        "System-wide voice dictation: hold Ctrl+Shift+Space in any application, speak, let go.\n"
        "Voxlet lives in the tray; a second launch shows the console."};
    return voxlet::run_application(argc, argv, identity, host);
}
