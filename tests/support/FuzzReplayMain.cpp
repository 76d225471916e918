// Replays every file of the given folders (or single files) through a fuzz
// entry point, so a fuzz target's committed corpus runs in ordinary builds.
//
// With "--mutate-seconds=N" it then runs, for N seconds, inputs changed from
// the corpus's own (bytes changed, inserted, removed or repeated, pieces of
// two inputs joined), drawn from a fixed seed: every build takes a bounded
// look around the corpus, under the build's sanitizers, beyond what a
// campaign committed. An input that fails stops the run as any fault does;
// the last one tried is written to "<program>-last-input" in the working
// folder first, so it can be replayed and added to the corpus.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::vector<uint8_t> readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A small generator of our own: the same inputs on every machine.
struct Random {
  uint64_t state = 0x9E3779B97F4A7C15ull;
  uint64_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
  size_t below(size_t n) { return n ? static_cast<size_t>(next() % n) : 0; }
};

// Bytes the text formats hold dear: field and frame separators, quotes and
// braces, digits and signs of counts.
constexpr char kInteresting[] = ">:,{}\"\\\x03\x04\n\0-+.0123456789e";

std::vector<uint8_t> mutate(const std::vector<std::vector<uint8_t>>& corpus, Random& r, size_t maxSize) {
  std::vector<uint8_t> input = corpus.empty() ? std::vector<uint8_t>() : corpus[r.below(corpus.size())];
  const size_t steps = 1 + r.below(4);
  for (size_t s = 0; s < steps; ++s) {
    size_t at = r.below(input.size() + 1);
    switch (r.below(6)) {
      case 0:  // change a byte
        if (!input.empty()) input[r.below(input.size())] = static_cast<uint8_t>(r.next());
        break;
      case 1:  // put in a byte the formats care about
        input.insert(input.begin() + static_cast<long>(at),
                     static_cast<uint8_t>(kInteresting[r.below(sizeof kInteresting - 1)]));
        break;
      case 2: {  // take out a run
        size_t n = std::min(input.size() - std::min(at, input.size()), 1 + r.below(16));
        input.erase(input.begin() + static_cast<long>(at), input.begin() + static_cast<long>(at + n));
        break;
      }
      case 3: {  // repeat a run
        if (input.empty()) break;
        size_t from = r.below(input.size());
        size_t n = std::min(input.size() - from, 1 + r.below(64));
        std::vector<uint8_t> run(input.begin() + static_cast<long>(from), input.begin() + static_cast<long>(from + n));
        size_t times = 1 + r.below(8);
        for (size_t t = 0; t < times; ++t) input.insert(input.begin() + static_cast<long>(at), run.begin(), run.end());
        break;
      }
      case 4: {  // a piece of another input
        if (corpus.empty()) break;
        const auto& other = corpus[r.below(corpus.size())];
        size_t from = r.below(other.size() + 1);
        size_t n = std::min(other.size() - from, r.below(256));
        input.insert(input.begin() + static_cast<long>(at), other.begin() + static_cast<long>(from),
                     other.begin() + static_cast<long>(from + n));
        break;
      }
      default: {  // a number somewhere: small, huge, negative or not one
        static const char* numbers[] = {"0", "-1", "2147483647", "4294967296", "99999999999999999999", "1e10", "nan"};
        const char* n = numbers[r.below(std::size(numbers))];
        input.insert(input.begin() + static_cast<long>(at), n, n + std::strlen(n));
        break;
      }
    }
  }
  if (input.size() > maxSize) input.resize(maxSize);
  return input;
}

}  // namespace

int main(int argc, char** argv) {
  size_t count = 0;
  int mutateSeconds = 0;
  std::vector<std::vector<uint8_t>> corpus;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--mutate-seconds=", 17) == 0) {
      mutateSeconds = std::atoi(argv[i] + 17);
      continue;
    }
    std::filesystem::path root(argv[i]);
    std::vector<std::filesystem::path> files;
    if (std::filesystem::is_directory(root)) {
      for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        if (entry.is_regular_file()) files.push_back(entry.path());
    } else if (std::filesystem::is_regular_file(root)) {
      files.push_back(root);
    }
    for (const auto& file : files) {
      auto bytes = readFile(file);
      LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
      if (mutateSeconds > 0) corpus.push_back(std::move(bytes));
      ++count;
    }
  }
  // An empty input is always worth one run: it catches size-zero faults.
  LLVMFuzzerTestOneInput(nullptr, 0);
  std::printf("replayed %zu inputs\n", count);
  if (mutateSeconds <= 0) return 0;

  size_t largest = 64;
  for (const auto& c : corpus) largest = std::max(largest, c.size());
  Random random;
  size_t tried = 0;
  const std::string lastInput = std::filesystem::path(argv[0]).filename().string() + "-last-input";
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(mutateSeconds);
  while (std::chrono::steady_clock::now() < end) {
    auto input = mutate(corpus, random, 2 * largest);
    {
      std::ofstream last(lastInput, std::ios::binary | std::ios::trunc);
      last.write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size()));
    }
    LLVMFuzzerTestOneInput(input.data(), input.size());
    ++tried;
  }
  std::error_code ignored;
  std::filesystem::remove(lastInput, ignored);
  std::printf("tried %zu changed inputs in %d s\n", tried, mutateSeconds);
  return 0;
}
