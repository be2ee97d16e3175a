// Functions compiled apart from the trace test, for what the test's own source cannot show.
#ifndef HALYX_STACKTRACE_TEST_PROBES_HPP
#define HALYX_STACKTRACE_TEST_PROBES_HPP

namespace without_line_information {
int probe(int x);
}

namespace long_path {
int probe(int x);
extern const unsigned probe_line;
}

#endif
