// Reading the WAV recordings the console sends: 16-bit PCM, mono.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace voxlet::service {

// The console stops a take at 120 s; a little more is allowed for its
// start-up and any client that rounds up. Longer audio is refused rather than
// decoded for minutes.
inline constexpr int k_max_recording_seconds = 130;
inline constexpr double k_max_recording_ms = k_max_recording_seconds * 1000.0;

struct Wav {
    std::uint32_t sample_rate = 0;
    std::vector<std::int16_t> samples;

    [[nodiscard]] double duration_ms() const
    {
        return sample_rate ? 1000.0 * static_cast<double>(samples.size()) / sample_rate : 0.0;
    }
};

// Parses a RIFF/WAVE file holding 16-bit PCM mono audio. Unknown chunks are
// skipped; anything else (another encoding, stereo, a truncated file) is an
// error whose text can be shown to the user as is.
[[nodiscard]] std::expected<Wav, std::string> parse_wav(std::string_view bytes);

// The canonical 44-byte header followed by the samples.
[[nodiscard]] std::string encode_wav(const std::vector<std::int16_t>& samples, std::uint32_t sample_rate);

// Resampling through a windowed-sinc low-pass below the lower rate's Nyquist frequency (the
// same filter as the console's); returns the input when the rates match. The output holds
// floor(input length × to ÷ from) samples.
[[nodiscard]] std::vector<std::int16_t> resample(
    const std::vector<std::int16_t>& samples, std::uint32_t from_rate, std::uint32_t to_rate);

}  // namespace voxlet::service
