// A single program's link without gcc's driver: its assembly through `as` and the link
// through the linker that collect2 would start, from the lines gcc reports (kept on
// disk per gcc). Each gcc run saves the driver's and collect2's starts, which are most
// of a small program's build on a machine where starting a process is slow.
#pragma once

#include "driver/toolchain.h"

namespace kvor {

// Runs the link of `link` (one assembly ".s" or object file among its inputs) with the
// tools themselves. True with `status` set to the tools' status when it did; false
// when the link must go through gcc instead: no line known for this gcc, a runtime
// that gcc must compile, library directories of the caller, a tool that could not be
// started. A failing `as` or linker is reported by its own status, as gcc would.
bool linkWithoutDriver(const GccLink& link, int& status);

}  // namespace kvor
