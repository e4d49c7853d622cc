/*
 * Turns 16-bit mono WAV bytes into samples and back, and changes the sample rate of samples held
 * in memory. Reading walks the chunks from byte 12, takes the format first and returns at the
 * first data chunk, or returns a message fit for the user. Resampling builds a table of filter
 * rows once per call, then weighs a window of input samples for each output sample. The functions
 * keep no state between calls, so each result depends on the arguments alone.
 */
#include "audio/wav.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

namespace voxlet::service {
namespace {

// Little-endian, and the caller must have checked that four bytes exist at `at`. The step through
// unsigned char keeps bytes from 0x80 up from sign-extending over the others: 80 3E 00 00 reads as
// 16000.
std::uint32_t u32(std::string_view b, std::size_t at)
{
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at]))
        | static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8
        | static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16
        | static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

std::uint16_t u16(std::string_view b, std::size_t at)
{
    return static_cast<std::uint16_t>(
        static_cast<unsigned char>(b[at]) | static_cast<unsigned>(static_cast<unsigned char>(b[at + 1])) << 8);
}

void put32(std::string& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

void put16(std::string& out, std::uint16_t v)
{
    out.push_back(static_cast<char>(v & 0xff));
    out.push_back(static_cast<char>(v >> 8));
}

constexpr std::uint16_t k_format_pcm = 1;
constexpr std::uint16_t k_format_extensible = 0xFFFE;

}  // namespace

std::expected<Wav, std::string> parse_wav(std::string_view b)
{
    // The RIFF size at byte 4 is not consulted; every bound below comes from the bytes actually
    // received.
    if (b.size() < 12 || b.substr(0, 4) != "RIFF" || b.substr(8, 4) != "WAVE")
        return std::unexpected("The audio is not a WAV file.");

    bool have_format = false;
    Wav wav;
    std::size_t at = 12;
    // A chunk header takes 8 bytes; a shorter tail ends the walk and falls through to the
    // truncation messages.
    while (at + 8 <= b.size()) {
        auto id = b.substr(at, 4);
        // Held in 64 bits so that body + size cannot wrap, even for a claimed size of 0xFFFFFFFF.
        std::uint64_t size = u32(b, at + 4);
        std::size_t body = at + 8;
        if (id == "fmt ") {
            if (size < 16 || body + 16 > b.size())
                return std::unexpected("The WAV file's format chunk is truncated.");
            auto format = u16(b, body);
            auto channels = u16(b, body + 2);
            wav.sample_rate = u32(b, body + 4);
            auto bits = u16(b, body + 14);
            // The extensible format keeps the real encoding in its sub-format field. If the chunk
            // is too short to hold one, format stays 0xFFFE and the next check refuses it.
            if (format == k_format_extensible && size >= 40 && body + 26 <= b.size())
                format = u16(b, body + 24);  // the sub-format's first two bytes
            if (format != k_format_pcm)
                return std::unexpected("The WAV file is not PCM audio; send 16-bit PCM mono.");
            if (bits != 16)
                return std::unexpected(
                    "The WAV file has " + std::to_string(bits) + "-bit samples; send 16-bit PCM mono.");
            if (channels != 1)
                return std::unexpected(
                    "The WAV file has " + std::to_string(channels) + " channels; send 16-bit PCM mono.");
            // The lower bound also guarantees that a parsed file never carries a rate of zero.
            if (wav.sample_rate < 4000 || wav.sample_rate > 192000)
                return std::unexpected(
                    "The WAV file's sample rate " + std::to_string(wav.sample_rate) + " Hz is out of range.");
            have_format = true;
        } else if (id == "data") {
            if (!have_format)
                return std::unexpected("The WAV file has no format chunk before its data.");
            // Checked before the resize, so a false size cannot make it allocate more than the
            // input justifies. A size of 0 passes and gives a recording without samples.
            if (body + size > b.size())
                return std::unexpected("The WAV file is truncated.");
            if (size % 2 != 0)
                return std::unexpected("The WAV file's data ends in half a sample.");
            wav.samples.resize(static_cast<std::size_t>(size / 2));
            for (std::size_t i = 0; i < wav.samples.size(); ++i)
                wav.samples[i] = static_cast<std::int16_t>(u16(b, body + 2 * i));
            // Whatever follows the first data chunk is ignored.
            return wav;
        }
        // Chunks are padded to an even size.
        std::uint64_t next = static_cast<std::uint64_t>(body) + size + (size & 1);
        if (next > b.size())
            break;
        at = static_cast<std::size_t>(next);
    }
    return std::unexpected(have_format ? "The WAV file is truncated: it has no audio data."
                                       : "The WAV file is truncated: it has no format chunk.");
}

