// A one-line tooltip in the system's tooltip colours, drawn by the control itself and
// shown or hidden at once by its owner (no timer).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/gui/types.h"
#include "platform/gui/window.h"

namespace ferrant::controls {

namespace gui = platform::gui;

class CToolTip2 {
  public:
    CToolTip2() = default;
    ~CToolTip2();
    CToolTip2(const CToolTip2&) = delete;
    CToolTip2& operator=(const CToolTip2&) = delete;

    // Creates the window as a child of `owner`.
    bool Create(gui::Hwnd owner);
    // Stores the text without its trailing white space.
    void SetTipText(std::string_view text);
    // False for an empty text; otherwise draws and shows the tip at `point`.
    bool Show(gui::Point point);
    void Hide();

    gui::Hwnd hwnd() const { return hwnd_; }
    bool visible() const { return visible_; }
    const std::string& text() const { return text_; }

  private:
    void DrawAt(gui::Point point);
    gui::LResult OnMessage(gui::Hwnd w, uint32_t msg, gui::WParam wp, gui::LParam lp);

    std::string text_;
    gui::Hwnd owner_ = 0;
    bool visible_ = false;
    gui::Point position_;
    std::optional<gui::LogFont> font_;
    gui::Hwnd hwnd_ = 0;
};

}  // namespace ferrant::controls
