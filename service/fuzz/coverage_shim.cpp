// GCC's -fsanitize-coverage=trace-pc calls __sanitizer_cov_trace_pc at every
// basic block, which clang's libFuzzer no longer reads. The link redirects those
// calls here (-Wl,--wrap) and this turns them into libFuzzer's inline 8-bit
// counters, hashing the caller's address into a counter. This file itself is
// built without coverage instrumentation.
#include <cstddef>
#include <cstdint>

extern "C" void __sanitizer_cov_8bit_counters_init(std::uint8_t* start, std::uint8_t* stop);
extern "C" void __sanitizer_cov_pcs_init(const std::uintptr_t* start, const std::uintptr_t* stop);

namespace {

constexpr std::size_t k_counters = 1 << 16;
std::uint8_t g_counters[k_counters];
std::uintptr_t g_pcs[k_counters * 2];

struct Register {
    Register()
    {
        for (std::size_t i = 0; i < k_counters; ++i)
            g_pcs[2 * i] = i + 1;  // stand-in addresses, one per counter
        __sanitizer_cov_8bit_counters_init(g_counters, g_counters + k_counters);
        __sanitizer_cov_pcs_init(g_pcs, g_pcs + k_counters * 2);
    }
} g_register;

}  // namespace

extern "C" void __wrap___sanitizer_cov_trace_pc()
{
    auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
    ++g_counters[(pc ^ (pc >> 15)) & (k_counters - 1)];
}
