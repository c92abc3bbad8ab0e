#pragma once

namespace framework {

// How the program's heap keeps and gives back memory, the same for the window program and the headless
// host, so what the host measures is what ships. With the runtime's idle work (once idle, the threads a
// burst started end and what the tasks freed goes back to the system), it keeps a terminal's memory flat
// over months of short commands:
// - glibc's own mmap threshold moves up to the largest block freed, after which a page of rows or a large
//   document stays in the heap once freed; a fixed one returns every such block as it is freed;
// - the heap keeps no extra room at its top, so the idle trim leaves only what is in use;
// - the program's few threads share one heap rather than each keeping one of its own.
inline constexpr int kMmapThresholdBytes = 128 * 1024;
inline constexpr int kHeaps = 1;

// Call first in main, before any thread starts: a thread that allocates before it may get a heap of its own.
void set_memory_policy();

}  // namespace framework