std::string encode_wav(const std::vector<std::int16_t>& samples, std::uint32_t sample_rate)
{
    std::string out;
    const auto data_bytes = static_cast<std::uint32_t>(samples.size() * 2);
    out.reserve(44 + data_bytes);
    out += "RIFF";
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, plus the samples.
    put32(out, 36 + data_bytes);
    out += "WAVEfmt ";
    put32(out, 16);
    put16(out, k_format_pcm);
    put16(out, 1);
    put32(out, sample_rate);
    // Bytes per second: one channel of two bytes, so 16000 Hz gives 32000.
    put32(out, sample_rate * 2);
    put16(out, 2);
    put16(out, 16);
    out += "data";
    put32(out, data_bytes);
    for (auto s : samples)
        put16(out, static_cast<std::uint16_t>(s));
    return out;
}

namespace {

// The low-pass every resampling goes through: a Kaiser-windowed sinc that passes up to 6.8 kHz
// (where the recogniser's filter bank ends) and is at least 50 dB down from 8 kHz, so whatever a
// 48 kHz microphone hears above what 16 kHz can hold (fans, hiss, clicks) is removed before it
// folds back onto speech. The console resamples with the same filter.
constexpr double k_stop_db = 50.0;
// An odd rate with no large common factor with the output's gets the nearest of this many phases.
constexpr std::uint32_t k_max_phases = 1024;

// Sums the power series of the modified Bessel function I0, getting each term from the one before.
// The terms are never negative, so nothing cancels, and the loop stops once a term no longer
// changes the sum.
double bessel_i0(double x)
{
    double sum = 1.0, term = 1.0;
    const double q = x * x / 4.0;
    for (int k = 1; k < 50; ++k) {
        term *= q / (static_cast<double>(k) * k);
        sum += term;
        if (term < sum * 1e-17)
            break;
    }
    return sum;
}

// Row p is the filter for an output that lies p / phases of the way from one input sample to the
// next.
struct Filter {
    std::int64_t half_width = 0;
    std::uint64_t phases = 0;
    std::vector<double> taps;  // `phases` rows of 2 × half_width, each adding up to 1
};

Filter make_filter(std::uint32_t from, std::uint32_t to, std::uint64_t steps)
{
    const double rate = from;
    // Both edges follow the lower of the two rates, so upsampling is filtered at the input's own
    // limit. For 48000 to 16000 Hz they are 6800 and 8000 Hz.
    const double pass_hz = std::min(0.425 * to, 0.425 * rate);
    const double stop_hz = std::min(0.5 * to, 0.5 * rate);
    const double cutoff = (pass_hz + stop_hz) / 2.0 / rate;
    const double transition = (stop_hz - pass_hz) / rate;
    Filter f;
    // Kaiser's estimate of the length needed for this attenuation, halved for one side. From 48000
    // to 16000 Hz the transition is 1200 / 48000 = 0.025, which gives 58.5, rounded up to 59, so
    // each row has 118 taps.
    f.half_width = static_cast<std::int64_t>(std::ceil((k_stop_db - 8.0) / (2.285 * 2.0 * M_PI * transition) / 2.0));
    f.phases = std::min<std::uint64_t>(steps, k_max_phases);
    const double beta = 0.1102 * (k_stop_db - 8.7);
    const double i0_beta = bessel_i0(beta);
    const auto width = static_cast<std::size_t>(2 * f.half_width);
    f.taps.resize(f.phases * width);
    for (std::uint64_t p = 0; p < f.phases; ++p) {
        double* row = f.taps.data() + p * width;
        double sum = 0.0;
        for (std::size_t j = 0; j < width; ++j) {
            // Tap j weighs the input half_width - 1 - j samples before the one at or left of the position.
            const double t = static_cast<double>(p) / static_cast<double>(f.phases)
                + static_cast<double>(f.half_width - 1) - static_cast<double>(j);
            const double x = t / static_cast<double>(f.half_width);
            const double window = std::abs(x) >= 1.0 ? 0.0 : bessel_i0(beta * std::sqrt(1.0 - x * x)) / i0_beta;
            const double arg = 2.0 * cutoff * t;
            // The sinc is 1 at its centre, where the formula would divide zero by zero.
            row[j] = (arg == 0.0 ? 1.0 : std::sin(M_PI * arg) / (M_PI * arg)) * window;
            sum += row[j];
        }
        // Makes a constant input keep its level in every phase; without it the gain would vary
        // slightly from row to row and modulate the sound.
        for (std::size_t j = 0; j < width; ++j)
            row[j] /= sum;
    }
    return f;
}

}  // namespace

