# The program from the outside, one script per road through its start and end, each on a copy
# of the install tree in a private network namespace.
if(KX_BUILD_TESTS)
  foreach(road first_start purge guard config_ini check_service exit_from_menus settings_from_dispatcher)
    add_test(NAME kx_ui_app.road_${road}
             COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/roads/${road}.sh ${CMAKE_RUNTIME_OUTPUT_DIRECTORY} ${KX_DIST_DIR})
    set_tests_properties(kx_ui_app.road_${road} PROPERTIES LABELS kx_ui TIMEOUT 120 SKIP_RETURN_CODE 77)
  endforeach()
  add_dependencies(kx_ui_app_tests kestrix swarmelsrv swarmelapi swarmelcore svcctl)
endif()
