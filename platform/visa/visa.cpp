// The process's table of VISA sessions and the calls on them. A session is shared by
// pointer, so a close never pulls a link away from an operation still running on it;
// each session runs one operation at a time.
#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/visa/link.h"
#include "platform/visa/resource.h"

namespace ferrant::platform::visa {
namespace {

constexpr ViUInt32 kDefaultTimeoutMs = 2000;
constexpr size_t kReceiveChunk = 4096;

struct Session {
    ViSession rm = VI_NULL;      // the resource manager it was opened through
    std::unique_ptr<Link> link;  // null for a resource-manager session
    std::mutex io;
    ViUInt32 timeout_ms = kDefaultTimeoutMs;
    ViByte term_char = '\n';
    bool term_enabled = false;
    std::string pending;  // bytes received beyond the end of the last read
};

class SessionTable {
  public:
    // Enters `s` under a handle never given out before; VI_NULL when the resource
    // manager `s` belongs to has been closed meanwhile.
    ViSession add(std::shared_ptr<Session> s) {
        std::lock_guard lock(mutex_);
        if (s->rm != VI_NULL && !sessions_.contains(s->rm)) return VI_NULL;
        do {
            ++last_;
        } while (last_ == VI_NULL || sessions_.contains(last_));
        sessions_.emplace(last_, std::move(s));
        return last_;
    }

    std::shared_ptr<Session> find(ViSession vi) {
        std::lock_guard lock(mutex_);
        auto it = sessions_.find(vi);
        return it == sessions_.end() ? nullptr : it->second;
    }

    // Removes `vi` and the sessions opened through it; false when it is not open.
    bool remove(ViSession vi) {
        std::vector<std::shared_ptr<Session>> closed;  // released after the lock
        std::lock_guard lock(mutex_);
        auto it = sessions_.find(vi);
        if (it == sessions_.end()) return false;
        closed.push_back(std::move(it->second));
        sessions_.erase(it);
        std::erase_if(sessions_, [&](auto& entry) {
            if (entry.second->rm != vi) return false;
            closed.push_back(std::move(entry.second));
            return true;
        });
        return true;
    }

