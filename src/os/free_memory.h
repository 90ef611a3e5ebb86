#pragma once
/// Memory the allocator keeps after large frees.

namespace os {

/// Makes the allocator hand large blocks back to the system when they are freed: blocks of 128 KiB and more
/// get mappings of their own, unmapped on free, and the free top of each arena beyond 8 MiB is given back
/// at the next free, down to 8 MiB; an arena grows in steps of 8 MiB. By default glibc raises both limits
/// after the first large block is freed (up to 32 and 64 MiB), so every thread arena that built a large
/// listing keeps tens of megabytes resident after the listing went. Call once at start, before other
/// threads run.
void return_large_blocks_at_once() noexcept;

/// Gives the free memory the allocator keeps inside its arenas back to the system (glibc's `malloc_trim`),
/// so that a large structure that went (a folder listing of a million entries) no longer counts as
/// resident. It walks every arena, which takes milliseconds per hundred megabytes: call it off the main
/// thread, after a large release, not after every free.
void release_free_memory() noexcept;

}  // namespace os
