// The whole platform layer: what the halyx libraries take from the operating system and its C
// run-time library, under the platform's names. Each area is a header with its types and
// constants and a table of its functions (<area>_functions.def; see function_tables.hpp). Include
// the area headers directly where only one area is needed.
#ifndef HALYX_PLATFORM_PLATFORM_HPP
#define HALYX_PLATFORM_PLATFORM_HPP

#include <halyx/platform/codepages.hpp>
#include <halyx/platform/crypto.hpp>
#include <halyx/platform/debug_engine.hpp>
#include <halyx/platform/errors.hpp>
#include <halyx/platform/exceptions.hpp>
#include <halyx/platform/fault.hpp>
#include <halyx/platform/fpcontrol.hpp>
#include <halyx/platform/handles.hpp>
#include <halyx/platform/heap.hpp>
#include <halyx/platform/interlocked.hpp>
#include <halyx/platform/memory.hpp>
#include <halyx/platform/messages.hpp>
#include <halyx/platform/modules.hpp>
#include <halyx/platform/processes.hpp>
#include <halyx/platform/registry.hpp>
#include <halyx/platform/runtime.hpp>
#include <halyx/platform/stack_capture.hpp>
#include <halyx/platform/sync.hpp>
#include <halyx/platform/threads.hpp>
#include <halyx/platform/time.hpp>
#include <halyx/platform/timers.hpp>
#include <halyx/platform/types.hpp>

#endif
