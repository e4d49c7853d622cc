#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "core/service_address.h"

namespace voxlet {

enum class ServiceState { Checking, Running, Missing };

struct LocalServiceSettings {
    LocalAddress address;
    std::filesystem::path program_folder;  // the host's own folder, searched first for the service
    std::function<void(ServiceState)> on_change;  // on the main thread, at every change
};

// Makes sure the local service answers at its address: when nothing does, starts
// `voxlet-service` (from the host's folder, else from PATH, else the user unit
// voxlet-service.service) and stops what it started when it is destroyed. Main thread only.
class LocalService {
public:
    [[nodiscard]] static std::unique_ptr<LocalService> start(LocalServiceSettings settings);
    virtual ~LocalService() = default;

    [[nodiscard]] virtual ServiceState state() const = 0;
};

}  // namespace voxlet
