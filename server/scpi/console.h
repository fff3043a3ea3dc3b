// The server's console: a line editor on the keyboard with a cursor and a history,
// shortcut commands, and the query loop that repeats one command at an interval. Lines
// run on the console's parser context under the list lock; replies go to standard
// output, the edit line shares standard error with the log printer.
#pragma once

#include <atomic>
#include <string>
#include <string_view>
#include <thread>

#include "scpi/scpi.h"

struct vexa_list_t;

// The query loop. `interval` and `command` are written only while no loop runs;
// `running` is set before the loop thread starts and cleared as its last act, so a
// thread seen not running holds no lock any more and can be joined at once.
struct term_loop_t {
    int interval = 500;  // ms between two runs
    std::string command;
    std::atomic<bool> running{false};
    std::atomic<bool> stop{false};
    std::thread thread;
};

extern term_loop_t termLoop;

// Thread body: reads keys until the exit request is set or the console is asked to
// stop (state 0xFF). Started by the TCP thread and joined by it.
void consoleThread(vexa_list_t* list);

// Runs a line (ended by '\r') on `ctx`, whose user pointer is the unit list: shortcuts
// are expanded, a line starting with "l" starts the query loop. Returns 1 when it
// handled the line, 0 when the line is longer than 32 characters (the caller parses it
// itself). Called with the list lock held.
int preParseSCPICommand(scpi::Context& ctx, std::string_view line);

// Thread body of the query loop: runs termLoop.command on the loop context every
// termLoop.interval ms until stopped or until the command fails.
void loopThread(vexa_list_t* list);

// Blanks the edit line and shows the history entry under the history cursor (an empty
// line past the last entry).
void printOldSCPICommand();

// Interval 500 ms, no command, not running, stop flag clear.
void resetTermLoop();

// Stops a running query loop and joins its thread, also one that ended by itself. The
// caller holds neither the list lock nor the terminal lock: the loop takes both.
void stopTermLoop();
