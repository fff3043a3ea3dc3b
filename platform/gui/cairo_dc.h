// A device context that paints into a cairo image surface and can save it as a PNG.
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
