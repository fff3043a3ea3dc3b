// The suite's instrument link, shared by the host and the driver: the host derives its
// links from this class and passes a pointer into the exports, which call the virtual
// operations by their place in the table. The order and the argument lists of the
// virtual operations are therefore fixed; the unnamed slots are the host's and keep
// their places only.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>

namespace ferrant::talvor {

class CComm {
  public:
    CComm() = default;
    CComm(const CComm&) = delete;
    CComm& operator=(const CComm&) = delete;

    virtual ~CComm() = default;                     // 0
    virtual bool Slot1(uint32_t) { return false; }  // 1
    // Sends one complete command; the link adds the line end its bus needs.
    virtual void Write(const char* command) = 0;  // 2
    // The instrument's answer in `reply` (empty when nothing came), at most `max` characters.
    virtual int Read(std::string& reply, int max, bool flag) {  // 3
        reply.assign(size_t(max > 0 ? max : 0) + 1, '\0');
        int result = ReadRaw(reply.data(), flag, max);
        reply.resize(reply.find('\0'));
        return result;
    }
    virtual int ReadInto(char* buffer, int max) { return ReadRaw(buffer, true, max); }  // 4
    // Reads at most `max` characters into `buffer`, zero-terminated.
    virtual int ReadRaw(char* buffer, bool flag, int max) = 0;  // 5
    virtual void Slot6(uint32_t) {}                             // 6
    virtual void Slot7() = 0;                                   // 7
    virtual void Slot8(uint32_t, uint32_t) {}                   // 8
    virtual void Slot9(uint32_t, uint32_t) {}                   // 9
    // Ends the link's use by this driver.
    virtual void Close() {}  // 10
    virtual void Slot11() {}
    virtual void Slot12() {}
    virtual void Slot13() {}
    virtual void Slot14() {}
    virtual void Slot15() {}
    virtual void Slot16() {}
    virtual int Slot17() { return 0; }
    virtual int Slot18() { return 0; }
    // "*STB?" and the reply's leading decimal integer; a longer digit string than a
    // 32-bit integer holds counts as its largest value.
    virtual uint16_t ReadStatusByte() {  // 19
        Write("*STB?");
        std::string reply;
        Read(reply, 512, false);
        size_t i = 0;
        while (i < reply.size() && reply[i] == ' ') ++i;
        bool negative = i < reply.size() && reply[i] == '-';
        if (i < reply.size() && (reply[i] == '-' || reply[i] == '+')) ++i;
        int64_t value = 0;
        for (; i < reply.size() && std::isdigit(static_cast<unsigned char>(reply[i])); ++i)
            value = std::min<int64_t>(value * 10 + (reply[i] - '0'), INT32_MAX);
        return uint16_t(negative ? -value : value);
    }
    virtual int Slot20(uint32_t, uint32_t, uint32_t) { return 0; }  // 20
    virtual bool Slot21() { return false; }                         // 21
    // "host:port" for a socket link.
    virtual std::string GetAddress() { return "_"; }  // 22

    // The text with its backslash escapes turned into characters: \" \' \\ \b \f \n \r
    // \t \v as in C, a backslash and hexadecimal digits the one character of that code
    // (its low byte); any other backslash stays with what follows it.
    static std::string ExpandEscapes(std::string_view text);

  private:
    std::string text1_;
    std::string text2_ = "\n";
    std::string text3_ = "\n";
};

}  // namespace ferrant::talvor
