// The edit window laid over a grid cell while it is edited: it takes the keyboard, grows
// the cell's row while lines are typed, and on its end reports the text and the key that
// ended it to the grid as a GRIDN_ENDLABELEDIT notification from control 8.
#pragma once

#include <cstdint>
#include <string>

#include "drivers/controls/grid_types.h"

namespace ferrant::controls {

class CGridCtrl;

constexpr int kInPlaceEditId = 8;

// How the edit was started: a typed character, or a navigation key that moved onto the
// cell (kept apart, so a typed Space or "(" is never taken for a key).
struct EditStart {
    uint32_t code = 1;  // 1: opened by a click or F2, caret after the text
    bool key = false;
};

class CInPlaceEdit {
  public:
    CInPlaceEdit(CGridCtrl& grid, gui::Rect rect, uint32_t style, int id, int row, int col,
                 std::string text, EditStart start, uint32_t format);
    ~CInPlaceEdit();
    CInPlaceEdit(const CInPlaceEdit&) = delete;
    CInPlaceEdit& operator=(const CInPlaceEdit&) = delete;

    gui::Hwnd hwnd() const { return hwnd_; }
    bool alive() const { return hwnd_ != 0; }
    // Open and not yet reported its end.
    bool open() const { return hwnd_ != 0 && !reported_ && !quiet_; }
    int row() const { return row_; }
    int col() const { return col_; }
    void FinishEdit();
    // The cell is going away: the window closes without reporting.
    void Abandon();

  private:
    gui::LResult OnMessage(gui::Hwnd w, uint32_t msg, gui::WParam wp, gui::LParam lp);
    void Grow(bool new_line);

    CGridCtrl& grid_;
    gui::Hwnd hwnd_ = 0;
    int row_, col_;
    std::string initial_text_;
    uint32_t last_key_ = 0;
    bool leave_on_arrows_;
    gui::Rect rect_;
    uint32_t format_;
    bool quiet_ = false;
    bool reported_ = false;
};

}  // namespace ferrant::controls
