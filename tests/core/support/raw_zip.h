// ZIP files written byte by byte, for shapes no ZIP library writes: entries
// whose stored data overlaps, and entries that declare more data than the
// file holds on disk (a sparse file, ZIP64).
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace pellum::testing {

class RawZip {
 public:
  // A stored entry whose data follows its local header; `hole` bytes of zeros
  // are left as a hole in the file after `data` and counted in its size.
  void stored(const std::string& name, const std::string& data, std::uint64_t hole = 0) {
    const std::uint64_t size = data.size() + hole;
    const bool z64 = size >= 0xFFFFFFFFull;
    Entry entry{name, size, crc(data, hole), offset_, z64};
    put_local(entry);
    emit(data);
    if (hole > 0) {
      flush_pending();
      offset_ += hole;
    }
    entries_.push_back(entry);
  }

  // `count` stored entries nested like a matryoshka: each one's data is
  // everything after its own local header, the later headers and `kernel`.
  void nested(const std::string& prefix, std::size_t count, const std::string& kernel) {
    std::vector<std::string> names;
    std::uint64_t headers = 0;
    for (std::size_t i = 0; i < count; ++i) {
      names.push_back(prefix + std::to_string(i));
      headers += 30 + names.back().size();
    }
    std::uint64_t after = headers + kernel.size();
    for (const auto& name : names) {
      after -= 30 + name.size();
      Entry entry{name, after, 0, offset_, false};
      put_local(entry);
      entries_.push_back(entry);
    }
    emit(kernel);
  }

  bool write(const std::filesystem::path& path) {
    std::string central;
    for (const auto& e : entries_) central += central_header(e);
    const std::uint64_t central_at = offset_;
    emit(central);
    const std::uint64_t z64_end_at = offset_;
    emit(u32(0x06064b50) + u64(44) + u16(45) + u16(45) + u32(0) + u32(0) + u64(entries_.size()) + u64(entries_.size()) +
         u64(central.size()) + u64(central_at));
    emit(u32(0x07064b50) + u32(0) + u64(z64_end_at) + u32(1));
    emit(u32(0x06054b50) + u16(0) + u16(0) + u16(0xFFFF) + u16(0xFFFF) + u32(0xFFFFFFFF) + u32(0xFFFFFFFF) + u16(0));
    flush_pending();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = true;
    for (const auto& [at, piece] : pieces_) ok = ok && ::pwrite(fd, piece.data(), piece.size(), static_cast<off_t>(at)) == static_cast<ssize_t>(piece.size());
    ok = ok && ::ftruncate(fd, static_cast<off_t>(offset_)) == 0;
    return ::close(fd) == 0 && ok;
  }

 private:
  struct Entry {
    std::string name;
    std::uint64_t size;
    std::uint32_t crc;
    std::uint64_t offset;
    bool z64;
  };
  static std::string u16(std::uint16_t v) { return {static_cast<char>(v), static_cast<char>(v >> 8)}; }
  static std::string u32(std::uint32_t v) { return u16(static_cast<std::uint16_t>(v)) + u16(static_cast<std::uint16_t>(v >> 16)); }
  static std::string u64(std::uint64_t v) { return u32(static_cast<std::uint32_t>(v)) + u32(static_cast<std::uint32_t>(v >> 32)); }
  // The CRC-32 of `data`; an entry with a hole gets none (0): its bytes are
  // never read by the tests that use it, and a reader that did read them
  // would refuse them.
  static std::uint32_t crc(const std::string& data, std::uint64_t hole) {
    if (hole > 0) return 0;
    std::uint32_t c = 0xFFFFFFFF;
    for (const char byte : data) {
      c ^= static_cast<unsigned char>(byte);
      for (int bit = 0; bit < 8; ++bit) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
  }
  void put_local(const Entry& e) {
    const std::string extra = e.z64 ? u16(1) + u16(16) + u64(e.size) + u64(e.size) : std::string();
    const std::uint32_t size32 = e.z64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(e.size);
    const std::string header = u32(0x04034b50) + u16(45) + u16(0x800) + u16(0) + u16(0) + u16(0x21) + u32(e.crc) +
                               u32(size32) + u32(size32) + u16(static_cast<std::uint16_t>(e.name.size())) +
                               u16(static_cast<std::uint16_t>(extra.size())) + e.name + extra;
    emit(header);
  }
  std::string central_header(const Entry& e) const {
    const std::string extra = e.z64 ? u16(1) + u16(24) + u64(e.size) + u64(e.size) + u64(e.offset) : std::string();
    const std::uint32_t size32 = e.z64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(e.size);
    const std::uint32_t offset32 = e.z64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(e.offset);
    return u32(0x02014b50) + u16(45) + u16(45) + u16(0x800) + u16(0) + u16(0) + u16(0x21) + u32(e.crc) + u32(size32) +
           u32(size32) + u16(static_cast<std::uint16_t>(e.name.size())) + u16(static_cast<std::uint16_t>(extra.size())) +
           u16(0) + u16(0) + u16(0) + u32(0) + u32(offset32) + e.name + extra;
  }
  void emit(const std::string& piece) {
    bytes_ += piece;
    offset_ += piece.size();
  }
  // The bytes since the last hole, placed where they belong.
  void flush_pending() {
    if (bytes_.empty()) return;
    pieces_.emplace_back(offset_ - bytes_.size(), std::move(bytes_));
    bytes_.clear();
  }

  std::vector<Entry> entries_;
  std::vector<std::pair<std::uint64_t, std::string>> pieces_;
  std::string bytes_;
  std::uint64_t offset_ = 0;
};

}  // namespace pellum::testing
