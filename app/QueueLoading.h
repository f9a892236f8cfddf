// Queue loading: the pending list (chosen, dropped or given paths) turned
// into queue entries, folders replaced by their contents and archives by
// their members as it goes.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/ConversionSettings.h"
#include "app/EntrySource.h"
#include "app/Names.h"
#include "app/Queue.h"

namespace corvale {

// Which pending paths may be examined at all: a file, archive or member
// path for which it returns false is dropped; folders still expand.
using TQueueFilter = std::function<bool(const std::string& path)>;
// Told about a path that cannot be queued (missing, a dangling link or a
// loop, a folder that cannot be read, a member its archive lacks, an archive
// that cannot be read) with the reason; loading then goes on. Without it the
// first such failure ends the loading, as the window's design has it.
using TQueueSkip = std::function<void(const std::string& path, const TFailure& failure)>;

// Examines the pending list from its first path and appends an entry for
// each file and member found. Every text of an entry is complete before it
// is queued, so an error that ends the loading leaves no half entry. However
// it ends, pending holds the examined paths in order, then those not
// examined yet. settings decide whether entries are measured when queued.
// A folder walk never queues an earlier run's outputs (see Names.h).
void QueuePaths(std::vector<std::string>& pending, TQueue& queue, TEntrySource& entries,
                const TConversionSettings& settings, const TQueueFilter& filter = nullptr,
                const TQueueSkip& skip = nullptr);

}  // namespace corvale
