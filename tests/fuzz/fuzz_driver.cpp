// For tests: runs a fuzz target without libFuzzer, where clang is not the compiler (gcc, mingw):
// every file of the corpus folders, then a fixed number of inputs mutated from them by a seeded
// generator, so a run is the same every time. A crash, a sanitizer report or a failed check of the
// target ends the run as it would under libFuzzer.
//   fuzz_target [--runs N] [--seed S] CORPUS_DIR...
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_target.h"

namespace {

using Input = std::vector<uint8_t>;

std::vector<Input> ReadCorpus(const std::vector<std::string>& folders) {
    std::vector<Input> corpus;
    for (const std::string& folder : folders) {
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            if (entry.is_regular_file()) {
                files.push_back(entry.path());
            }
        }
        std::sort(files.begin(), files.end());  // the same order on every file system
        for (const auto& file : files) {
            std::ifstream in(file, std::ios::binary);
            corpus.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    }
    if (corpus.empty()) {
        corpus.emplace_back();
    }
    return corpus;
}

// One to four of libFuzzer's simpler mutations: change, insert, erase or repeat bytes, or put in
// a value at the edge of a field (0, 0x7F, 0x80, 0xFF).
Input Mutate(Input input, std::mt19937& random) {
    const int steps = 1 + static_cast<int>(random() % 4);
    for (int step = 0; step < steps; ++step) {
        const size_t at = input.empty() ? 0 : random() % input.size();
        switch (random() % 5) {
            case 0:
                if (!input.empty()) {
                    input[at] = static_cast<uint8_t>(random());
                }
                break;
            case 1:
                input.insert(input.begin() + static_cast<std::ptrdiff_t>(at), static_cast<uint8_t>(random()));
                break;
            case 2:
                if (!input.empty()) {
                    input.erase(input.begin() + static_cast<std::ptrdiff_t>(at));
                }
                break;
            case 3: {
                const size_t length = std::min<size_t>(input.size() - at, 1 + random() % 8);
                Input chunk(input.begin() + static_cast<std::ptrdiff_t>(at),
                            input.begin() + static_cast<std::ptrdiff_t>(at + length));
                input.insert(input.begin() + static_cast<std::ptrdiff_t>(at), chunk.begin(), chunk.end());
                break;
            }
            default: {
                static constexpr uint8_t kEdges[] = {0x00, 0x7F, 0x80, 0xFF};
                if (!input.empty()) {
                    input[at] = kEdges[random() % 4];
                }
                break;
            }
        }
    }
    return input;
}

void Run(const Input& input) {
    LLVMFuzzerTestOneInput(input.empty() ? nullptr : input.data(), input.size());
}

}  // namespace

int main(int argc, char** argv) {
    unsigned long runs = 2000;
    unsigned long seed = 1;
    std::vector<std::string> folders;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            runs = std::strtoul(argv[++i], nullptr, 10);
        } else if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc) {
            seed = std::strtoul(argv[++i], nullptr, 10);
        } else {
            folders.emplace_back(argv[i]);
        }
    }
    const std::vector<Input> corpus = ReadCorpus(folders);
    for (const Input& input : corpus) {
        Run(input);
    }
    std::mt19937 random(static_cast<std::mt19937::result_type>(seed));
    for (unsigned long i = 0; i < runs; ++i) {
        Run(Mutate(corpus[random() % corpus.size()], random));
    }
    std::printf("fuzz driver: %zu corpus inputs and %lu mutated inputs ran\n", corpus.size(), runs);
    return 0;
}
