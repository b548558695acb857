# The whole window from the outside: "kxui show window" ended by SIGTERM while the catalogue
# refresh waits on a silent catalogue service.
if(KX_BUILD_TESTS)
  add_test(NAME kx_ui_window.main_window_sigterm_during_refresh
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/cli/sigterm_during_refresh.sh ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/kxui)
  set_tests_properties(kx_ui_window.main_window_sigterm_during_refresh PROPERTIES LABELS kx_ui TIMEOUT 60)
endif()
if(KX_BUILD_TESTS)
  add_test(NAME kx_ui_window.main_window_tray_under_xvfb
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/cli/tray_under_xvfb.sh ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/kxui)
  set_tests_properties(kx_ui_window.main_window_tray_under_xvfb PROPERTIES LABELS kx_ui TIMEOUT 60)
endif()
if(KX_BUILD_TESTS)
  add_test(NAME kx_ui_window.main_window_doors_from_outside
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/cli/doors_from_outside.sh ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
  set_tests_properties(kx_ui_window.main_window_doors_from_outside PROPERTIES LABELS kx_ui TIMEOUT 90)
endif()
