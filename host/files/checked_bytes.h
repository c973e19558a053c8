// Checked little-endian reads from the bytes of a file, shared by the PE
// reader and the version-resource decoder.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "host/base/text.h"
#include "host/files/pe_file.h"

namespace gaugehost::pe_detail {

// Checked little-endian reads from a byte range; offsets are 64-bit so that
// offset + length cannot wrap for any 32-bit values taken from the file.
class Bytes {
 public:
  explicit Bytes(std::span<const std::uint8_t> data) : data_(data) {}

  std::uint64_t size() const { return data_.size(); }

  void require(std::uint64_t offset, std::uint64_t length, std::string_view what) const {
    if (offset > data_.size() || length > data_.size() - offset) {
      throw PeError("truncated: " + std::string(what) + " needs bytes " + hex(offset) + ".." + hex(offset + length) +
                    " but there are only " + hex(data_.size()));
    }
  }

  std::uint16_t u16(std::uint64_t offset, std::string_view what) const {
    require(offset, 2, what);
    return static_cast<std::uint16_t>(data_[offset] | data_[offset + 1] << 8);
  }

  std::uint32_t u32(std::uint64_t offset, std::string_view what) const {
    require(offset, 4, what);
    return static_cast<std::uint32_t>(u16(offset, what)) | static_cast<std::uint32_t>(u16(offset + 2, what)) << 16;
  }

  std::uint64_t u64(std::uint64_t offset, std::string_view what) const {
    return static_cast<std::uint64_t>(u32(offset, what)) | static_cast<std::uint64_t>(u32(offset + 4, what)) << 32;
  }

  std::span<const std::uint8_t> slice(std::uint64_t offset, std::uint64_t length, std::string_view what) const {
    require(offset, length, what);
    return data_.subspan(offset, length);
  }

 private:
  std::span<const std::uint8_t> data_;
};

}  // namespace gaugehost::pe_detail
