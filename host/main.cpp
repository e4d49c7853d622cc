// The desktop host: the platform-neutral Host driven by the platform's application object.
#include "app/host.h"
#include "platform/app.h"
#include "voxlet_version.h"

int main(int argc, char** argv)
{
    voxlet::Host host;
    const voxlet::AppIdentity identity{voxlet::Host::k_app_id, voxlet::k_version,
        "System-wide voice dictation: hold Ctrl+Shift+Space in any application, speak, let go.\n"
        "Voxlet lives in the tray; a second launch shows the console."};
    return voxlet::run_application(argc, argv, identity, host);
}
