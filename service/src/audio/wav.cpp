/*
 * Reads and writes 16-bit mono PCM WAV bytes and changes the sample rate of decoded audio. The
 * parser walks the chunks by offset, takes the rate from the format chunk and returns as soon as
 * it has copied a data chunk, so the format must come first. The writer builds the same layout
 * with matching byte helpers. Nothing is shared between calls; bad input to the parser comes back
 * as an error text.
 */
#include "audio/wav.h"

#include <cmath>
#include <cstring>

namespace voxlet::service {
namespace {

// Little-endian read. It has no bounds check, so the caller must already know that at + 3 is
// inside b. The casts through unsigned char stop a byte such as 0xFF from sign-extending over the
// higher bytes.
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
    if (b.size() < 12 || b.substr(0, 4) != "RIFF" || b.substr(8, 4) != "WAVE")
        return std::unexpected("The audio is not a WAV file.");

    bool have_format = false;
    Wav wav;
    std::size_t at = 12;
    // A chunk header is 8 bytes, so fewer bytes than that at the end are ignored and the loop
    // ends.
    while (at + 8 <= b.size()) {
        auto id = b.substr(at, 4);
        // Kept in 64 bits so that adding the offset to a declared size near 4 GB cannot wrap
        // around and pass the bounds checks below.
        std::uint64_t size = u32(b, at + 4);
        std::size_t body = at + 8;
        if (id == "fmt ") {
            if (size < 16 || body + 16 > b.size())
                return std::unexpected("The WAV file's format chunk is truncated.");
            auto format = u16(b, body);
            auto channels = u16(b, body + 2);
            wav.sample_rate = u32(b, body + 4);
            auto bits = u16(b, body + 14);
            // An extensible header puts the real encoding in its sub-format field, 24 bytes into
            // the chunk. Reading two bytes there needs body + 26 bytes of input.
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
            if (wav.sample_rate < 4000 || wav.sample_rate > 192000)
                return std::unexpected(
                    "The WAV file's sample rate " + std::to_string(wav.sample_rate) + " Hz is out of range.");
            have_format = true;
        } else if (id == "data") {
            if (!have_format)
                return std::unexpected("The WAV file has no format chunk before its data.");
            // The declared size must fit in the input before anything is allocated, so the sample
            // vector never grows beyond what was actually sent.
            if (body + size > b.size())
                return std::unexpected("The WAV file is truncated.");
            if (size % 2 != 0)
                return std::unexpected("The WAV file's data ends in half a sample.");
            wav.samples.resize(static_cast<std::size_t>(size / 2));
            for (std::size_t i = 0; i < wav.samples.size(); ++i)
                wav.samples[i] = static_cast<std::int16_t>(u16(b, body + 2 * i));
            return wav;
        }
        // Chunks are padded to an even size.
        std::uint64_t next = static_cast<std::uint64_t>(body) + size + (size & 1);
        // A 5-byte chunk whose body starts at 20 puts the next header at 26: 20 + 5 + 1 for
        // padding. A chunk that reaches past the input ends the walk, and the error below depends
        // on whether a format was seen.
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
    // The RIFF size leaves out its own 8-byte preamble: 100 samples are 200 data bytes, so 236 is
    // written here for a 244-byte file.
    put32(out, 36 + data_bytes);
    out += "WAVEfmt ";
    put32(out, 16);
    put16(out, k_format_pcm);
    put16(out, 1);
    put32(out, sample_rate);
    put32(out, sample_rate * 2);
    put16(out, 2);
    put16(out, 16);
    out += "data";
    put32(out, data_bytes);
    for (auto s : samples)
        put16(out, static_cast<std::uint16_t>(s));
    return out;
}

std::vector<std::int16_t> resample(const std::vector<std::int16_t>& in, std::uint32_t from, std::uint32_t to)
{
    if (from == to || in.empty() || from == 0 || to == 0)
        return in;
    const double ratio = static_cast<double>(from) / to;
    const auto n = static_cast<std::size_t>(std::floor(static_cast<double>(in.size()) / ratio));
    std::vector<std::int16_t> out(n);
    // Going from 8000 to 16000 Hz the ratio is 0.5, so {0, 100} becomes four samples at positions
    // 0, 0.5, 1 and 1.5: 0, 50, 100, 100. The last one has no right neighbour, so the clamped
    // index repeats the final input sample.
    for (std::size_t i = 0; i < n; ++i) {
        double pos = static_cast<double>(i) * ratio;
        auto j = static_cast<std::size_t>(pos);
        double frac = pos - static_cast<double>(j);
        double a = in[std::min(j, in.size() - 1)];
        double b = in[std::min(j + 1, in.size() - 1)];
        out[i] = static_cast<std::int16_t>(std::lround(a + (b - a) * frac));
    }
    return out;
}

}  // namespace voxlet::service
