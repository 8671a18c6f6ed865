// Parser throughput: received lines per second for each form of line.
//
// Diagnostics go to a sink that drops them, so the figures measure parsing
// and message construction, not standard output.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

#include "base/diag.h"
#include "protocol/wren_parser.h"

namespace corvane {
namespace {

void parseLine(benchmark::State& state, const Bytes& line) {
    const WrenParser parser;
    for (auto _ : state) {
        MessagePtr m = parser.run(line);
        benchmark::DoNotOptimize(m);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (line.size() + 2)));
}

BENCHMARK_CAPTURE(parseLine, ac_short, Bytes("AC=06"));
BENCHMARK_CAPTURE(parseLine, ac_long, Bytes("AC=0A,C8,01F4"));
BENCHMARK_CAPTURE(parseLine, st, Bytes("ST=04"));
BENCHMARK_CAPTURE(parseLine, fn_entry, Bytes("FN=00,0123456789AB,Living Room Speaker"));
BENCHMARK_CAPTURE(parseLine, fn_entry_no_name, Bytes("FN=01,0123456789AB"));
BENCHMARK_CAPTURE(parseLine, fn_end_of_list, Bytes("FN=02"));
BENCHMARK_CAPTURE(parseLine, vr, Bytes("VR=AS2.1.7"));
BENCHMARK_CAPTURE(parseLine, bn, Bytes("BN=Caf\xc3\xa9 broadcast"));
BENCHMARK_CAPTURE(parseLine, ok, Bytes("OK"));
BENCHMARK_CAPTURE(parseLine, er, Bytes("ER=01"));
BENCHMARK_CAPTURE(parseLine, unknown_header, Bytes("ZZ=01"));
BENCHMARK_CAPTURE(parseLine, refused_length, Bytes("BM=05x"));

// A line that raises: the cost of the exception path.
void parseErrorLine(benchmark::State& state) {
    const WrenParser parser;
    const Bytes line = "ER=0A";
    for (auto _ : state) {
        try {
            benchmark::DoNotOptimize(parser.run(line));
        } catch (const ParseError& e) {
            benchmark::DoNotOptimize(e.what());
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(parseErrorLine);

}  // namespace
}  // namespace corvane

int main(int argc, char** argv) {
    corvane::diag::setSink([](std::string_view) {});
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
