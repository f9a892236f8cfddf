// Splitting one batch over N processes: each queues only the entries of its
// shard.
#pragma once

#include <cstdint>
#include <string>

#include "app/ConversionSettings.h"

namespace corvale {

class TForm1;

// What decides the shard of a pending path (a plain file, an archive or an
// archive member) under settings. Entries that write the
// same output archive, or read and trim the same source archive, share it, so
// one process does all of that archive's work; plain files in directory
// output share it with the files their outputs would be named like
// (p.tif, p.tif.jpg), so a file is never read by one process while another
// writes it. It depends on nothing but the path's text and the settings.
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
