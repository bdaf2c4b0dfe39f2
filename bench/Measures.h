#pragma once

#include <benchmark/benchmark.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <malloc.h>
#include <unistd.h>

// What the benchmarks measure beside time.
namespace prane::Measures {

// The resident memory of a process (this one by default) in megabytes, after this process gives
// back what its allocator keeps free.
inline double residentMegabytes(const std::string& process = "self")
{
    if (process == "self")
        malloc_trim(0);
    std::ifstream statm("/proc/" + process + "/statm");
    long size = 0;
    long resident = 0;
    statm >> size >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Prints the usual table and keeps each run's time per iteration, so that ratios can be printed
// at the end.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> times;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            times[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

}
