// The shared reporter, reference printing and main steps of the benchmarks.
#include "bench/BenchSupport.h"

#include <algorithm>
#include <cstring>

namespace bench {

// Runs benchmarks and keeps their figures, so that a comparison can be printed from them
// afterwards. Each batch goes to the console first, then its error-free iteration runs and median
// aggregates are appended to m_kept in the order reported. The lookups scan that list from the
// front, so they find something only once the benchmarks have run, which is the order
// RunThenCompare sets up.
void KeptRunsReporter::ReportRuns(const std::vector<Run>& runs)
{
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
        if (run.error_occurred)
            continue;
        const bool median = run.run_type == Run::RT_Aggregate;
        // Means, deviations and other aggregates are dropped, so a kept entry is either a measured
        // run or a median.
        if (median && run.aggregate_name != "median")
            continue;
        Kept kept{run.run_name.str(), run.run_name.function_name, median, {}};
        kept.figures["time"] = run.GetAdjustedRealTime();
        for (const auto& [counter, value] : run.counters)
            kept.figures[counter] = value.value;
        m_kept.push_back(std::move(kept));
    }
}

std::vector<double> KeptRunsReporter::Runs(const std::string& name, const std::string& figure) const
{
    std::vector<double> values;
    // A function name alone matches every argument set: "Memcpy" gathers the values of both
    // Memcpy/352/288 and Memcpy/1920/1088.
    for (const Kept& k : m_kept)
        if (!k.median && (k.name == name || k.function == name))
            if (const auto f = k.figures.find(figure); f != k.figures.end())
                values.push_back(f->second);
    return values;
}

std::optional<double> KeptRunsReporter::Median(const std::string& name, const std::string& figure) const
{
    std::optional<double> value;
    // A later match replaces an earlier one; with no matching median the result stays empty.
    for (const Kept& k : m_kept)
        if (k.median && (k.name == name || k.function == name))
            if (const auto f = k.figures.find(figure); f != k.figures.end())
                value = f->second;
    return value;
}

std::optional<double> KeptRunsReporter::Lowest(const std::string& name, const std::string& figure) const
{
    const std::vector<double> values = Runs(name, figure);
    if (values.empty())
        return std::nullopt;
    return *std::min_element(values.begin(), values.end());
}

std::optional<double> KeptRunsReporter::Last(const std::string& name, const std::string& figure) const
{
    const std::vector<double> values = Runs(name, figure);
    if (values.empty())
        return std::nullopt;
    return values.back();
}

bool KeptRunsReporter::HasMedians() const
{
    return std::any_of(m_kept.begin(), m_kept.end(), [](const Kept& k) { return k.median; });
}

std::map<std::string, double> KeptRunsReporter::LastOfEach(const std::string& figure) const
{
    std::map<std::string, double> last;
    // Later runs overwrite earlier ones of the same full name, and a benchmark without this figure
    // gets no entry.
    for (const Kept& k : m_kept)
        if (!k.median)
            if (const auto f = k.figures.find(figure); f != k.figures.end())
                last[k.name] = f->second;
    return last;
}

void PrintAgainstReference(const std::map<std::string, double>& figures, const std::string& reference,
                           const std::function<void(double)>& head,
                           const std::function<void(const std::string&, double, double)>& line)
{
    const auto ref = figures.find(reference);
    // Ratios to a reference of 0 or less would mean nothing, so neither callback runs then.
    if (ref == figures.end() || ref->second <= 0)
        return;
    head(ref->second);
    for (const auto& [name, figure] : figures)
        if (name != reference)
            line(name, figure, ref->second);
}

bool TakeFlag(int& argc, char** argv, const char* flag)
{
    bool found = false;
    // Kept arguments slide down over removed ones, after the program name: {prog, --smoke, -x}
    // becomes {prog, -x} with argc 2.
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], flag) == 0)
            found = true;
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    argv[argc] = nullptr;
    return found;
}

int RunBenchmarks(int argc, char** argv, benchmark::BenchmarkReporter& reporter)
{
    // Initialize takes its own flags out of argv, so whatever is left after the program name
    // counts as unrecognised.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

int RunThenCompare(int argc, char** argv, const std::function<void(const KeptRunsReporter&)>& compare)
{
    KeptRunsReporter reporter;
    const int result = RunBenchmarks(argc, argv, reporter);
    if (result == 0)
        compare(reporter);
    return result;
}

} // namespace bench
