# Shutdown probe of the process-wide objects, and its CTest runs.
add_executable(kx_shutdown_probe ${CMAKE_CURRENT_SOURCE_DIR}/probe/shutdown_probe.cpp
               ${CMAKE_CURRENT_SOURCE_DIR}/probe/probe_objects.cpp)
target_link_libraries(kx_shutdown_probe PRIVATE kx_catalogue)
if(KX_BUILD_TESTS)
  add_test(NAME kx_catalogue.lifetime.probe
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/cli/shutdown_probe_test.sh
                   ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/kx_shutdown_probe 20
                   "reverse first use|--order db,clients,sync,tasks||*ended: download tasks,catalogue sync,server clients,LocalGameDb"
                   "database only|--order db||*ended: LocalGameDb"
                   "blocked sync|--order tasks,db --blocked-sync --stop-ms 300|4000|*catalogue sync abandoned*|*ended: download tasks,catalogue sync,server clients,LocalGameDb"
                   "numeric comparison|--version 2025.10.1.1||IsGreaterThan23946 true"
                   "equal version|--version 2025.6.15.23946||IsGreaterThan23946 false")
  set_tests_properties(kx_catalogue.lifetime.probe PROPERTIES LABELS kx_catalogue_lifetime TIMEOUT 120)
endif()
