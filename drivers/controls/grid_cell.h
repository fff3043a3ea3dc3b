// The grid's cell objects: the abstract base with its virtual operations, the standard
// cell and the default cell that carries what a kind of cell inherits (format, colours,
// font, margin, size). Runtime classes stand in for the framework's dynamic creation so
// the grid can be told which kind of cell to make.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "drivers/controls/grid_inplace_edit.h"
#include "drivers/controls/grid_types.h"
#include "platform/gui/dc.h"

namespace ferrant::controls {

class CGridCtrl;
class CGridCellBase;

struct RuntimeClass {
    const char* name;
    const RuntimeClass* base;
    std::unique_ptr<CGridCellBase> (*create)();  // null for an abstract class
    bool DerivesFrom(const RuntimeClass& other) const;
};

extern const RuntimeClass kGridCellBaseClass;
extern const RuntimeClass kGridCellClass;
extern const RuntimeClass kGridDefaultCellClass;

class CGridDefaultCell;

class CGridCellBase {
  public:
    virtual ~CGridCellBase() = default;
    virtual const RuntimeClass& GetRuntimeClass() const { return kGridCellBaseClass; }

    virtual void SetText(std::string_view) {}
    virtual void SetImage(int) {}
    virtual void SetData(uintptr_t) {}
    virtual void SetState(uint32_t state) { state_ = state; }
    virtual void SetFormat(uint32_t) {}
    virtual void SetTextColour(Colour) {}
    virtual void SetBackColour(Colour) {}
    virtual void SetFont(const gui::LogFont*) {}
    virtual void SetMargin(int) {}
    virtual void AttachGrid(CGridCtrl*) {}
    virtual void SetPosition(int, int) {}

    // Null for no text.
    virtual const char* GetText() const { return nullptr; }
    virtual const char* ReadTipText() const { return GetText(); }
    virtual int GetImage() const { return -1; }
    virtual uintptr_t GetData() const { return 0; }
    virtual uint32_t GetState() const { return state_; }
    virtual uint32_t GetFormat() const { return 0; }
    virtual Colour GetTextColour() const { return 0; }
    virtual Colour GetBackColour() const { return 0; }
    virtual const gui::LogFont* GetFont() const { return nullptr; }
    // The font drawing selects; null to keep the context's.
    virtual const gui::LogFont* ReadFontObject() const { return nullptr; }
    virtual CGridCtrl* OwnerGrid() const { return nullptr; }
    virtual int GetMargin() const { return 0; }
    virtual CGridDefaultCell* DefaultCellOf() const;
    virtual bool HasDefaultFont() const { return false; }
    virtual bool IsEditing() const { return false; }

    bool IsFocused() const { return GetState() & GRIDSTATE_FOCUSED; }
    bool IsFixed() const { return GetState() & GRIDSTATE_FIXED; }
    bool IsFixedCol() const { return GetState() & GRIDSTATE_FIXEDCOL; }
    bool IsFixedRow() const { return GetState() & GRIDSTATE_FIXEDROW; }
    bool IsSelected() const { return GetState() & GRIDSTATE_SELECTED; }
    bool IsReadOnly() const { return GetState() & GRIDSTATE_READONLY; }
    bool IsModified() const { return GetState() & GRIDSTATE_MODIFIED; }
    bool IsHighlighted() const { return GetState() & GRIDSTATE_HIGHLIGHTED; }

    virtual void CopyFrom(const CGridCellBase& cell);
    virtual void ResetCell() { state_ = 0; }

    virtual bool Draw(gui::DeviceContext* dc, int row, int col, gui::Rect rect, bool erase);
    // The size of the cell's image in its grid's image list; empty without one.
    std::optional<gui::Size> ImageSize() const;
    // Moves the left edge right past the image.
    virtual bool TextBounds(gui::Rect& rect) const;
    virtual bool TipTextBounds(gui::Rect& rect) const { return TextBounds(rect); }
    virtual gui::Size MeasureText(std::string_view text, gui::DeviceContext* dc) const;
    virtual gui::Size MeasureCell(gui::DeviceContext* dc) const;

