// The grid's off-screen context: drawing goes into a bitmap of the target's clip box and
// reaches the target in one block copy when the context ends.
#pragma once

#include <memory>

#include "platform/gui/dc.h"
#include "platform/gui/types.h"

namespace ferrant::controls {

namespace gui = platform::gui;

class CMemDC2 {
  public:
    // Takes the target's clip box as its rectangle, makes a compatible bitmap of that
    // size, puts the rectangle's top-left corner at the bitmap's origin and fills it with
    // the target's background colour. Without a bitmap (an empty clip box) drawing goes
    // straight to the target.
    explicit CMemDC2(gui::DeviceContext* target);
    // Copies the rectangle to the target.
    ~CMemDC2();
    CMemDC2(const CMemDC2&) = delete;
    CMemDC2& operator=(const CMemDC2&) = delete;

    gui::DeviceContext* get() const { return bitmap_ ? bitmap_.get() : target_; }

  private:
    std::unique_ptr<gui::DeviceContext> bitmap_;
    gui::DeviceContext* target_;
    gui::Rect rect_;
};

}  // namespace ferrant::controls
