// A library that the debug engine's test loads and unloads while it runs.
extern "C" [[gnu::visibility("default")]] int engine_probe_module_function(int x) { return 3 * x + 1; }
