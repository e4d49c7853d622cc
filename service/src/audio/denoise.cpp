// The offline recogniser is trained on clean speech; a laptop microphone adds a
// steady hiss and hum. The recogniser's own front end subtracts a running noise
// estimate, but on the speech bench that left read sentences at 36.6 % word
// errors with pink noise 20 dB under the speech at 48 kHz against 24.4 % clean.
// Suppressing noise on every take cost the clean takes 4 to 16 points in every
// setting tried, so only takes that measure noisy are touched.
#include "audio/denoise.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <numeric>

namespace voxlet::service {
namespace {

using Complex = std::complex<double>;

// Frames of about 32 ms, every 16 ms.
constexpr double k_frame_seconds = 0.032;
// Takes estimated under this go through the suppressor. On the speech bench the
// clean recordings measure 31.6 to 44.0 dB and the same ones with pink or white
// noise 20 dB under their level 15.6 to 26.1 dB.
constexpr double k_gate_db = 28.0;
// The bands the estimate averages over, in Hz: the recogniser hears 130 to 6800 Hz.
constexpr std::array<double, 6> k_band_edges_hz = {125, 1000, 2000, 4000, 6800, 8000};
// The share of frames (the quietest) the noise spectrum is the mean of; a fifth
// of them did worse (36.6 % against 30.5 %, with the noise at their full level).
constexpr double k_quiet_share = 0.1;
// The settings below were chosen on the speech bench's read sentences with pink
// noise (36.6 % word errors unsuppressed), each against its neighbours:
// - the noise spectrum taken at half the quiet frames' level: 29.3 %, against
//   30.5 % at 0.3, 0.4 and 0.7 of it and 30.5 % at the full level;
constexpr double k_noise_scale = 0.5;
// - a gain never under -10 dB, which leaves a steady, much lower floor rather than
//   gaps the recogniser hears as sounds: 29.3 %, against 30.5 % at -12 and -15 dB
//   and 31.7 % at -8 dB;
constexpr double k_floor_db = -10.0;
// - the a priori signal-to-noise ratio smoothed from frame to frame at 0.9
//   ("decision-directed"): 29.3 %, against 30.5 % at 0.85 and at 0.98.
constexpr double k_smoothing = 0.9;
// A Wiener gain in place of the log-spectral amplitude one gives the same figures
// at these settings (29.3 %, and 32.9 % with white noise); with the noise at the
// quiet frames' full level the log-spectral one did better (30.5 % against 31.7 %).

std::size_t frame_length(std::uint32_t rate)
{
    std::size_t n = 64;
    while (static_cast<double>(n) < k_frame_seconds * rate)
        n *= 2;
    return n;
}

// In-place radix-2 FFT of a power-of-two length; the inverse is not scaled.
void fft(std::vector<Complex>& a, bool inverse)
{
    const std::size_t n = a.size();
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const double angle = 2.0 * M_PI / static_cast<double>(len) * (inverse ? 1.0 : -1.0);
        for (std::size_t k = 0; k < len / 2; ++k) {
            const Complex w = std::polar(1.0, angle * static_cast<double>(k));
            for (std::size_t i = 0; i < n; i += len) {
                const Complex u = a[i + k], v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
        }
    }
}

// The take cut into half-overlapping frames, each with a square-root Hann
// window: analysed and resynthesised with the same window, the frames add back
// up to the input exactly. The take is padded with half a frame of silence on
// either side, so every sample lies in two frames.
class Frames {
public:
    Frames(const std::vector<std::int16_t>& in, std::uint32_t rate)
        : m_n(frame_length(rate)),
          m_hop(m_n / 2),
          m_count((in.size() + m_hop - 1) / m_hop + 1),
          m_padded((m_count + 1) * m_hop, 0.0),
          m_window(m_n)
    {
        std::copy(in.begin(), in.end(), m_padded.begin() + static_cast<std::ptrdiff_t>(m_hop));
        for (std::size_t i = 0; i < m_n; ++i)
            m_window[i] =
                std::sqrt(0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(i) / static_cast<double>(m_n)));
    }

    [[nodiscard]] std::size_t length() const { return m_n; }
    [[nodiscard]] std::size_t count() const { return m_count; }
    [[nodiscard]] std::size_t bins() const { return m_n / 2 + 1; }

    [[nodiscard]] std::vector<Complex> spectrum(std::size_t frame) const
    {
        std::vector<Complex> s(m_n);
        for (std::size_t i = 0; i < m_n; ++i)
            s[i] = m_padded[frame * m_hop + i] * m_window[i];
        fft(s, false);
        return s;
    }

    // Adds the frame whose spectrum (bins 0 to n/2) is `s` back into `out`, a buffer as long as the padded take.
    void add_back(std::vector<Complex>& s, std::size_t frame, std::vector<double>& out) const
    {
        for (std::size_t k = 1; k < m_n / 2; ++k)
            s[m_n - k] = std::conj(s[k]);
        fft(s, true);
        for (std::size_t i = 0; i < m_n; ++i)
            out[frame * m_hop + i] += s[i].real() / static_cast<double>(m_n) * m_window[i];
    }

