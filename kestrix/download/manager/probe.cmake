# The shutdown probe with the download task manager among its first-use objects.
add_executable(kx_shutdown_probe_manager ${CMAKE_SOURCE_DIR}/kestrix/catalogue/probe/shutdown_probe.cpp
               ${CMAKE_SOURCE_DIR}/kestrix/catalogue/probe/probe_objects.cpp
               ${CMAKE_CURRENT_SOURCE_DIR}/probe/manager_probe_object.cpp)
target_link_libraries(kx_shutdown_probe_manager PRIVATE kx_download_manager kx_catalogue)
if(KX_BUILD_TESTS)
  add_test(NAME kx_download_manager.probe
           COMMAND bash ${CMAKE_SOURCE_DIR}/kestrix/catalogue/tests/cli/shutdown_probe_test.sh
                   ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/kx_shutdown_probe_manager 20
                   "manager first|--order manager,db,clients,sync,tasks||*ended: *download task manager*catalogue sync,server clients,LocalGameDb*"
                   "manager last|--order db,clients,sync,tasks,manager||*ended: *download task manager*catalogue sync,server clients,LocalGameDb*"
                   "tasks then manager|--order tasks,manager||*ended: *download task manager*catalogue sync,server clients,LocalGameDb*")
  set_tests_properties(kx_download_manager.probe PROPERTIES LABELS kx_download_manager TIMEOUT 180)
endif()
