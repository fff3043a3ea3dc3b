// Laser time-out supervision of a unit and the conversions of its raw sensor codes.
// After every burst read the acquisition thread appends the laser and Peltier readings
// to the unit's 512-row register history; when a time-out begins it tells the TCP
// clients, writes the history to a CSV file in the save folder and starts the time-out
// dialog program.
#pragma once

struct vexa_t;

// Samples the status registers, appends one history row and reports a time-out once
// per rising edge of TOEN and (TIMEOUT or ERROVR). Runs on the unit's own thread.
void Vexa_ProcessRegisters(vexa_t& vexa);

// Writes "timeout_<unit serial>_<local time>.csv" with the whole history, oldest row
// first, into the save folder. Only logs when the folder or the file cannot be opened.
void create_timeout_log_file_(vexa_t& vexa);

// Starts the time-out dialog program, unless the ini file's timeout_dialog is not 1 or
// the dialog started before is still running.
void open_timeout_dialog(vexa_t& vexa);

// T_HOT / T_COLD code to degrees Celsius.
double adcReg2temp(int code);
// VLAS, VPELT, VLASSWP code, taken as signed 16 bits, to volts.
double adcReg2Voltage(int code);
// ILAS, IPELT code, taken as signed 16 bits, to amperes.
double adcReg2Current(int code);
// Probe temperature word to degrees Celsius.
double lis3dhReg2Temp(double code);
// 12-bit two's complement acceleration word to g.
double lis3dhReg2gee(int code);
