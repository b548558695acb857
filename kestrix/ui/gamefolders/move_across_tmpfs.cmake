# The move tests once more with game disk E on a tmpfs of their own (tests/move_across_tmpfs.sh).
if(KX_BUILD_TESTS)
  add_test(NAME move_command.across_tmpfs
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/move_across_tmpfs.sh $<TARGET_FILE:kx_ui_gamefolders_tests>)
  set_tests_properties(move_command.across_tmpfs PROPERTIES LABELS kx_ui SKIP_RETURN_CODE 77 TIMEOUT 120)
endif()
