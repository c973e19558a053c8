/*
 * Avoids drawing and composing what has not changed since the last frame. KeptPanel::frame asks
 * each KeptGauge for its picture, notes which ones were drawn again or moved, and then either
 * rebuilds the window through compose_panel or repairs only the affected boxes. The repair relies
 * on the boxes, ground and window pixels kept from the last frame, and has to give the same pixels
 * as a full rebuild.
 */
#include "host/draw/kept_panel.h"

#include <algorithm>
#include <cstring>

#include "host/draw/blend.h"

namespace gaugehost {
namespace {

// Unlike ==, this finds a NaN equal to itself when the bits match, so a NaN angle does not force a
// new drawing each frame. 0.0 and -0.0 count as different, which costs at most one needless
// drawing.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

// A field that drawing starts to read must be added here too, or a kept picture goes on showing
// its old value.
bool draws_the_same(const ElementDisplay& a, const ElementDisplay& b) {
  return a.kind == b.kind && a.resource == b.resource && a.position.x == b.position.x &&
         a.position.y == b.position.y && a.ofs.x == b.ofs.x && a.ofs.y == b.ofs.y && a.image_flags == b.image_flags &&
         a.picture_count == b.picture_count && same_bits(a.angle, b.angle) && a.frame == b.frame && a.strip == b.strip;
}

// Lists of different length are unequal, and the order of the elements counts.
bool draws_the_same(const std::vector<ElementDisplay>& a, const std::vector<ElementDisplay>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const ElementDisplay& x, const ElementDisplay& y) { return draws_the_same(x, y); });
}

// The reference points at own_ or sized_ inside this object, so a later call may change the pixels
// behind it.
const Canvas& KeptGauge::picture(const GaugeArt& art, const std::vector<ElementDisplay>& displays, int width,
                                 int height) {
  auto background = art.find(256);
  const int own_width = background == art.end() ? 0 : background->second.width;
  const int own_height = background == art.end() ? 0 : background->second.height;
  // Only both zeros together ask for the own size; a single 0 is taken as a real size.
  if (width == 0 && height == 0) width = own_width, height = own_height;
  const bool same_gauge = drawn_ && art_ == &art && draws_the_same(displays, shown_);
  // Also true when only the size changed. Then own_ is kept and merely scaled anew, without
  // draw_gauge.
  redrawn_ = !(same_gauge && width == width_ && height == height_);
  if (!redrawn_) return width == own_width && height == own_height ? own_ : sized_;
  if (!same_gauge) {
    own_.reset(own_width, own_height);
    draw_gauge(own_, art, displays);
    art_ = &art;
    shown_ = displays;
  }
  width_ = width, height_ = height;
  drawn_ = true;
  if (width == own_width && height == own_height) return own_;
  sized_ = scaled(own_, width, height);
  return sized_;
}

void KeptPanel::forget() { composed_ = false; }

// The gauge then reports itself redrawn at the next frame, which makes frame() repair its box. An
// index past the end is ignored.
void KeptPanel::forget(std::size_t gauge) {
  if (gauge < gauges_.size()) gauges_[gauge].forget();
}

const Canvas& KeptPanel::frame(const std::vector<PaintedGauge>& gauges, Rgba ground, std::optional<PanelSize> size) {
  // Kept pictures belong to gauges by index, so a new count drops them all. It also forces a full
  // rebuild, because boxes_ still has the old length.
  if (gauges.size() != gauges_.size()) {
    gauges_.assign(gauges.size(), KeptGauge{});
    composed_ = false;
  }
  std::vector<PlacedPicture> placed;
  std::vector<Box> boxes;
  placed.reserve(gauges.size());
  boxes.reserve(gauges.size());
  redrawn_.assign(gauges.size(), false);
  for (std::size_t i = 0; i < gauges.size(); ++i) {
    const PaintedGauge& g = gauges[i];
    const Canvas& picture = gauges_[i].picture(*g.art, *g.displays, g.width, g.height);
    redrawn_[i] = gauges_[i].redrawn();
    // Points into gauges_, which is not resized again during this frame.
    placed.push_back({g.at, &picture});
    boxes.push_back({g.at.x, g.at.y, g.at.x + picture.width, g.at.y + picture.height});
  }
  const int width_before = window_.width, height_before = window_.height;
  if (!composed_ || !(ground == ground_)) {
    compose_panel(window_, placed, ground, size);
  } else {
    // The window's size first, as compose_panel finds it: a new size is a new window.
    int width = 0, height = 0;
    if (size) {
      width = size->width, height = size->height;
    } else {
      for (const Box& box : boxes) width = std::max(width, box.right), height = std::max(height, box.bottom);
    }
    // An unchanged size has already passed the checks of compose_panel, so the repair below needs
    // none of its own.
    if (width != width_before || height != height_before) {
      compose_panel(window_, placed, ground, size);
    } else {
      for (std::size_t i = 0; i < gauges.size(); ++i) {
        const Box& now = boxes[i];
        const Box& then = boxes_[i];
        const bool moved = now.left != then.left || now.top != then.top || now.right != then.right ||
                           now.bottom != then.bottom;
        if (!redrawn_[i] && !moved) continue;
        // The old box shows ground and neighbours again, the new one the gauge. A gauge 10 wide
        // moving from x 0 to 4 repairs [0,10) and then [4,14); the overlap is done twice with the
        // same result, since each repair starts from the ground.
        compose(placed, then, ground);
        if (moved) compose(placed, now, ground);
      }
    }
  }
  ground_ = ground;
  boxes_ = std::move(boxes);
  composed_ = true;
  return window_;
}

// The window over `box` as compose_panel makes it: the ground, then every
// picture that reaches into the box, later over earlier.
void KeptPanel::compose(const std::vector<PlacedPicture>& placed, Box box, Rgba ground) {
  // A gauge may hang over the window's edge, so the box is cut to the window before any pixel is
  // indexed.
  box.left = std::max(box.left, 0), box.top = std::max(box.top, 0);
  box.right = std::min(box.right, window_.width), box.bottom = std::min(box.bottom, window_.height);
  if (box.left >= box.right || box.top >= box.bottom) return;
  for (int y = box.top; y < box.bottom; ++y) {
    Rgba* row = &window_.pixels[static_cast<std::size_t>(y) * window_.width];
    // The ground has to go down first: blending onto the old pixels would lay translucent ones
    // over themselves again.
    std::fill(row + box.left, row + box.right, ground);
  }
  for (const PlacedPicture& p : placed) {
    const Canvas& picture = *p.picture;
    const int left = std::max(box.left, p.at.x), right = std::min(box.right, p.at.x + picture.width);
    const int top = std::max(box.top, p.at.y), bottom = std::min(box.bottom, p.at.y + picture.height);
    for (int y = top; y < bottom; ++y) {
      const Rgba* source = &picture.pixels[static_cast<std::size_t>(y - p.at.y) * picture.width];
      Rgba* row = &window_.pixels[static_cast<std::size_t>(y) * window_.width];
      // A picture beside the box gives left >= right, and the negative difference would turn into
      // a huge size_t.
      if (left < right) blend_row(row + left, source + (left - p.at.x), static_cast<std::size_t>(right - left));
    }
  }
}

}  // namespace gaugehost
