# Deployment values of the tracker protocol. The tree carries only test values; a release build
# sets the real ones on the command line.
set(KX_TRACKER_REG_NAME "kxtestn" CACHE STRING "Seven letters of the tracker registration name")
set(KX_TRACKER_CREDENTIAL "kxtest01" CACHE STRING "Eight-character login credential of the connection library")
set(KX_TRACKER_DEFAULT_HOST "tracker.invalid" CACHE STRING "Tracker host used when the settings name none")
if(NOT KX_TRACKER_REG_NAME MATCHES "^[A-Za-z][A-Za-z][A-Za-z][A-Za-z][A-Za-z][A-Za-z][A-Za-z]$")
  message(FATAL_ERROR "KX_TRACKER_REG_NAME must be exactly 7 letters")
endif()
string(LENGTH "${KX_TRACKER_CREDENTIAL}" _kx_cred_len)
if(NOT _kx_cred_len EQUAL 8 OR KX_TRACKER_CREDENTIAL MATCHES "[^ -~]")
  message(FATAL_ERROR "KX_TRACKER_CREDENTIAL must be exactly 8 printable ASCII characters")
endif()
if(KX_TRACKER_DEFAULT_HOST STREQUAL "" OR KX_TRACKER_DEFAULT_HOST MATCHES "[^A-Za-z0-9.-]")
  message(FATAL_ERROR "KX_TRACKER_DEFAULT_HOST must be a host name")
endif()
set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/tracker_build_settings.cpp PROPERTIES COMPILE_DEFINITIONS
  "KX_TRACKER_REG_NAME=\"${KX_TRACKER_REG_NAME}\";KX_TRACKER_CREDENTIAL=\"${KX_TRACKER_CREDENTIAL}\";KX_TRACKER_DEFAULT_HOST=\"${KX_TRACKER_DEFAULT_HOST}\"")
