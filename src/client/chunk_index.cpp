/*
 * Cuts a file into content-defined chunks and converts the resulting list to and from a compact
 * binary form. The file is streamed through a Chunker, whose callback collects each chunk as it is
 * cut. Offsets are not encoded: chunks lie end to end, so decoding rebuilds them by summing the
 * lengths.
 */
#include "client/chunk_index.hpp"

#include <cstring>
#include <memory>

#include "platform/file.hpp"

namespace nk {
namespace {

constexpr std::string_view kMagic = "NKCHUNK1";
// Magic, file size at byte 8, whole-file digest at 16, chunk count at 48; decode_chunk_index
// repeats these positions as literals, so change both together.
constexpr std::size_t kHeaderSize = 8 + 8 + 32 + 4;
constexpr std::size_t kEntrySize = 4 + 32;
constexpr std::size_t kReadSize = 1024 * 1024;

void put_le(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

std::uint64_t get_le(std::string_view in, std::size_t at, int bytes) {
  std::uint64_t value = 0;
  // Without the unsigned cast, a byte such as 0xff could sign-extend and set all higher bits.
  for (int i = 0; i < bytes; ++i) value |= std::uint64_t{static_cast<unsigned char>(in[at + i])} << (8 * i);
  return value;
}

}  // namespace

Result<ChunkIndex> index_file(const std::filesystem::path& path, WholeDigest whole_digest) {
  auto file = platform::File::open_read(path);
  if (!file) return fail(file.error());
  ChunkIndex index;
  Chunker chunker([&](const ChunkRef& chunk) { index.chunks.push_back(chunk); });
  Sha256 whole;
  const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kReadSize);
  for (;;) {
    auto got = file->read(buffer.get(), kReadSize);
    if (!got) return fail(got.error());
    if (*got == 0) break;
    chunker.feed(buffer.get(), *got);
    if (whole_digest == WholeDigest::Compute) whole.update(buffer.get(), *got);
    index.file_size += *got;
  }
  // Hands over the last chunk, which no boundary closed, so it must run before `index` is
  // returned; an empty file gives no chunks.
  chunker.finish();
  if (whole_digest == WholeDigest::Compute) index.file_digest = whole.finish();
  return index;
}

std::string encode_chunk_index(const ChunkIndex& index) {
  std::string out(kMagic);
  out.reserve(kHeaderSize + kEntrySize * index.chunks.size());
  put_le(out, index.file_size, 8);
  out.append(reinterpret_cast<const char*>(index.file_digest.data()), index.file_digest.size());
  put_le(out, index.chunks.size(), 4);
  for (const ChunkRef& chunk : index.chunks) {
    put_le(out, chunk.length, 4);
    out.append(reinterpret_cast<const char*>(chunk.digest.data()), chunk.digest.size());
  }
  return out;
}

Result<ChunkIndex> decode_chunk_index(std::string_view bytes) {
  static constexpr std::string_view kMalformed = "malformed chunk index";
  if (bytes.size() < kHeaderSize || bytes.substr(0, kMagic.size()) != kMagic) return fail(kMalformed);
  ChunkIndex index;
  index.file_size = get_le(bytes, 8, 8);
  std::memcpy(index.file_digest.data(), bytes.data() + 16, 32);
  const std::uint64_t count = get_le(bytes, 48, 4);
  // The count must match the bytes present before it sizes the reserve: 124 bytes leave 72 after
  // the header, so only a count of 2 passes.
  if ((bytes.size() - kHeaderSize) / kEntrySize != count || (bytes.size() - kHeaderSize) % kEntrySize != 0) {
    return fail(kMalformed);
  }
  index.chunks.reserve(count);
  std::uint64_t offset = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = kHeaderSize + i * kEntrySize;
    ChunkRef chunk;
    chunk.offset = offset;
    chunk.length = static_cast<std::uint32_t>(get_le(bytes, at, 4));
    if (chunk.length == 0 || chunk.length > kChunkMax) return fail(kMalformed);
    std::memcpy(chunk.digest.data(), bytes.data() + at + 4, 32);
    offset += chunk.length;
    index.chunks.push_back(chunk);
  }
  // The lengths must add up to the stated file size, so the chunks cover the file without gap or
  // excess.
  if (offset != index.file_size) return fail(kMalformed);
  return index;
}

}  // namespace nk
