// Bytes per second of the pixel reorder alone, on a block of the size the
// writer uses, to see whether the compiler vectorised it.
#include "rgba_pixels.h"

#include <benchmark/benchmark.h>

#include <vector>

static void swap_red_blue_block(benchmark::State& state)
{
    const auto pixels = static_cast<std::size_t>(state.range(0));
    std::vector<unsigned char> block(pixels * 4, 0x5A);
    for (auto _ : state) {
        swap_red_blue(block.data(), pixels);
        benchmark::DoNotOptimize(block.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * block.size()));
}
BENCHMARK(swap_red_blue_block)->Arg(64 * 1024)->Arg(256 * 1024);

BENCHMARK_MAIN();
