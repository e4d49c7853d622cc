// The noise suppressor in front of the offline recogniser: clean takes untouched, noisy ones quieter between words.
#include "audio/denoise.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace voxlet::service {
namespace {

constexpr std::uint32_t k_rate = 16000;
constexpr std::size_t k_burst = 4800;  // 300 ms of sound, then
constexpr std::size_t k_gap = 3200;  // 200 ms of pause, over and over

// Four seconds of a chord spanning the speech band in bursts with pauses, as
// speech comes, with uniform white noise of `noise` peak amplitude over it all
// (the same every run).
std::vector<std::int16_t> bursts(double noise)
{
    std::vector<std::int16_t> out(4 * k_rate);
    std::uint32_t seed = 12345;
    for (std::size_t i = 0; i < out.size(); ++i) {
        double v = 0.0;
        if (i % (k_burst + k_gap) < k_burst) {
            for (double hz : {300.0, 1200.0, 2500.0, 5000.0})
                v += 3000.0 * std::sin(2.0 * M_PI * hz * static_cast<double>(i) / k_rate);
        }
        seed = seed * 1664525U + 1013904223U;
        v += noise * (2.0 * (seed >> 8) / 16777216.0 - 1.0);
        out[i] = static_cast<std::int16_t>(std::lround(v));
    }
    return out;
}

// The level in dB of the middle halves of the bursts (`in_burst`) or of the pauses.
double level_db(const std::vector<std::int16_t>& s, bool in_burst)
{
    double sum = 0.0;
    std::size_t count = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const std::size_t at = i % (k_burst + k_gap);
        const bool middle = in_burst ? at >= k_burst / 4 && at < k_burst * 3 / 4
                                     : at >= k_burst + k_gap / 4 && at < k_burst + k_gap * 3 / 4;
        if (middle) {
            sum += static_cast<double>(s[i]) * s[i];
            ++count;
        }
    }
    return 10.0 * std::log10(sum / static_cast<double>(count));
}

TEST(NoiseSuppression, CleanTakesPassUnchangedAndNoisyOnesLoseTheirNoiseFloor)
{
    // A take that is clean but for a dither of two steps comes back sample for sample as it was.
    const auto clean = bursts(2.0);
    const auto untouched = suppress_noise(clean, k_rate);
    EXPECT_FALSE(untouched.suppressed);
    EXPECT_GE(untouched.snr_db, 28.0);
    EXPECT_EQ(untouched.samples, clean);
    EXPECT_FALSE(needs_noise_suppression(clean, k_rate));

    // White noise 20 dB under the take's level (3286 RMS over bursts and pauses; 570 peak is 329 RMS).
    const auto noisy = bursts(570.0);
    const auto cleaned = suppress_noise(noisy, k_rate);
    EXPECT_TRUE(cleaned.suppressed);
    EXPECT_LT(cleaned.snr_db, 28.0);
    EXPECT_TRUE(needs_noise_suppression(noisy, k_rate));
    ASSERT_EQ(cleaned.samples.size(), noisy.size());
    // The pauses are at least 5 dB quieter (6.5 dB here); the chord keeps its level within 1 dB.
    EXPECT_LT(level_db(cleaned.samples, false), level_db(noisy, false) - 5.0);
    EXPECT_NEAR(level_db(cleaned.samples, true), level_db(clean, true), 1.0);
}

TEST(NoiseSuppression, TakesTooShortOrSilentToMeasureAreLeftAlone)
{
    // Nothing, 0.1 s and 4 s of digital silence, and an eighth of a second of a noisy take.
    const auto noisy = bursts(570.0);
    for (const auto& samples :
        {std::vector<std::int16_t>(), std::vector<std::int16_t>(1600, 0), std::vector<std::int16_t>(4 * k_rate, 0),
            std::vector<std::int16_t>(noisy.begin(), noisy.begin() + 2000)}) {
        const auto take = suppress_noise(samples, k_rate);
        EXPECT_FALSE(take.suppressed) << samples.size() << " samples";
        EXPECT_EQ(take.samples, samples);
        EXPECT_FALSE(needs_noise_suppression(samples, k_rate));
    }
}

}  // namespace
}  // namespace voxlet::service
