# CLI test of the game records and the game-menu server address through kxtool.
if(KX_BUILD_TESTS)
  add_test(NAME kx_catalogue.cli.records
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/cli/records_test.sh ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
  set_tests_properties(kx_catalogue.cli.records PROPERTIES LABELS kx_catalogue_db)
endif()