    // What the pointer does to the cell (points relative to its top-left corner); the
    // base cell does nothing. ChooseCursor sets the arrow and answers true.
    virtual void PointerMoved() {}
    virtual void PressedDown(gui::Point) {}
    virtual void Clicked(gui::Point) {}
    virtual void DoubleClicked(gui::Point) {}
    virtual void RightClicked(gui::Point) {}
    virtual bool ChooseCursor();

    virtual bool AcceptEditText(std::string_view) { return true; }
    virtual void OnEditEnded() {}
    // Opens the cell's editor over `rect` (grid_edit.cpp); false when the cell has none.
    virtual bool BeginEdit(int, int, gui::Rect, gui::Point, int, EditStart) { return false; }
    virtual void FinishEdit() {}

  private:
    uint32_t state_ = 0;
};

class CGridCell : public CGridCellBase {
  public:
    CGridCell() { ResetCell(); }
    const RuntimeClass& GetRuntimeClass() const override { return kGridCellClass; }

    void SetText(std::string_view text) override { text_ = text; }
    void SetImage(int image) override { image_ = image; }
    void SetData(uintptr_t data) override { data_ = data; }
    void SetFormat(uint32_t format) override { format_ = format; }
    void SetTextColour(Colour c) override { text_colour_ = c; }
    void SetBackColour(Colour c) override { back_colour_ = c; }
    void SetFont(const gui::LogFont* font) override;
    void SetMargin(int margin) override { margin_ = margin; }
    void AttachGrid(CGridCtrl* grid) override { grid_ = grid; }

    const char* GetText() const override { return text_.c_str(); }
    int GetImage() const override { return image_; }
    uintptr_t GetData() const override { return data_; }
    uint32_t GetFormat() const override;
    Colour GetTextColour() const override { return text_colour_; }
    Colour GetBackColour() const override { return back_colour_; }
    const gui::LogFont* GetFont() const override;
    const gui::LogFont* ReadFontObject() const override;
    CGridCtrl* OwnerGrid() const override { return grid_; }
    int GetMargin() const override;
    bool HasDefaultFont() const override { return !font_; }
    ~CGridCell() override;
    bool IsEditing() const override { return editing_; }
    void OnEditEnded() override;
    bool BeginEdit(int row, int col, gui::Rect rect, gui::Point point, int id,
                   EditStart start) override;
    void FinishEdit() override;
    void ResetCell() override;

  private:
    std::string text_;
    uintptr_t data_ = 0;
    int image_ = -1;
    uint32_t format_ = uint32_t(-1);
    Colour text_colour_ = CLR_DEFAULT;
    Colour back_colour_ = CLR_DEFAULT;
    std::optional<gui::LogFont> font_;
    int margin_ = -1;
    bool editing_ = false;
    CInPlaceEdit* editor_ = nullptr;  // owned by the grid
    CGridCtrl* grid_ = nullptr;
};

class CGridDefaultCell : public CGridCell {
  public:
    CGridDefaultCell();
    const RuntimeClass& GetRuntimeClass() const override { return kGridDefaultCellClass; }

    // Also re-measures the margin and size with the new font; null does nothing.
    void SetFont(const gui::LogFont* font) override;
    uint32_t GetState() const override { return CGridCell::GetState() | GRIDSTATE_READONLY; }
    const gui::LogFont* ReadFontObject() const override { return &font_object_; }
    const gui::LogFont* GetFont() const override { return &font_object_; }

    virtual int GetWidth() const { return size_.cx; }
    virtual int GetHeight() const { return size_.cy; }
    virtual void SetWidth(int w) { size_.cx = w; }
    virtual void SetHeight(int h) { size_.cy = h; }

  private:
    gui::Size size_{30, 10};
    gui::LogFont font_object_;
};

}  // namespace ferrant::controls
