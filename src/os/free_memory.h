#pragma once
/// Memory the allocator keeps after large frees.

namespace os {

/// Gives the free memory the allocator keeps in its arenas back to the system (glibc's `malloc_trim`), so
/// that a large structure that went (a folder listing of a million entries) no longer counts as resident.
/// It walks every arena, which takes milliseconds per hundred megabytes: call it off the main thread,
/// after a large release, not after every free.
void release_free_memory() noexcept;

}  // namespace os
