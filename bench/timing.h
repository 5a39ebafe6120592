// Timing helpers for the benchmark programs.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <type_traits>
#include <vector>

namespace hm::bench {

// Seconds taken by fn.
template <class F>
double Seconds(F&& fn) {
  auto start = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The seconds of one run of fn: what it returns when it measures itself
// (a double), else its whole time.
template <class F>
double TimeOf(F&& fn) {
  if constexpr (std::is_same_v<std::invoke_result_t<F&>, double>)
    return fn();
  else
    return Seconds(fn);
}

// Runs ours and the reference alternately `rounds` times and returns the
// medians {ours, reference} in seconds.
template <class A, class B>
std::pair<double, double> Compare(int rounds, A&& ours, B&& reference) {
  std::vector<double> a, b;
  for (int i = 0; i < rounds; ++i) {
    a.push_back(TimeOf(ours));
    b.push_back(TimeOf(reference));
  }
  return {Median(a), Median(b)};
}

// Runs a shell command, quietly; exits the benchmark when it fails.
inline void Shell(const std::string& cmd) {
  if (std::system(cmd.c_str()) != 0) {
    std::fprintf(stderr, "command failed: %s\n", cmd.c_str());
    std::exit(1);
  }
}

inline std::string TempDir() {
  const char* t = std::getenv("TMPDIR");
  return t && *t ? t : "/tmp";
}

// One result line: what, both times, the ratio and the goal.
inline void Report(const char* what, double ours, double reference, const char* goal) {
  std::printf("%s: ours %.3f ms, reference %.3f ms, ratio %.2fx (goal %s)\n", what, ours * 1e3,
              reference * 1e3, ours / reference, goal);
}

}  // namespace hm::bench
