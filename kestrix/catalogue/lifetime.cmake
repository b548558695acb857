# Shutdown probe of the process-wide objects, and its CTest runs.
add_executable(kx_shutdown_probe ${CMAKE_CURRENT_SOURCE_DIR}/probe/shutdown_probe.cpp
               ${CMAKE_CURRENT_SOURCE_DIR}/probe/probe_objects.cpp)
target_link_libraries(kx_shutdown_probe PRIVATE kx_catalogue)
if(KX_BUILD_TESTS)
  add_test(NAME kx_catalogue.lifetime.probe
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/cli/shutdown_probe_test.sh
                   ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/kx_shutdown_probe 20)
  set_tests_properties(kx_catalogue.lifetime.probe PROPERTIES LABELS kx_catalogue_lifetime TIMEOUT 120)
endif()
