// TCP socket resources over the platform's socket wrappers.
#include <cerrno>
#include <climits>

#include "platform/visa/link.h"

namespace ferrant::platform::visa {
namespace {

// Adapts the socket wrappers to the Link interface: open_tcp_link connects and hands the
// descriptor to a TcpLink, which closes it when destroyed.
class TcpLink final : public Link {
  public:
    explicit TcpLink(int fd) : fd_(fd) {}
    ~TcpLink() override { net::close_socket(fd_); }
    TcpLink(const TcpLink&) = delete;
    TcpLink& operator=(const TcpLink&) = delete;

    net::IoResult send(std::string_view data, int timeout_ms) override {
        // No limit becomes INT_MAX ms, about 24.8 days, whereas receive passes a negative time-out
        // on unchanged.
        return net::send_all(fd_, data, timeout_ms < 0 ? INT_MAX : timeout_ms);
    }
    net::IoResult receive(std::span<char> buf, int timeout_ms) override {
        return net::receive_some(fd_, buf, timeout_ms);
    }
    ViStatus set_serial(ViAttr, ViAttrState) override { return VI_ERROR_NSUP_ATTR; }

  private:
    int fd_;
};

}  // namespace

OpenedLink open_tcp_link(const std::string& host, uint16_t port, int timeout_ms) {
    net::IoResult r = net::connect_to(host, port, timeout_ms < 0 ? INT_MAX : timeout_ms);
    // Only a time-out keeps its own status; other connection errors are reported as resource not
    // found. On success, value is the descriptor.
    if (r.value < 0) return {nullptr, r.error == ETIMEDOUT ? VI_ERROR_TMO : VI_ERROR_RSRC_NFOUND};
    return {std::make_unique<TcpLink>(static_cast<int>(r.value)), VI_SUCCESS};
}

}  // namespace ferrant::platform::visa
