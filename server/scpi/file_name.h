// Names from clients that become part of a file name in the save folder (a sample-list
// file, a stream prefix) must keep the file inside that folder.
#pragma once

#include <string_view>

#include "scpi/scpi.h"

// Whether `name` names nothing outside the folder it is put in: no '/', '\', ':', "..",
// and no control character. Length limits and an empty name are the caller's to judge.
bool file_name_allowed(std::string_view name);
// Queues -224 "Illegal parameter value" for a name the handler refused (after its log
// line), so that the client that sent it learns of it.
void file_name_refused(scpi::Context& ctx);
