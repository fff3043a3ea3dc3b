// Cell objects: runtime classes, copying, resetting, the default fall-backs and the
// default cell's font measurement.
#include "drivers/controls/grid_cell.h"

#include "drivers/controls/grid_ctrl.h"
#include "platform/gui/system.h"

namespace ferrant::controls {

namespace {

// Gives the class records below a plain function pointer that creates a cell of the given type.
template <typename T>
std::unique_ptr<CGridCellBase> make() {
    return std::make_unique<T>();
}

}  // namespace

// The base has neither a parent nor a factory, so it ends the chain and no cell can be created
// from its record.
const RuntimeClass kGridCellBaseClass{"CGridCellBase", nullptr, nullptr};
const RuntimeClass kGridCellClass{"CGridCell", &kGridCellBaseClass, &make<CGridCell>};
const RuntimeClass kGridDefaultCellClass{"CGridDefaultCell", &kGridCellClass,
                                         &make<CGridDefaultCell>};

// Walks up the chain comparing addresses, not names. A class counts as derived from itself, and
// CGridDefaultCell reaches CGridCellBase in two steps.
bool RuntimeClass::DerivesFrom(const RuntimeClass& other) const {
    for (const RuntimeClass* c = this; c; c = c->base)
        if (c == &other) return true;
    return false;
}

CGridDefaultCell* CGridCellBase::DefaultCellOf() const {
    const CGridCtrl* grid = OwnerGrid();
    return grid ? grid->DefaultCellOf(IsFixedRow(), IsFixedCol()) : nullptr;
}

// Takes over the source's grid as well as its contents. Format and margin come from getters that
// resolve defaults in a CGridCell, so the copy is given the resolved values; a default font is
// passed on as null and stays a default.
void CGridCellBase::CopyFrom(const CGridCellBase& cell) {
    AttachGrid(cell.OwnerGrid());
    const char* text = cell.GetText();
    SetText(text ? text : "");
    SetImage(cell.GetImage());
    SetData(cell.GetData());
    SetState(cell.GetState());
    SetFormat(cell.GetFormat());
    SetTextColour(cell.GetTextColour());
    SetBackColour(cell.GetBackColour());
    SetFont(cell.HasDefaultFont() ? nullptr : cell.GetFont());
    SetMargin(cell.GetMargin());
}

std::optional<gui::Size> CGridCellBase::ImageSize() const {
    const CGridCtrl* grid = OwnerGrid();
    const gui::ImageList* images = grid ? grid->GetImageList() : nullptr;
    return images ? images->image_size(GetImage()) : std::nullopt;
}

bool CGridCellBase::TextBounds(gui::Rect& rect) const {
    if (const auto image = ImageSize()) rect.left += GetMargin() + image->cx;
    return true;
}

void CGridCell::SetFont(const gui::LogFont* font) {
    if (font)
        font_ = *font;
    else
        font_.reset();
}

// -1 marks a format that is not set, which is then looked up in the grid's default cell. Without a
// grid the result is 0.
uint32_t CGridCell::GetFormat() const {
    if (format_ != uint32_t(-1)) return format_;
    const CGridDefaultCell* d = DefaultCellOf();
    return d ? d->GetFormat() : 0;
}

int CGridCell::GetMargin() const {
    if (margin_ != -1) return margin_;
    const CGridDefaultCell* d = DefaultCellOf();
    return d ? d->GetMargin() : 0;
}

const gui::LogFont* CGridCell::GetFont() const {
    if (font_) return &*font_;
    const CGridDefaultCell* d = DefaultCellOf();
    return d ? d->GetFont() : nullptr;
}

const gui::LogFont* CGridCell::ReadFontObject() const {
    if (font_) return &*font_;
    const CGridDefaultCell* d = DefaultCellOf();
    return d ? d->ReadFontObject() : nullptr;
}

// Restores the "not set" marks that the getters test. The cell also loses its grid, so until it is
// attached again they find no default cell and return 0 or null.
void CGridCell::ResetCell() {
    CGridCellBase::ResetCell();
    text_.clear();
    image_ = -1;
    grid_ = nullptr;
    editing_ = false;
    format_ = uint32_t(-1);
    text_colour_ = back_colour_ = CLR_DEFAULT;
    margin_ = -1;
    font_.reset();
    data_ = 0;
}

CGridDefaultCell::CGridDefaultCell() {
    SetFormat(gui::DT_LEFT | gui::DT_VCENTER | gui::DT_NOPREFIX | gui::DT_END_ELLIPSIS);
    const gui::LogFont font = gui::message_font();
    SetFont(&font);
}

// Ignores null, because other cells fall back on this font. Margin and cell size are derived from
// it: the margin is the width of one space, and the size fits a 14-character sample at one and a
// half times the text height, so 17 gives 25 in whole numbers.
void CGridDefaultCell::SetFont(const gui::LogFont* font) {
    if (!font) return;
    font_object_ = *font;
    CGridCell::SetFont(font);
    gui::DcLease dc = gui::get_dc(0);
    // Without a device context nothing can be measured, so fixed values stand in.
    if (!dc) {
        SetMargin(3);
        size_ = {40, 16};
        return;
    }
    const gui::LogFont old = dc->select_font(*font);
    SetMargin(dc->text_extent(" ").cx);
    const gui::Size s = dc->text_extent(" XXXXXXXXXXXX ");
    size_ = {s.cx, s.cy * 3 / 2};
    // The previous font goes back before the lease on the context ends.
    dc->select_font(old);
}

}  // namespace ferrant::controls
