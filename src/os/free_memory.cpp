#include "os/free_memory.h"

#include <malloc.h>

namespace os {

void release_free_memory() noexcept { (void)malloc_trim(0); }

}  // namespace os
