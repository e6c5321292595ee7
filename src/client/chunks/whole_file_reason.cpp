/*
 * Turns each reason for a whole download into log text, and decides whether a file's own present
 * copy rules out a delta. delta_possible takes an empty answer from that decision as a yes.
 */
#include "client/chunks/whole_file_reason.hpp"

#include "client/chunks/chunk_index.hpp"

namespace nk {

std::string_view whole_file_reason_text(WholeFileReason reason) {
  // No default case, so a compiler can warn when a new reason has no text; the return after the
  // switch serves values outside the enum.
  switch (reason) {
    case WholeFileReason::NoIndex: return "no chunk index published";
    case WholeFileReason::SizeUnknown: return "no size in the manifest";
    case WholeFileReason::TooLarge: return "above the largest size a delta serves";
    case WholeFileReason::NothingLocal: return "no local copy and no known chunks of other files";
    case WholeFileReason::IndexUnusable: return "chunk index not fetched or not of this content";
    case WholeFileReason::LocalChunksUnknown: return "the local copy could not be cut into chunks";
    case WholeFileReason::NotWorthIt: return "it would save less than a fifth of the file";
    case WholeFileReason::LocalFileUnreadable: return "a local file could not be opened";
    case WholeFileReason::RangesFailed: return "the ranges were not served";
    case WholeFileReason::KeptChunksStale: return "kept chunk lists were stale: digest mismatch";
    case WholeFileReason::ExecuteBits: return "the assembled file could not be made executable";
  }
  return "unknown";
}

std::optional<WholeFileReason> own_delta_refusal(bool has_index, std::optional<std::uint64_t> new_size,
                                                 std::uint64_t present_size) {
  // The first test that fails names the reason, so order matters: with a new size of 9 GiB and a
  // present size of 0 the answer is NothingLocal, not TooLarge. The size must be known to exist
  // before it is dereferenced below. A file of exactly 8 GiB still passes.
  if (!has_index) return WholeFileReason::NoIndex;
  if (!new_size) return WholeFileReason::SizeUnknown;
  if (present_size == 0) return WholeFileReason::NothingLocal;
  if (*new_size > kLargestDeltaFile || present_size > kLargestDeltaFile) return WholeFileReason::TooLarge;
  return std::nullopt;
}

}  // namespace nk
