#pragma once
// Why a file with a published chunk index is downloaded whole instead of being built from
// chunks the player already has. Every way a delta update gives up names one of these, and the
// run writes it to the diagnostics log ("why did it download the whole 2 GB file?").
#include <cstdint>
#include <optional>
#include <string_view>

namespace nk {

enum class WholeFileReason {
  NoIndex,              // the manifest names no chunk index for it
  SizeUnknown,          // the manifest states no size
  TooLarge,             // one version is above kLargestDeltaFile
  NothingLocal,         // no present copy and no other file whose chunks are known
  IndexUnusable,        // the index could not be fetched or is not of the manifest's content
  LocalChunksUnknown,   // the present copy could not be read into chunks
  NotWorthIt,           // it would save less than a fifth of the file
  LocalFileUnreadable,  // a source file or the temporary files could not be opened
  RangesFailed,         // the server did not serve the ranges, or the assembly failed
  KeptChunksStale,      // the assembly's digest did not match while kept chunk lists were used
  ExecuteBits,          // the assembled file could not be made executable
};

// The reason as the log says it, in a few English words.
std::string_view whole_file_reason_text(WholeFileReason reason);

// Whether a file's own present copy can serve a delta: it has an index and a declared size,
// and both versions are within kLargestDeltaFile (a present file of 0 bytes has nothing to
// give). Nothing when it can, else why not.
std::optional<WholeFileReason> own_delta_refusal(bool has_index, std::optional<std::uint64_t> new_size,
                                                 std::uint64_t present_size);

}  // namespace nk
