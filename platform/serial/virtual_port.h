// A virtual serial port pair as a pseudo-terminal. The server keeps the master end and
// also holds the slave end open, so that its reads go on when a client closes the port;
// the public end "COM<n>" is a symbolic link to the slave's device in a folder, and a
// link that exists means the name is taken. The line is raw: echo, canonical input,
// signal characters, flow control and CR/LF mapping would change binary replies.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <span>
#include <string>

namespace ferrant::platform::serial {

// An open file descriptor, closed at destruction.
class Descriptor {
  public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(Descriptor&& other) noexcept;
    Descriptor& operator=(Descriptor&& other) noexcept;

    int get() const { return fd_; }
    bool is_open() const { return fd_ >= 0; }
    // Closes the descriptor; false (errno set) when close failed.
    bool reset();

  private:
    int fd_ = -1;
};

struct PortPair {
    Descriptor master;           // the server's end, non-blocking
    Descriptor slave;            // held open, never read
    std::string slaveName;       // such as "/dev/pts/3"
    std::filesystem::path link;  // the public name, empty when there is no pair
};

enum class CreateResult {
    Created,
    NameTaken,  // `link` exists already
    Failed,     // errno tells why
};

// Opens a pseudo-terminal and makes `link` point to its slave. Nothing is left open
// unless the pair was created.
CreateResult CreatePair(const std::filesystem::path& link, PortPair& pair);

// Closes both ends and removes the link; false (errno set) when a step failed. The pair
// is empty afterwards in any case.
bool DeletePair(PortPair& pair);

// The step of setting the line that failed.
enum class LineStep { None, GetState, SetState };
// Makes the line raw at 9600 Bd, 8 data bits, no parity, 1 stop bit, no flow control.
LineStep set_line(const PortPair& pair);

// Bytes waiting to be read on the server's end; -1 on failure.
long bytes_waiting(const PortPair& pair);
// Reads what is there, at most buf.size() bytes, without waiting; -1 on failure, 0 when
// nothing came.
ssize_t read_some(const PortPair& pair, std::span<char> buf);
// Writes what the terminal takes now; the bytes written, -1 on failure.
ssize_t write_some(const PortPair& pair, std::span<const char> bytes);

}  // namespace ferrant::platform::serial
