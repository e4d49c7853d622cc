// The desktop host: the platform-neutral Host driven by the platform's application object.
#include "app/host.h"
#include "platform/app.h"

int main(int argc, char** argv)
{
    voxlet::Host host;
    return voxlet::run_application(argc, argv, voxlet::Host::k_app_id, host);
}