std::vector<std::int16_t> resample(const std::vector<std::int16_t>& in, std::uint32_t from, std::uint32_t to)
{
    // Also keeps zero rates away from the divisions below.
    if (from == to || in.empty() || from == 0 || to == 0)
        return in;
    // Reducing the ratio keeps the table small: 44100 to 16000 Hz shares 100, so step is 441,
    // steps is 160 and 160 rows give exact positions.
    const std::uint64_t common = std::gcd(from, to);
    const std::uint64_t step = from / common;  // output i lies at input i × step / steps
    const std::uint64_t steps = to / common;
    const Filter f = make_filter(from, to, steps);
    const auto width = static_cast<std::size_t>(2 * f.half_width);
    const auto count = static_cast<std::size_t>(in.size() * steps / step);
    const auto size = static_cast<std::int64_t>(in.size());
    std::vector<std::int16_t> out(count);
    for (std::size_t i = 0; i < count; ++i) {
        // The whole part of the position picks the input sample, the remainder picks the row. With
        // 441 / 160, output 1 lies at input 2 with remainder 121.
        auto left = static_cast<std::int64_t>(i * step / steps);
        const std::uint64_t remainder = i * step % steps;
        auto phase = f.phases == steps ? remainder
                                       : static_cast<std::uint64_t>(std::llround(
                                           static_cast<double>(remainder * f.phases) / static_cast<double>(steps)));
        // Only rounding to a capped number of phases gets here. With 16000 steps, remainder 15999
        // rounds to phase 1024 of 1024, which is the next input sample at phase 0.
        if (phase == f.phases) {
            phase = 0;
            ++left;
        }
        const double* row = f.taps.data() + phase * width;
        // The input index under tap 0, negative near the start. It puts tap half_width - 1 on
        // `left`, as make_filter lays out its rows.
        const std::int64_t first = left - f.half_width + 1;
        double sum = 0.0;
        // Past either end of the recording the input counts as silence.
        const std::int64_t from_j = std::max<std::int64_t>(0, -first);
        const std::int64_t to_j = std::min<std::int64_t>(static_cast<std::int64_t>(width), size - first);
        for (std::int64_t j = from_j; j < to_j; ++j)
            sum += in[static_cast<std::size_t>(first + j)] * row[j];
        // The filter can overshoot near full scale; clamping keeps such a peak from wrapping to
        // the opposite sign.
        out[i] = static_cast<std::int16_t>(std::clamp<long>(std::lround(sum), -32768, 32767));
    }
    return out;
}

}  // namespace voxlet::service
