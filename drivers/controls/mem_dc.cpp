// The off-screen context: a compatible bitmap of the clip box and one copy at the end.
#include "drivers/controls/mem_dc.h"

namespace ferrant::controls {

CMemDC2::CMemDC2(gui::DeviceContext* target) : target_(target), rect_(target->clip_box()) {
    bitmap_ = target_->create_compatible({rect_.width(), rect_.height()});
    if (!bitmap_) return;
    bitmap_->set_window_origin({rect_.left, rect_.top});  // its clip box becomes rect_
    bitmap_->fill_rect(rect_, target_->bk_colour());
}

CMemDC2::~CMemDC2() {
    if (bitmap_) target_->bit_blt(rect_, *bitmap_, {rect_.left, rect_.top});
}

}  // namespace ferrant::controls
