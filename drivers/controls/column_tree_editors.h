// The two in-place editors of the column tree: an edit field and a drop-down list laid
// over a cell. Each is a window of control id 5000 on the tree; when it ends (Tab,
// Escape, a single-line Return, losing the focus, or for the list an accepted entry) it
// reports its text and the key that ended it to the tree as a GRIDN_ENDLABELEDIT
// notification, and the view stores the text and closes it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "drivers/controls/grid_types.h"

namespace ferrant::controls {

constexpr int kColumnTreeEditorId = 5000;
// A child's WM_COMMAND handed back to the child by its parent.
constexpr uint32_t OCM_COMMAND = 0x2000 + gui::WM_COMMAND;

class CInPlaceCellEditor {
  public:
    virtual ~CInPlaceCellEditor();
    CInPlaceCellEditor(const CInPlaceCellEditor&) = delete;
    CInPlaceCellEditor& operator=(const CInPlaceCellEditor&) = delete;

    gui::Hwnd hwnd() const { return hwnd_; }
    bool IsOpen() const { return hwnd_ != 0; }
    virtual std::string WindowText() const = 0;
    // Reports the text to the tree; the view's answer closes the window.
    void FinishEdit();
    // Closes the window without a report (its cell is going away, or another opens).
    void Close();

  protected:
    // `finishing` is the re-entry guard of the editor's kind.
    explicit CInPlaceCellEditor(bool& finishing) : finishing_(finishing) {}
    bool OpenWindow(const char* cls, uint32_t style, const gui::Rect& rect, gui::Hwnd tree,
                    std::string initial_text);
    gui::LResult ClassProc(gui::Hwnd w, uint32_t msg, gui::WParam wp, gui::LParam lp) const;
    virtual gui::LResult OnMessage(gui::Hwnd w, uint32_t msg, gui::WParam wp, gui::LParam lp);
    // Escape in an edit field puts the text back first.
    virtual void OnEscape() {}

    uint32_t last_key_ = 0;
    uint32_t format_ = 0;  // DT_SINGLELINE makes Return end the edit; nothing sets it
    std::string initial_text_;

  private:
    bool& finishing_;
    gui::Hwnd hwnd_ = 0;
    gui::WindowProc class_proc_;
    bool quiet_ = false;
};

class CEditInPlace final : public CInPlaceCellEditor {
  public:
    CEditInPlace() : CInPlaceCellEditor(finishing_) {}
    // Both kinds open over `rect` of the tree in the tree's font. The edit field shows
    // `text` and takes the focus.
    bool Open(gui::Hwnd tree, const gui::Rect& rect, std::string_view text);
    std::string WindowText() const override;

  private:
    void OnEscape() override;
    static inline bool finishing_ = false;
};

class CComboInPlace final : public CInPlaceCellEditor {
  public:
    CComboInPlace() : CInPlaceCellEditor(finishing_) {}
    bool Create(gui::Hwnd tree, const gui::Rect& rect, std::string_view text);
    // After the owner filled the list: entries `item_height` tall, the entry equal to
    // the cell's text selected, the list dropped and given the focus.
    void Show(int item_height);
    std::string WindowText() const override;

  private:
    gui::LResult OnMessage(gui::Hwnd w, uint32_t msg, gui::WParam wp, gui::LParam lp) override;
    static inline bool finishing_ = false;
};

}  // namespace ferrant::controls
