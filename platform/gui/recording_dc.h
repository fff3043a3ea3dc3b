// A device context that writes nothing anywhere: it logs every call with its arguments
// as one line of text ("fill_rect 0 0 10 10 ffffff"), or, in counting mode, only counts
// the calls, so benchmarks measure the caller and not the log. Its memory contexts write
// into the same log (they must not outlive it); a block copy or an image is one line.
#pragma once

#include <string>
#include <vector>

#include "platform/gui/dc.h"

namespace ferrant::platform::gui {

class RecordingDc final : public DeviceContext {
  public:
    enum class Mode { log, count };
    explicit RecordingDc(Mode mode = Mode::log) : mode_(mode) {}
    // A memory context of `log`: its calls go to log's list.
    explicit RecordingDc(RecordingDc& log) : mode_(log.mode_), log_(log.log_ ? log.log_ : &log) {}

    int save_dc() override;
    void restore_dc(int id) override;
    int set_bk_mode(int mode) override;
    Colour set_text_colour(Colour c) override;
    Colour set_bk_colour(Colour c) override;
    uint32_t set_text_align(uint32_t align) override;
    Pen select_pen(const Pen& p) override;
    Brush select_brush(const Brush& b) override;
    LogFont select_font(const LogFont& f) override;
    Point set_window_origin(Point p) override;
    void fill_rect(const Rect& r, Colour c) override;
    void frame_rect(const Rect& r, Colour c) override;
    void invert_rect(const Rect& r) override;
    void move_to(Point p) override;
    void line_to(Point p) override;
    void rectangle(const Rect& r) override;
    void polygon(std::span<const Point> points) override;
    void draw_edge(const Rect& r, uint32_t edge, uint32_t flags) override;
    void text_out(Point p, std::string_view text) override;
    void draw_frame_control(const Rect& r, uint32_t kind, uint32_t state) override;
    void draw_focus_rect(const Rect& r) override;
    std::unique_ptr<DeviceContext> create_compatible(Size size) override;
    void bit_blt(const Rect& dst, const DeviceContext& src, Point from) override;
    void draw_image(Point p, Size size, std::span<const Colour> pixels) override;

    const std::vector<std::string>& calls() const { return calls_; }
    size_t count() const { return count_; }
    void clear() {
        calls_.clear();
        count_ = 0;
    }

  protected:
    void draw_text_line(const Rect& r, std::string_view line, uint32_t format) override;

  private:
    void note(std::string line);
    bool logging() const { return mode_ == Mode::log; }

    Mode mode_;
    RecordingDc* log_ = nullptr;  // the context whose log this one writes into; null: its own
    std::vector<std::string> calls_;
    size_t count_ = 0;
};

}  // namespace ferrant::platform::gui
