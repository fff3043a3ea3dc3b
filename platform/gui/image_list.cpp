// Pictures of one size, stored by value.
#include "platform/gui/image_list.h"

namespace ferrant::platform::gui {

// Keeps pictures whose pixel count matches one fixed size and draws them by index through a
// context's draw_image.
int ImageList::add(std::span<const Colour> pixels) {
    // Signs are tested before the casts: a negative side would become a huge size_t.
    if (size_.cx <= 0 || size_.cy <= 0 || pixels.size() != size_t(size_.cx) * size_t(size_.cy))
        return -1;
    images_.emplace_back(pixels.begin(), pixels.end());
    return count() - 1;
}

std::optional<Size> ImageList::image_size(int index) const {
    if (index < 0 || index >= count()) return std::nullopt;
    return size_;
}

bool ImageList::draw(DeviceContext& dc, int index, Point p) const {
    if (index < 0 || index >= count()) return false;
    dc.draw_image(p, size_, images_[size_t(index)]);
    return true;
}

}  // namespace ferrant::platform::gui
