// Owns the clipboard of a Wayland seat the way another application's copy would, through the
// data-control protocol (so it needs no focused window), offering several types at once, each
// with the bytes of a file.
//   voxlet-test-wl-clipboard-owner TYPE=FILE... [--hang-on TYPE]
// Prints "ready" once the compositor has its selection, answers every request, and with
// --hang-on keeps that type's pipe open without writing to it (printing "hung"): an owner that
// stops answering in the middle of a reader's save. Exits when it loses the selection.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/wayland/protocols.h"

using namespace voxlet::wayland;

namespace {

struct Owner {
    wl_seat* seat = nullptr;
    DataControlManager* manager = nullptr;
    std::map<std::string, std::string> bytes;
    std::string hang_on;
    std::vector<int> hung;
    bool cancelled = false;
};

std::string read_file(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t)
{
    auto& owner = *static_cast<Owner*>(data);
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && !owner.seat)
        owner.seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    else if (std::strcmp(interface, data_control_manager_interface.name) == 0)
        owner.manager =
            static_cast<DataControlManager*>(wl_registry_bind(registry, name, &data_control_manager_interface, 1));
}
void on_global_remove(void*, wl_registry*, std::uint32_t) { }
const wl_registry_listener k_registry_listener{on_global, on_global_remove};

void on_send(void* data, DataControlSource*, const char* type, int fd)
{
    auto& owner = *static_cast<Owner*>(data);
    if (type == owner.hang_on) {
        owner.hung.push_back(fd);
        std::printf("hung\n");
        std::fflush(stdout);
        return;
    }
    // Small files: one blocking write each is enough for a test.
    const std::string& bytes = owner.bytes[type];
    for (std::size_t written = 0; written < bytes.size();) {
        const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
        if (n <= 0)
            break;
        written += static_cast<std::size_t>(n);
    }
    close(fd);
}
void on_cancelled(void* data, DataControlSource*) { static_cast<Owner*>(data)->cancelled = true; }
const DataControlSourceListener k_source_listener{on_send, on_cancelled};

}  // namespace

int main(int argc, char** argv)
{
    Owner owner;
    std::vector<std::string> types;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--hang-on") == 0 && i + 1 < argc) {
            owner.hang_on = argv[++i];
            continue;
        }
        const char* eq = std::strrchr(argv[i], '=');  // the last "=": types may hold one
        if (!eq)
            return 2;
        std::string type(argv[i], static_cast<std::size_t>(eq - argv[i]));
        owner.bytes[type] = read_file(eq + 1);
        types.push_back(type);
    }
    if (types.empty()) {
        std::fprintf(stderr, "usage: %s TYPE=FILE... [--hang-on TYPE]\n", argv[0]);
        return 2;
    }
    wl_display* display = wl_display_connect(nullptr);
    if (!display)
        return 1;
    wl_registry_add_listener(wl_display_get_registry(display), &k_registry_listener, &owner);
    wl_display_roundtrip(display);
    if (!owner.seat || !owner.manager) {
        std::fprintf(stderr, "wl_clipboard_owner: the compositor offers no data control\n");
        return 1;
    }
    DataControlDevice* device = data_control_get_device(owner.manager, owner.seat);
    DataControlSource* source = data_control_create_source(owner.manager);
    wl_proxy_add_listener(proxy(source),
        reinterpret_cast<void (**)()>(const_cast<DataControlSourceListener*>(&k_source_listener)), &owner);
    for (const auto& type : types)
        data_control_source_offer(source, type.c_str());
    data_control_set_selection(device, source);
    wl_display_roundtrip(display);
    std::printf("ready\n");
    std::fflush(stdout);
    while (!owner.cancelled && wl_display_dispatch(display) >= 0) { }
    for (int fd : owner.hung)
        close(fd);
    return 0;
}
