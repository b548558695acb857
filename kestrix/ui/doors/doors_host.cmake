# A small window program that opens the doors as kestrix does, for the tests that start it twice
# and talk to it from outside (kestrix/ui/doors/tests, tools/kestrix-ipc/tests).
if(KX_BUILD_TESTS)
  add_executable(kx_doors_host ${CMAKE_CURRENT_SOURCE_DIR}/host/doors_host.cpp)
  target_link_libraries(kx_doors_host PRIVATE kx_ui_doors kx_common_doors kx_common platform Qt6::Widgets)
  add_dependencies(kx_ui_doors_tests kx_doors_host)
endif()
