// Noise suppression for whole takes, only for the takes that need it.
#pragma once

#include <cstdint>
#include <vector>

namespace voxlet::service {

struct SuppressedTake {
    std::vector<std::int16_t> samples;
    // How far the take's loud frames rise above its quiet ones, in dB, averaged over
    // five bands of the speech range. On the speech bench the clean recordings give
    // 31.6 dB and more, the same with steady noise 20 dB under their level 15.6 to 26.1.
    double snr_db = 0.0;
    bool suppressed = false;  // false: `samples` are the input as it was
};

// A take whose estimated signal-to-noise ratio is under the gate goes through a
// short-time spectral suppressor (a log-spectral amplitude estimator) whose noise
// spectrum comes from the take's own quietest frames; a cleaner take, or one too
// short to tell, comes back unchanged. The output depends on these samples alone.
[[nodiscard]] SuppressedTake suppress_noise(const std::vector<std::int16_t>& samples, std::uint32_t sample_rate);

// Whether suppress_noise would clean these samples, without cleaning them.
[[nodiscard]] bool needs_noise_suppression(const std::vector<std::int16_t>& samples, std::uint32_t sample_rate);

}  // namespace voxlet::service
