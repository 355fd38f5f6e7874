// How the program's heap gives memory back to the system. Every task runs on
// a thread of its own, and glibc gives a new thread a malloc arena that no
// live thread uses, making another one (up to eight per core) when none is
// free; an arena keeps what its jobs freed for its next job rather than
// returning it, unless it lies at the arena's very top. A save of a large
// workspace or an export frees tens of megabytes at a time, most of it below
// blocks that stay (the parts of the document the writer keeps), so each arena
// that served such a job kept its high-water mark: the program grew as jobs
// met arenas they had not used before, although what it held stayed the same
// (bench/soak.mjs).
#pragma once

#include <cstddef>

namespace pellum {

// Blocks of at least this size are mapped on their own and unmapped when
// freed. glibc otherwise raises its threshold to the largest block freed so
// far (up to 32 MiB), after which the multi-megabyte texts of saves and
// exports are carved from the arenas and stay there.
inline constexpr std::size_t kOwnMappingBytes = std::size_t{1} << 20;

// Fixes the threshold above and, with it, trimming of an arena's unused top
// beyond glibc's default 128 KiB. Called once at the start, before any thread.
void set_heap_policy();

// Returns the free pages of every arena to the system, also those between
// blocks still in use. Called when a task ends: its job's memory is free then.
void release_free_heap();

}  // namespace pellum
