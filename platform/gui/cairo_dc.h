// A device context that paints into a cairo image surface and can save it as a PNG; its
// memory contexts are cairo image surfaces too.
// Text is set in DejaVu Sans at the font's pixel height; layout still follows the fixed
// metrics of the base class, so a picture matches the recorded calls.
#pragma once

#include <memory>
#include <string>

#include "platform/gui/dc.h"

namespace ferrant::platform::gui {

class CairoDc final : public DeviceContext {
  public:
    CairoDc(int32_t width, int32_t height);
    ~CairoDc() override;

    void fill_rect(const Rect& r, Colour c) override;
    void frame_rect(const Rect& r, Colour c) override;
    void invert_rect(const Rect& r) override;
    void line_to(Point p) override;
    void rectangle(const Rect& r) override;
    void polygon(std::span<const Point> points) override;
    void draw_edge(const Rect& r, uint32_t edge, uint32_t flags) override;
    void text_out(Point p, std::string_view text) override;
    std::unique_ptr<DeviceContext> create_compatible(Size size) override;
    // Copies only from another cairo context.
    void bit_blt(const Rect& dst, const DeviceContext& src, Point from) override;
    void draw_image(Point p, Size size, std::span<const Colour> pixels) override;

    // The colour of the surface's pixel at `p` (surface coordinates); 0 outside it.
    Colour pixel(Point p) const;
    // False when the file cannot be written.
    bool write_png(const std::string& path);

  protected:
    void draw_text_line(const Rect& r, std::string_view line, uint32_t format) override;

  private:
    void begin(Colour c);
    void stroke_line(Point a, Point b, Colour c);

    struct Surface;
    std::unique_ptr<Surface> surface_;
};

}  // namespace ferrant::platform::gui