  private:
    std::mutex mutex_;
    std::map<ViSession, std::shared_ptr<Session>> sessions_;
    ViSession last_ = VI_NULL;
};

SessionTable& sessions() {
    static SessionTable table;
    return table;
}

ViStatus status_of(int error) {
    switch (error) {
        case ETIMEDOUT:
            return VI_ERROR_TMO;
        case EPIPE:
        case ECONNRESET:
        case ECONNABORTED:
        case ENOTCONN:
        case ESHUTDOWN:
            return VI_ERROR_CONN_LOST;
        default:
            return VI_ERROR_IO;
    }
}

// The instrument session `vi`, or the status that says why there is none.
ViStatus find_instrument(ViSession vi, std::shared_ptr<Session>& s) {
    s = sessions().find(vi);
    if (!s) return VI_ERROR_INV_OBJECT;
    return s->link ? VI_SUCCESS : VI_ERROR_NSUP_OPER;
}

// The length of the pending bytes that end a read of `count`, with its status; 0 and
// VI_SUCCESS while the read must wait for more.
std::pair<size_t, ViStatus> complete_read(const Session& s, size_t count) {
    if (s.term_enabled) {
        size_t at = s.pending.find(static_cast<char>(s.term_char));
        if (at != std::string::npos && at < count) return {at + 1, VI_SUCCESS_TERM_CHAR};
    }
    if (s.pending.size() >= count) return {count, VI_SUCCESS_MAX_CNT};
    return {0, VI_SUCCESS};
}

ViStatus deliver(Session& s, size_t n, ViPBuf buf, ViPUInt32 got, ViStatus status) {
    s.pending.copy(reinterpret_cast<char*>(buf), n);
    s.pending.erase(0, n);
    if (got) *got = static_cast<ViUInt32>(n);
    return status;
}

}  // namespace

extern "C" {

ViStatus viOpenDefaultRM(ViPSession rm) {
    if (!rm) return VI_ERROR_USER_BUF;
    *rm = sessions().add(std::make_shared<Session>());
    return VI_SUCCESS;
}

ViStatus viOpen(ViSession rm, ViConstRsrc name, ViAccessMode, ViUInt32, ViPSession vi) {
    std::shared_ptr<Session> manager = sessions().find(rm);
    if (!manager) return VI_ERROR_INV_OBJECT;
    if (manager->link) return VI_ERROR_NSUP_OPER;
    if (!vi) return VI_ERROR_USER_BUF;
    *vi = VI_NULL;
    std::optional<Resource> resource = name ? parse_resource(name) : std::nullopt;
    if (!resource) return VI_ERROR_INV_RSRC_NAME;
    OpenedLink opened =
        resource->kind == Resource::Kind::tcp_socket
            ? open_tcp_link(resource->host, resource->port, poll_timeout(kDefaultTimeoutMs))
            : open_serial_link(resource->device);
    if (!opened.link) return opened.status;
    auto s = std::make_shared<Session>();
    s->rm = rm;
    s->link = std::move(opened.link);
    *vi = sessions().add(std::move(s));
    return *vi == VI_NULL ? VI_ERROR_INV_OBJECT : VI_SUCCESS;
}

ViStatus viClose(ViObject vi) {
    return sessions().remove(vi) ? VI_SUCCESS : VI_ERROR_INV_OBJECT;
}

ViStatus viWrite(ViSession vi, ViConstBuf buf, ViUInt32 count, ViPUInt32 written) {
    std::shared_ptr<Session> s;
    if (ViStatus st = find_instrument(vi, s); st != VI_SUCCESS) return st;
    if (written) *written = 0;
    if (!buf && count > 0) return VI_ERROR_USER_BUF;
    std::lock_guard lock(s->io);
    net::IoResult r =
        s->link->send({reinterpret_cast<const char*>(buf), count}, poll_timeout(s->timeout_ms));
    if (written) *written = static_cast<ViUInt32>(std::max(r.value, 0L));
    return r.error == 0 ? VI_SUCCESS : status_of(r.error);
}

ViStatus viRead(ViSession vi, ViPBuf buf, ViUInt32 count, ViPUInt32 got) {
    std::shared_ptr<Session> s;
    if (ViStatus st = find_instrument(vi, s); st != VI_SUCCESS) return st;
    if (got) *got = 0;
    if (!buf && count > 0) return VI_ERROR_USER_BUF;
    std::lock_guard lock(s->io);
    const Deadline deadline(poll_timeout(s->timeout_ms));
    for (;;) {
        if (auto [n, status] = complete_read(*s, count); status != VI_SUCCESS)
            return deliver(*s, n, buf, got, status);
        char chunk[kReceiveChunk];
        net::IoResult r = s->link->receive(chunk, deadline.remaining_ms());
        if (r.value > 0) {
            s->pending.append(chunk, static_cast<size_t>(r.value));
            continue;
        }
        if (r.value < 0 && (r.error == EAGAIN || r.error == EINTR)) continue;
        ViStatus failure = r.value == 0 ? VI_ERROR_CONN_LOST : status_of(r.error);
        return deliver(*s, s->pending.size(), buf, got, failure);
    }
}

ViStatus viSetAttribute(ViObject vi, ViAttr attribute, ViAttrState value) {
    std::shared_ptr<Session> s;
    if (ViStatus st = find_instrument(vi, s); st != VI_SUCCESS)
        return st == VI_ERROR_NSUP_OPER ? VI_ERROR_NSUP_ATTR : st;
    std::lock_guard lock(s->io);
    switch (attribute) {
        case VI_ATTR_TMO_VALUE:
            if (value > VI_TMO_INFINITE) return VI_ERROR_NSUP_ATTR_STATE;
            s->timeout_ms = static_cast<ViUInt32>(value);
            return VI_SUCCESS;
        case VI_ATTR_TERMCHAR:
            if (value > 0xFF) return VI_ERROR_NSUP_ATTR_STATE;
            s->term_char = static_cast<ViByte>(value);
            return VI_SUCCESS;
        case VI_ATTR_TERMCHAR_EN:
            if (value != VI_FALSE && value != VI_TRUE) return VI_ERROR_NSUP_ATTR_STATE;
            s->term_enabled = value == VI_TRUE;
            return VI_SUCCESS;
        default:
            return s->link->set_serial(attribute, value);
    }
}

}  // extern "C"

}  // namespace ferrant::platform::visa
