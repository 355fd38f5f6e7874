// Test seam of automation builds: PELLUM_COPY_BUDGET names a file that holds
// how many bytes a batch may have copied so far. The copy waits at that point
// until the file allows more or is removed, or the batch is cancelled, so that
// end-to-end tests act while a copy is known to be running (a batch of its
// own, or the archiving step of an .eln import). A file being rewritten reads
// as 0. Without the variable, or in other builds, there is no hook.
#pragma once

#include <functional>
#include <stop_token>

#include "core/archive/archive_copy.h"

namespace pellum {

// `report` is called while the copy waits, so the page sees where it stands.
[[nodiscard]] std::function<void(const ArchiveProgress&)> copy_budget(
    std::stop_token stop, std::function<void(const ArchiveProgress&)> report = {});

}  // namespace pellum
