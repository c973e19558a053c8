// The version resource (VS_VERSIONINFO): its fixed part, translations and
// string tables, decoded with every offset checked.
#include "host/files/pe_file.h"

#include <algorithm>
#include <string>
#include <vector>

#include "host/files/checked_bytes.h"

namespace gaugehost {

using pe_detail::Bytes;

std::string FourPartVersion::to_string() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(build) + "." + std::to_string(revision);
}

namespace {

// Rounds up to a multiple of 4: 5 becomes 8, and 8 stays 8. The mask is built in 64 bits, because
// the inverse of a 32-bit unsigned 3 would clear the upper half of the offset.
std::uint64_t align4(std::uint64_t offset) { return (offset + 3) & ~std::uint64_t{3}; }

// Expects a code point that is not a surrogate and is at most 0x10FFFF; utf16_to_utf8 sees to
// both. For example, 0xE9 gives the bytes C3 A9.
void append_utf8(std::string& out, std::uint32_t code_point) {
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out.push_back(static_cast<char>(0xC0 | code_point >> 6));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | code_point >> 12));
    out.push_back(static_cast<char>(0x80 | (code_point >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | code_point >> 18));
    out.push_back(static_cast<char>(0x80 | (code_point >> 12 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

// UTF-16LE from `begin` up to the first NUL or `end`; a lone surrogate becomes U+FFFD.
std::string utf16_to_utf8(const Bytes& bytes, std::uint64_t begin, std::uint64_t end, std::uint64_t* after_nul = nullptr) {
  std::string out;
  std::uint64_t at = begin;
  // An odd last byte is left unread.
  while (at + 2 <= end) {
    std::uint32_t unit = bytes.u16(at, "version text");
    at += 2;
    if (unit == 0) {
      if (after_nul != nullptr) *after_nul = at;
      return out;
    }
    if (unit >= 0xD800 && unit < 0xDC00 && at + 2 <= end) {
      std::uint32_t low = bytes.u16(at, "version text");
      if (low >= 0xDC00 && low < 0xE000) {
        // The low half is consumed only when it completes the pair; otherwise the next round reads
        // it as a unit of its own. The units D83D DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
        at += 2;
        append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        continue;
      }
    }
    append_utf8(out, unit >= 0xD800 && unit < 0xE000 ? 0xFFFD : unit);
  }
  // Zero can stand for "no NUL found", since a position after a NUL is at least 2.
  if (after_nul != nullptr) *after_nul = 0;
  return out;
}

// One node of the version record: length, value length, type, key, value, children,
// each part starting on a 32-bit boundary counted from the start of the record.
struct VersionBlock {
  std::string key;
  // Counts UTF-16 units for text and bytes for binary.
  std::uint16_t value_length;
  std::uint16_t type;  // 1 for text, 0 for binary
  std::uint64_t value_begin;
  std::uint64_t value_end;
  std::uint64_t children_begin;
  // One past the block's last byte, before any padding that follows it.
  std::uint64_t end;
};

// The limit is the end of the enclosing block, or of the data for the root, so a child cannot
// reach outside its parent.
VersionBlock read_block(const Bytes& bytes, std::uint64_t offset, std::uint64_t limit) {
  if (offset + 6 > limit) throw PeError("truncated: version block at " + hex(offset) + " has no header");
  std::uint16_t length = bytes.u16(offset, "version block");
  // The minimum of 6 also makes for_each_child move forward with every child, so its loop ends.
  if (length < 6 || offset + length > limit) {
    throw PeError("version block at " + hex(offset) + " claims " + std::to_string(length) + " bytes, " +
                  std::to_string(limit - offset) + " are available");
  }
  VersionBlock block;
  block.end = offset + length;
  block.value_length = bytes.u16(offset + 2, "version block");
  block.type = bytes.u16(offset + 4, "version block");
  std::uint64_t after_key = 0;
  block.key = utf16_to_utf8(bytes, offset + 6, block.end, &after_key);
  if (after_key == 0) throw PeError("version block at " + hex(offset) + " has an unterminated key");
  // A block may end right after its key with no padding, so the aligned offset is held to the
  // block's end, which leaves no room for a value.
  block.value_begin = std::min(align4(after_key), block.end);
  // A text length counts UTF-16 units, but some writers count bytes; text
  // values sit only in leaf blocks, so clamping to the block's end covers both.
  if (block.type == 1) {
    // Five units recorded as 10 would give 20 bytes here; the block's end cuts that short, and
    // utf16_to_utf8 stops at the NUL if there is one.
    block.value_end = std::min<std::uint64_t>(block.value_begin + 2ull * block.value_length, block.end);
  } else {
    block.value_end = block.value_begin + block.value_length;
    if (block.value_end > block.end) {
      throw PeError("version block \"" + block.key + "\" value of " + std::to_string(block.value_length) +
                    " bytes runs past the block");
    }
  }
  block.children_begin = std::min(align4(block.value_end), block.end);
  return block;
}

template <typename Visit>
void for_each_child(const Bytes& bytes, const VersionBlock& parent, Visit visit) {
  std::uint64_t at = parent.children_begin;
  // A zero length where a child would start is trailing padding.
  while (at + 2 <= parent.end && bytes.u16(at, "version block") != 0) {
    VersionBlock child = read_block(bytes, at, parent.end);
    visit(child);
    // Padding after a child is not part of its length. The aligned offset may lie past the
    // parent's end, which simply ends the loop.
    at = align4(child.end);
  }
}

}  // namespace

VersionInfo parse_version_info(std::span<const std::uint8_t> data) {
  Bytes bytes(data);
  VersionBlock root = read_block(bytes, 0, bytes.size());
  if (root.key != "VS_VERSION_INFO") throw PeError("version record has key \"" + root.key + "\", not VS_VERSION_INFO");
  // The 52 bytes are the 13 words read below, index 0 to 12.
  if (root.value_length != 52) {
    throw PeError("version record's fixed part is " + std::to_string(root.value_length) + " bytes, not 52");
  }
  std::uint64_t fixed = root.value_begin;
  auto word = [&](int index) { return bytes.u32(fixed + 4 * index, "fixed file info"); };
  if (word(0) != 0xFEEF04BD) throw PeError("fixed file info has signature " + hex(word(0)) + ", not 0xfeef04bd");
  auto version = [](std::uint32_t high, std::uint32_t low) {
    return FourPartVersion{static_cast<std::uint16_t>(high >> 16), static_cast<std::uint16_t>(high),
                           static_cast<std::uint16_t>(low >> 16), static_cast<std::uint16_t>(low)};
  };
  VersionInfo info;
  info.struct_version = word(1);
  info.file_version = version(word(2), word(3));
  info.product_version = version(word(4), word(5));
  info.flags_mask = word(6);
  info.flags = word(7);
  info.os = word(8);
  info.type = word(9);
  info.subtype = word(10);
  // Widened before the shift, since shifting a 32-bit value by 32 is undefined.
  info.date = std::uint64_t{word(11)} << 32 | word(12);

  for_each_child(bytes, root, [&](const VersionBlock& group) {
    if (group.key == "StringFileInfo") {
      for_each_child(bytes, group, [&](const VersionBlock& table) {
        // Creates the table even when it has no entries; a second table with the same key adds to
        // the first.
        auto& strings = info.string_tables[table.key];
        for_each_child(bytes, table, [&](const VersionBlock& entry) {
          // A repeated name replaces the earlier value.
          strings[entry.key] = utf16_to_utf8(bytes, entry.value_begin, entry.value_end);
        });
      });
    } else if (group.key == "VarFileInfo") {
      for_each_child(bytes, group, [&](const VersionBlock& var) {
        if (var.key != "Translation") return;
        // One pair is 4 bytes: two for the language, then two for the code page.
        if (var.value_length % 4 != 0) {
          throw PeError("version translation list of " + std::to_string(var.value_length) + " bytes is not whole pairs");
        }
        for (std::uint64_t at = var.value_begin; at < var.value_end; at += 4) {
          info.translations.push_back(
              Translation{bytes.u16(at, "version translation"), bytes.u16(at + 2, "version translation")});
        }
      });
    }
  });
  return info;
}

}  // namespace gaugehost
