// The main() of benchmarks that measure locks: glibc's mutexes skip their atomic instructions while
// a process has only ever had one thread, and a program that needs locks has threads, so one is
// started before measuring.
#include <benchmark/benchmark.h>

#include <thread>

int main(int argc, char** argv) {
  std::thread([] {}).join();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
