// Every clock of halyx::chrono: the wall and steady clocks, the process CPU clocks and the thread
// clock. Include one of the headers below where only one is needed.
#ifndef HALYX_CHRONO_CHRONO_HPP
#define HALYX_CHRONO_CHRONO_HPP

#include <halyx/chrono/duration.hpp>
#include <halyx/chrono/process_cpu_clocks.hpp>
#include <halyx/chrono/system_clocks.hpp>
#include <halyx/chrono/thread_clock.hpp>

#endif
