// What every benchmark program shares: a console reporter that keeps each run's
// figures for the comparison printed after the runs, the "against a reference measured
// in the same run" printing, and the main's steps.
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace bench {

// The console output as usual; every run without an error kept. A benchmark is named
// by its full run name ("Memcpy/352/288") or by its function name alone ("OurDecode").
// A figure is "time" (the adjusted real time, in the benchmark's unit) or a counter.
class KeptRunsReporter : public benchmark::ConsoleReporter {
public:
    using ConsoleReporter::ConsoleReporter;
    void ReportRuns(const std::vector<Run>& runs) override;

    // The figure of each iteration run of `name`, in their order.
    std::vector<double> Runs(const std::string& name, const std::string& figure) const;
    // The figure of the median aggregate of `name`'s repetitions.
    std::optional<double> Median(const std::string& name, const std::string& figure) const;
    std::optional<double> Lowest(const std::string& name, const std::string& figure) const;
    std::optional<double> Last(const std::string& name, const std::string& figure) const;
    // Whether any benchmark ran with repetitions (and so has a median).
    bool HasMedians() const;
    // Full run name to the figure of its last iteration run, for every benchmark that has it.
    std::map<std::string, double> LastOfEach(const std::string& figure) const;

private:
    struct Kept {
        std::string name;     // full run name
        std::string function; // function name
        bool median = false;  // the median aggregate, else an iteration run
        std::map<std::string, double> figures;
    };
    std::vector<Kept> m_kept;
};

// With the reference's figure known and above 0, `head(reference)` and then
// `line(name, figure, reference)` for every other benchmark in `figures`; nothing else.
void PrintAgainstReference(const std::map<std::string, double>& figures, const std::string& reference,
                           const std::function<void(double)>& head,
                           const std::function<void(const std::string&, double, double)>& line);

// Takes `flag` (an option of the program's own, which Google Benchmark would refuse)
// out of the command line; whether it was there.
bool TakeFlag(int& argc, char** argv, const char* flag);

// Google Benchmark's steps with `reporter`: its flags read, the benchmarks run, shut
// down. 1 when an argument is not recognised, else 0.
int RunBenchmarks(int argc, char** argv, benchmark::BenchmarkReporter& reporter);
// The main of a benchmark program: the benchmarks run with a kept-runs reporter, then
// `compare` prints what it makes of the runs (not after a bad command line).
int RunThenCompare(int argc, char** argv, const std::function<void(const KeptRunsReporter&)>& compare);

} // namespace bench