    [[nodiscard]] std::size_t padded_size() const { return m_padded.size(); }
    [[nodiscard]] std::size_t padding() const { return m_hop; }

private:
    std::size_t m_n, m_hop, m_count;
    std::vector<double> m_padded;
    std::vector<double> m_window;
};

// E1, the exponential integral the log-spectral amplitude gain needs.
double exponential_integral(double x) { return -std::expint(-x); }

// What a take's frames say about its noise, before anything is changed.
struct Estimate {
    bool measured = false;  // false: too little sound to tell
    double snr_db = 0.0;
    std::vector<std::size_t> heard;  // frames with any sound: digital silence and the padding tell nothing
    std::vector<double> energy;  // each frame's, over the whole band
};

Estimate estimate(const Frames& frames, std::uint32_t rate)
{
    Estimate e;
    const std::size_t bins = frames.bins();
    std::array<std::size_t, k_band_edges_hz.size()> edges{};
    for (std::size_t b = 0; b < edges.size(); ++b)
        edges[b] =
            std::min(bins, static_cast<std::size_t>(k_band_edges_hz[b] * static_cast<double>(frames.length()) / rate));
    const std::size_t bands = edges.size() - 1;
    e.energy.assign(frames.count(), 0.0);
    std::vector<std::vector<double>> band_db(bands);
    for (std::size_t f = 0; f < frames.count(); ++f) {
        const auto s = frames.spectrum(f);
        for (std::size_t k = 0; k < bins; ++k)
            e.energy[f] += std::norm(s[k]);
        if (e.energy[f] <= 0.0)
            continue;
        e.heard.push_back(f);
        for (std::size_t b = 0; b < bands; ++b) {
            double sum = 1e-9;
            for (std::size_t k = edges[b]; k < edges[b + 1]; ++k)
                sum += std::norm(s[k]);
            band_db[b].push_back(10.0 * std::log10(sum));
        }
    }
    // A quarter of a second of sound at least, for the percentiles to mean anything.
    constexpr std::size_t k_fewest_frames = 16;
    if (e.heard.size() < k_fewest_frames)
        return e;
    double spread = 0.0;
    for (auto& levels : band_db) {
        std::sort(levels.begin(), levels.end());
        spread += levels[levels.size() * 9 / 10] - levels[levels.size() / 10];
    }
    e.snr_db = spread / static_cast<double>(bands);
    e.measured = true;
    return e;
}

}  // namespace

bool needs_noise_suppression(const std::vector<std::int16_t>& in, std::uint32_t rate)
{
    if (rate == 0)
        return false;
    const auto e = estimate(Frames(in, rate), rate);
    return e.measured && e.snr_db < k_gate_db;
}

SuppressedTake suppress_noise(const std::vector<std::int16_t>& in, std::uint32_t rate)
{
    SuppressedTake take{in, 0.0, false};
    if (rate == 0)
        return take;
    const Frames frames(in, rate);
    const std::size_t bins = frames.bins();
    auto [measured, snr_db, heard, energy] = estimate(frames, rate);
    take.snr_db = snr_db;
    if (!measured || snr_db >= k_gate_db)
        return take;

    // The noise spectrum: the mean of the quietest frames', which in a take are its pauses.
    std::sort(heard.begin(), heard.end(),
        [&](auto a, auto b) { return energy[a] < energy[b] || (energy[a] == energy[b] && a < b); });
    const auto quiet =
        std::max<std::size_t>(1, static_cast<std::size_t>(k_quiet_share * static_cast<double>(heard.size())));
    std::vector<double> noise(bins, 0.0);
    for (std::size_t r = 0; r < quiet; ++r) {
        const auto s = frames.spectrum(heard[r]);
        for (std::size_t k = 0; k < bins; ++k)
            noise[k] += std::norm(s[k]);
    }
    for (auto& v : noise)
        v = std::max(v * k_noise_scale / static_cast<double>(quiet), 1e-9);

    const double floor_gain = std::pow(10.0, k_floor_db / 20.0);
    std::vector<double> previous(bins, 0.0);  // the last frame's clean power, estimated
    std::vector<double> out(frames.padded_size(), 0.0);
    for (std::size_t f = 0; f < frames.count(); ++f) {
        auto s = frames.spectrum(f);
        for (std::size_t k = 0; k < bins; ++k) {
            const double power = std::norm(s[k]);
            // The a posteriori ratio is bounded so that a loud bin over a near-silent noise bin stays finite.
            const double posterior = std::min(power / noise[k], 1e4);
            const double prior = std::max(
                k_smoothing * previous[k] / noise[k] + (1.0 - k_smoothing) * std::max(posterior - 1.0, 0.0), 1e-3);
            const double wiener = prior / (1.0 + prior);
            const double gain = std::clamp(
                wiener * std::exp(0.5 * exponential_integral(std::max(wiener * posterior, 1e-8))), floor_gain, 1.0);
            previous[k] = gain * gain * power;
            s[k] *= gain;
        }
        frames.add_back(s, f, out);
    }
    for (std::size_t i = 0; i < in.size(); ++i)
        take.samples[i] =
            static_cast<std::int16_t>(std::clamp<long>(std::lround(out[frames.padding() + i]), -32768, 32767));
    take.suppressed = true;
    return take;
}

}  // namespace voxlet::service
