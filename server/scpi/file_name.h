// Names from clients that become part of a file name in the save folder (a sample-list
// file, a stream prefix) must keep the file inside that folder.
#pragma once

#include <string_view>

// Whether `name` names nothing outside the folder it is put in: no '/', '\', ':', "..",
// and no control character. Length limits and an empty name are the caller's to judge.
bool file_name_allowed(std::string_view name);
