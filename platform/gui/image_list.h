// An image list: pictures of one size, kept as pixels and drawn by index into any device
// context (one recorded call, or the pixels themselves in a picture).
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "platform/gui/dc.h"
#include "platform/gui/types.h"

namespace ferrant::platform::gui {

class ImageList {
  public:
    explicit ImageList(Size size) : size_(size) {}

    // Adds a picture of exactly size.cx * size.cy pixels (0x00BBGGRR, row by row) and
    // returns its index; -1 for a picture of another size.
    int add(std::span<const Colour> pixels);
    int count() const { return int(images_.size()); }
    // The size of image `index`; empty for an index the list does not hold.
    std::optional<Size> image_size(int index) const;
    // Draws image `index` with its top-left corner at `p`; false without that image.
    bool draw(DeviceContext& dc, int index, Point p) const;

  private:
    Size size_;
    std::vector<std::vector<Colour>> images_;
};

}  // namespace ferrant::platform::gui
