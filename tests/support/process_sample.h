// For tests and soak runs only: what a process holds now, read from /proc (Linux): its resident
// memory and its threads. Any process of this user may be sampled, this one too (pid 0).
#pragma once

#include <sys/types.h>

#include <optional>
#include <vector>

namespace ttmx::test {

struct ProcessSample {
    long residentKb = 0;  // VmRSS
    long threads = 0;
};

// Empty when the process is gone (or /proc is not there).
std::optional<ProcessSample> SampleProcess(pid_t pid);

// The least-squares slope of y over x (0 for fewer than two points or no spread in x).
double Slope(const std::vector<double>& x, const std::vector<double>& y);

}  // namespace ttmx::test
