#include "platform/app.h"

int main(int argc, char** argv) { return voxlet::run_host(argc, argv); }
