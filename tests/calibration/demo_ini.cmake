# Writes the server's ini file ${INI} with cal_path at the demo calibration set beside
# it, unless an ini file is already there.
if(NOT EXISTS "${INI}")
  file(WRITE "${INI}" "cal_path=cal\n")
endif()
