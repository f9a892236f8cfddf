// Splitting one batch over N processes: each queues only the entries of its
// shard.
#pragma once

#include <cstdint>
#include <string>

#include "app/ConversionSettings.h"

namespace corvale {

class TForm1;

// What decides the shard of a pending path (a plain file, an archive or an
// archive member) under settings: its work group (WorkGroupOf in
// app/Names.h), so one process does all of an archive's work, and an
// archive not yet expanded goes where its members go.
std::string ShardKey(const TConversionSettings& settings, const std::string& path);

// The shard (0 .. count-1) of a pending path: a fixed hash of its key, the
// same on every machine, whatever the order of the queue.
int ShardOf(const TConversionSettings& settings, const std::string& path, int count);

// From now on the form's queue loading keeps only the entries of shard index
// of count, under the settings at the time of each path; the others are
// dropped before they are examined.
void KeepShard(TForm1& form, int index, int count);

// 64-bit FNV-1a: a fixed, portable hash of a text.
uint64_t StableHash(const std::string& text);

}  // namespace corvale
