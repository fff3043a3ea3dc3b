// The VISA calls the host drivers use, declared here with the VISA names, types and
// numbers. Two kinds of resource are offered: "TCPIP[n]::host::port::SOCKET" (a raw TCP
// connection) and serial ports, "ASRL<n>[::INSTR]" for /dev/ttyS<n-1> or
// "ASRL/dev/<path>[::INSTR]" for any terminal device. Keywords are matched without
// regard to case. The calls live in the shared library libferrant_visa.so, so that a
// host and the drivers it loads use one table of sessions.
// A negative status is a failure; 0 and the positive completion codes are success.
#pragma once

#include <cstdint>

namespace ferrant::platform::visa {

using ViUInt32 = uint32_t;
using ViInt32 = int32_t;
using ViUInt16 = uint16_t;
using ViByte = unsigned char;
using ViChar = char;
using ViBoolean = ViUInt16;
using ViStatus = ViInt32;
using ViObject = ViUInt32;
using ViSession = ViObject;
using ViAttr = ViUInt32;
using ViAttrState = uint64_t;
using ViAccessMode = ViUInt32;
using ViConstRsrc = const ViChar*;
using ViConstBuf = const ViByte*;
using ViPBuf = ViByte*;
using ViPUInt32 = ViUInt32*;
using ViPSession = ViSession*;

inline constexpr ViSession VI_NULL = 0;
inline constexpr ViBoolean VI_FALSE = 0;
inline constexpr ViBoolean VI_TRUE = 1;
inline constexpr ViAccessMode VI_NO_LOCK = 0;

inline constexpr ViStatus VI_SUCCESS = 0;
// A read ended at the termination character.
inline constexpr ViStatus VI_SUCCESS_TERM_CHAR = 0x3FFF0005;
// A read ended because the requested count arrived.
inline constexpr ViStatus VI_SUCCESS_MAX_CNT = 0x3FFF0006;

// Failure codes are negative as 32-bit values.
inline constexpr ViStatus vi_error(uint32_t code) {
    return static_cast<ViStatus>(code);
}
inline constexpr ViStatus VI_ERROR_SYSTEM_ERROR = vi_error(0xBFFF0000);
// Not a session, a session already closed, or the wrong kind of session for the call.
inline constexpr ViStatus VI_ERROR_INV_OBJECT = vi_error(0xBFFF000E);
inline constexpr ViStatus VI_ERROR_RSRC_NFOUND = vi_error(0xBFFF0011);
inline constexpr ViStatus VI_ERROR_INV_RSRC_NAME = vi_error(0xBFFF0012);
inline constexpr ViStatus VI_ERROR_TMO = vi_error(0xBFFF0015);
inline constexpr ViStatus VI_ERROR_NSUP_ATTR = vi_error(0xBFFF001D);
inline constexpr ViStatus VI_ERROR_NSUP_ATTR_STATE = vi_error(0xBFFF001E);
inline constexpr ViStatus VI_ERROR_IO = vi_error(0xBFFF003E);
inline constexpr ViStatus VI_ERROR_NSUP_OPER = vi_error(0xBFFF0067);
inline constexpr ViStatus VI_ERROR_USER_BUF = vi_error(0xBFFF0071);
inline constexpr ViStatus VI_ERROR_INV_LENGTH = vi_error(0xBFFF0083);
inline constexpr ViStatus VI_ERROR_CONN_LOST = vi_error(0xBFFF00A6);

// Milliseconds that one read or write may take; default 2000.
inline constexpr ViAttr VI_ATTR_TMO_VALUE = 0x3FFF001A;
inline constexpr ViUInt32 VI_TMO_IMMEDIATE = 0;
inline constexpr ViUInt32 VI_TMO_INFINITE = 0xFFFFFFFF;
// The termination character (default '\n') and whether reads end at it (default off).
inline constexpr ViAttr VI_ATTR_TERMCHAR = 0x3FFF0018;
inline constexpr ViAttr VI_ATTR_TERMCHAR_EN = 0x3FFF0038;
// Serial settings, for ASRL resources only; a port opens raw at 9600 baud, 8N1, no
// flow control.
inline constexpr ViAttr VI_ATTR_ASRL_BAUD = 0x3FFF0021;
inline constexpr ViAttr VI_ATTR_ASRL_DATA_BITS = 0x3FFF0022;  // 5 to 8
inline constexpr ViAttr VI_ATTR_ASRL_PARITY = 0x3FFF0023;
inline constexpr ViAttr VI_ATTR_ASRL_STOP_BITS = 0x3FFF0024;
inline constexpr ViAttr VI_ATTR_ASRL_FLOW_CNTRL = 0x3FFF0025;
inline constexpr ViAttrState VI_ASRL_PAR_NONE = 0;
inline constexpr ViAttrState VI_ASRL_PAR_ODD = 1;
inline constexpr ViAttrState VI_ASRL_PAR_EVEN = 2;
inline constexpr ViAttrState VI_ASRL_STOP_ONE = 10;
inline constexpr ViAttrState VI_ASRL_STOP_TWO = 20;
inline constexpr ViAttrState VI_ASRL_FLOW_NONE = 0;

extern "C" {

// Opens a session to the resource manager, through which resources are opened.
ViStatus viOpenDefaultRM(ViPSession rm);

// Opens `name` through the resource-manager session `rm`. Sessions are never locked:
// `mode` and `open_timeout_ms` (which bounds the wait for a lock) are not used.
// VI_ERROR_INV_RSRC_NAME: a name of neither form; VI_ERROR_RSRC_NFOUND: no such host,
// nothing listening, no such terminal device; VI_ERROR_TMO: the connection took longer
// than the default time-out.
ViStatus viOpen(ViSession rm, ViConstRsrc name, ViAccessMode mode, ViUInt32 open_timeout_ms,
                ViPSession vi);

// Closes a session; closing a resource-manager session closes every session opened
// through it.
ViStatus viClose(ViObject vi);

// Sends `count` bytes as they stand. `written` (may be null) receives the bytes sent,
// also when the write fails part-way.
ViStatus viWrite(ViSession vi, ViConstBuf buf, ViUInt32 count, ViPUInt32 written);

// Reads into `buf` without adding a terminator. The read ends when `count` bytes have
// come (VI_SUCCESS_MAX_CNT) or, when enabled, with the termination character
// (VI_SUCCESS_TERM_CHAR); bytes after it stay for the next read. After the time-out it
// fails with VI_ERROR_TMO; a closed connection gives VI_ERROR_CONN_LOST. `got` (may be
// null) receives the bytes placed, also those of a failed read.
ViStatus viRead(ViSession vi, ViPBuf buf, ViUInt32 count, ViPUInt32 got);

// Sets one of the attributes above. VI_ERROR_NSUP_ATTR: an attribute the session does
// not have; VI_ERROR_NSUP_ATTR_STATE: a value it does not take.
ViStatus viSetAttribute(ViObject vi, ViAttr attribute, ViAttrState value);

}  // extern "C"

}  // namespace ferrant::platform::visa
