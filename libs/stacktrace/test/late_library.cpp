// A library that the trace test loads after its first trace.
extern "C" [[gnu::visibility("default")]] int late_library_function(int x) { return 5 * x + 2; }
