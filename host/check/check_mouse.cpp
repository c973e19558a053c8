// The mouse-area list: its shape and each child area.
#include "host/check/checker.h"

#include <algorithm>
#include <set>
#include <tuple>

namespace gaugehost::check_detail {

// Walks the mouse list as a small state machine: one parent entry, any number of child areas, the
// end of the parent, then the end of the list. An entry of the wrong type ends the walk, since
// what follows can no longer be interpreted; a bad field inside a well-placed entry is only
// reported. Child areas are tested against the background in bitmaps_, so check_bitmaps has to run
// first.
void Checker::check_mouse_list(std::uint32_t address) {
  namespace r = lay::mouse;
  enum class Expect { parent, child_or_end, end_of_list } expect = Expect::parent;
  int children = 0;
  for (int i = 0; i < longest_mouse_list; ++i) {
    std::string label = "mouse list entry " + std::to_string(i + 1);
    // Computed in 64 bits so that a list near the top of the 32-bit address space runs past
    // UINT32_MAX and is reported, instead of wrapping round to low addresses.
    std::uint64_t at = address + std::uint64_t{r::size} * i;
    auto entry = at > UINT32_MAX ? std::nullopt : image_.record(static_cast<std::uint32_t>(at), r::size);
    if (!entry) {
      finding(label + " at " + hex(at) + " lies outside the image");
      return;
    }
    std::uint32_t type = entry->u32(r::type);
    switch (expect) {
      case Expect::parent:
        if (type != MOUSE_RECT_PARENT) {
          finding("the mouse list does not start with a parent entry (type " + std::to_string(type) + ")");
          return;
        }
        check_plain_entry(*entry, "the mouse list's parent entry");
        expect = Expect::child_or_end;
        break;
      case Expect::child_or_end:
        if (type == MOUSE_RECT_CHILD) {
          // Areas are numbered from 1 apart from the entries: the first child is mouse area 1 but
          // list entry 2.
          check_child(*entry, ++children);
        } else if (type == MOUSE_RECT_END_PARENT) {
          check_plain_entry(*entry, "the mouse list's end-of-parent entry");
          expect = Expect::end_of_list;
        } else {
          finding(label + " has type " + std::to_string(type) + " where a child area (2) or the end of the parent (3) belongs");
          return;
        }
        break;
      case Expect::end_of_list:
        if (type != MOUSE_RECT_EOL) {
          finding(label + " has type " + std::to_string(type) + " where the end of the list (0) belongs");
        } else {
          check_plain_entry(*entry, "the mouse list's end-of-list entry");
        }
        return;
    }
  }
  // Reached only when the entries used up the limit without an end-of-list position being
  // examined; the limit keeps a list without an end from being read on and on.
  finding("the mouse list does not end within " + std::to_string(longest_mouse_list) + " entries");
}

// Parent, end of parent and end of list: area 0, cursor -1, the rest 0.
void Checker::check_plain_entry(const Record& entry, const std::string& what) {
  namespace r = lay::mouse;
  // The cursor is tested apart from the other fields because its neutral value is -1, not 0.
  bool plain = entry.i32(r::cursor) == CURSOR_NONE;
  for (std::uint32_t at : {r::box, r::box + 4, r::box + 8, r::box + 12, r::help_id, r::flags, r::event_id, r::action,
                           r::action_data}) {
    // The results are gathered into one flag, so an entry with several stray fields still gives
    // one finding.
    plain = plain && entry.u32(at) == 0;
  }
  if (!plain) finding(what + " is not plain: expected area 0, cursor -1 and every other field 0");
}

void Checker::check_child(const Record& entry, int number) {
  namespace r = lay::mouse;
  // Read as signed, so that a negative position or size is seen as such and not as a huge positive
  // number.
  std::int32_t x = entry.i32(r::box), y = entry.i32(r::box + 4), width = entry.i32(r::box + 8),
               height = entry.i32(r::box + 12);
  std::string label = "mouse area " + std::to_string(number) + " (" + std::to_string(x) + ", " + std::to_string(y) +
                      ", " + std::to_string(width) + ", " + std::to_string(height) + ")";
  if (width <= 0 || height <= 0) {
    finding(label + " is empty");
  } else if (auto it = bitmaps_.find(background_id); it != bitmaps_.end() && it->second) {
    // An area may reach past the background's edge (the host clips it), but
    // its top-left pixel must lie on the background.
    const Bitmap& background = *it->second;
    // On a background 200 pixels wide, x = 199 passes and x = 200 is reported. Without a readable
    // background the test is left out, as check_bitmaps has reported that already.
    if (x < 0 || y < 0 || x >= background.width || y >= background.height) {
      finding(label + " starts outside the " + std::to_string(background.width) + " x " +
              std::to_string(background.height) + " background");
    }
  }
  std::uint32_t flags = entry.u32(r::flags);
  // The whole word is compared, so a valid flag combined with any further bit is reported too.
  if (flags != click && flags != click_repeating) {
    finding(label + ": mouse flags " + hex(flags) + ", expected 0x20000000 or 0x20200000");
  }
  std::int32_t cursor = entry.i32(r::cursor);
  if (cursor != CURSOR_NONE && cursor != CURSOR_UPARROW && cursor != CURSOR_DOWNARROW && cursor != CURSOR_HAND) {
    finding(label + ": cursor " + std::to_string(cursor) + " is none of -1, 1, 2 and 5");
  }
  expect_zero(entry.u32(r::help_id), label + ": help id");
  expect_zero(entry.u32(r::event_id), label + ": event id");
  expect_zero(entry.u32(r::action_data), label + ": action data");
  code_pointer(entry.u32(r::action), label + ": the mouse action");
}

}  // namespace gaugehost::check_detail
