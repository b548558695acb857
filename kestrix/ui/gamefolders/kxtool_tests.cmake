# kxtool game delete|move|change-disk (tests/kxtool_game_commands.sh).
if(KX_BUILD_TESTS)
  add_test(NAME kx_ui_gamefolders.cli.kxtool_game_commands
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/kxtool_game_commands.sh ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/kxtool)
  set_tests_properties(kx_ui_gamefolders.cli.kxtool_game_commands PROPERTIES LABELS kx_ui TIMEOUT 120)
endif()
