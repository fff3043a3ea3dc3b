// Build date and time, taken from one translation unit so the banner and *IDN? agree.
#pragma once

const char* build_date();  // form "Nov 26 2020"
const char* build_time();  // form "09:43:04"
