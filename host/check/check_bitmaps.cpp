// The bitmap resources: language, compression, depth and palette; and lookups of them by id.
#include "host/check/checker.h"

#include <algorithm>
#include <set>
#include <tuple>

namespace gaugehost::check_detail {

// Every bitmap: US English, uncompressed, 24-bit or 8-bit with 256 colours.
void Checker::check_bitmaps() {
  for (const PeResource& resource : file_.resources()) {
    if (resource.type != resource_type_bitmap) continue;
    std::string what = "bitmap " + std::to_string(resource.id);
    if (resource.language != language_en_us) {
      finding(what + " is in language " + std::to_string(resource.language) + ", not 1033");
      continue;
    }
    if (bitmaps_.contains(resource.id)) continue;
    try {
      Bitmap bitmap = decode_dib(resource.bytes);
      if (bitmap.bits_per_pixel == 8 && bitmap.palette.size() != 256) {
        finding(what + " is 8-bit with a " + std::to_string(bitmap.palette.size()) + "-entry palette, not 256");
      }
      bitmaps_.emplace(resource.id, std::move(bitmap));
    } catch (const DibError& e) {
      finding(what + " cannot be read: " + e.what());
      bitmaps_.emplace(resource.id, std::nullopt);
    }
  }
  if (!bitmaps_.contains(background_id)) finding("the background, bitmap 256, is missing");
}

// The bitmap with `id` in US English, when it is there and readable; a
// finding naming `what` when it is missing.
const Bitmap* Checker::bitmap(std::uint32_t id, const std::string& what) {
  auto it = bitmaps_.find(id);
  if (it == bitmaps_.end()) {
    // One in another language has its finding already.
    if (file_.find_resource(resource_type_bitmap, id) == nullptr) {
      finding(what + " (bitmap " + std::to_string(id) + ") is missing");
    }
    return nullptr;
  }
  return it->second ? &*it->second : nullptr;
}

}  // namespace gaugehost::check_detail
