// Text on the colour canvas: numerals, legends and labels set in a TrueType
// font, centred on a point, optionally turned about it, blended over the ground.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "tools/artwork/canvas.h"

namespace artwork {

class Font {
 public:
  // Reads a TrueType file; throws std::runtime_error if it is missing or unreadable.
  static Font load(const std::filesystem::path& file);

  Font(Font&&) noexcept;
  Font& operator=(Font&&) noexcept;
  ~Font();

  struct Face;  // the parsed font, kept out of this header
  const Face& face() const { return *face_; }

 private:
  explicit Font(std::unique_ptr<Face> face);
  std::unique_ptr<Face> face_;
};

// A file of the system's DejaVu family, e.g. "DejaVuSansCondensed-Bold.ttf".
std::filesystem::path dejavu_file(std::string_view file_name);

// The dial lettering face (DejaVu Sans Condensed Bold), loaded once.
const Font& dial_font();

struct TextStyle {
  const Font* font;
  double size_px;  // the em square in pixels
  Rgb colour;
  double rotation_degrees = 0.0;  // clockwise turn of the text about its centre
};

// Extent of a line of text as `draw_text` places it, in unrotated pixels.
struct TextExtent {
  double ink_width;   // from the leftmost to the rightmost inked column
  double cap_height;  // height of a capital letter (and of the numerals) above the baseline
};
TextExtent measure_text(std::string_view text, const TextStyle& style);

// Draws `text` (UTF-8, one line) so that the middle of its inked width and
// the middle of the capital height fall on `centre`, turned clockwise by
// style.rotation_degrees about that point. Descenders hang below, so labels
// of one style share a baseline.
void draw_text(RgbCanvas& canvas, std::string_view text, PointF centre, const TextStyle& style);

}  // namespace artwork
