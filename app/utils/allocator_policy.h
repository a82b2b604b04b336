#pragma once

namespace quillane {

// The C library allocator's policy for this program, which builds its largest
// collections again and again (every full load of a home's states replaces
// thousands of entities, every 30 s): memory freed at the top of a heap is kept
// for the next load up to `keptFreeBytes` instead of being handed back to the
// system at once, and blocks up to `heapBlockBytes` (a states body, a picture's
// file) come from the heap rather than from a mapping of their own, so the next
// load reuses pages already there instead of faulting in new ones. More than
// `keptFreeBytes` freed at once goes back: the socket's buffer of a big
// WebSocket message, freed as the message is read, would otherwise stay on top
// of what reading the message itself needs.
//
// Called once at start, first thing, by the program's entry point and by every
// benchmark, so the benchmarks measure what the program does. Does nothing
// where the C library has no such settings (only glibc's are set).
void applyAllocatorPolicy();

namespace allocator_policy {
constexpr int keptFreeBytes = 8 * 1024 * 1024; // M_TRIM_THRESHOLD
constexpr int heapBlockBytes = 8 * 1024 * 1024; // M_MMAP_THRESHOLD
} // namespace allocator_policy

} // namespace quillane
