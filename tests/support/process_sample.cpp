/*
 * Turns the status text of one process into a memory and thread sample, and fits a line through
 * number series such as those samples make over time.
 */
#include "tests/support/process_sample.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace ttmx::test {

std::optional<ProcessSample> SampleProcess(pid_t pid) {
    const std::string path = pid == 0 ? "/proc/self/status" : "/proc/" + std::to_string(pid) + "/status";
    std::FILE* status = std::fopen(path.c_str(), "r");
    if (!status) {
        return std::nullopt;
    }
    ProcessSample sample;
    bool resident = false;
    bool threads = false;
    char line[256];
    while (std::fgets(line, sizeof line, status)) {
        if (!std::strncmp(line, "VmRSS:", 6)) {
            resident = std::sscanf(line + 6, "%ld", &sample.residentKb) == 1;
        } else if (!std::strncmp(line, "Threads:", 8)) {
            threads = std::sscanf(line + 8, "%ld", &sample.threads) == 1;
        }
    }
    std::fclose(status);
    // Both values must have been parsed, so a caller does not get a sample with one number left at
    // its default of 0.
    if (!resident || !threads) {
        return std::nullopt;  // a zombie has no memory to report
    }
    return sample;
}

double Slope(const std::vector<double>& x, const std::vector<double>& y) {
    // Unpaired values at the end of the longer vector are ignored.
    const size_t n = std::min(x.size(), y.size());
    if (n < 2) {
        return 0;
    }
    double meanX = 0;
    double meanY = 0;
    for (size_t i = 0; i < n; ++i) {
        meanX += x[i];
        meanY += y[i];
    }
    meanX /= static_cast<double>(n);
    meanY /= static_cast<double>(n);
    double covariance = 0;
    double variance = 0;
    for (size_t i = 0; i < n; ++i) {
        covariance += (x[i] - meanX) * (y[i] - meanY);
        variance += (x[i] - meanX) * (x[i] - meanX);
    }
    // For x = 0, 1, 2 and y = 10, 12, 14, covariance is 4 and variance 2, so the slope is 2.
    return variance > 0 ? covariance / variance : 0;
}

}  // namespace ttmx::test
