// The environment in which a build runs the assembler and the linker.
#pragma once

#include <string>
#include <vector>

namespace kvor {

// The malloc settings a build gives the assembler and the linker when the user has set none: a heap that grows 16 MiB at a time, over transparent huge pages where the
// system offers them. The linker builds its tables in many small allocations; growing its
// heap a page at a time costs it about 2,000 page faults on a small program, which is
// most of its time on a machine where a fault is slow. The program produced is the same.
inline constexpr const char* kToolMallocTunables = "glibc.malloc.top_pad=16777216:glibc.malloc.hugetlb=1";

// This process's environment, with GLIBC_TUNABLES set to kToolMallocTunables unless the
// environment sets GLIBC_TUNABLES already (then it is kept as it is).
std::vector<std::string> toolEnvironment();

}  // namespace kvor
