# CLI test of the local game database through kxtool.
if(KX_BUILD_TESTS)
  add_test(NAME kx_catalogue.cli.db
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/cli/db_test.sh ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/kxtool)
  set_tests_properties(kx_catalogue.cli.db PROPERTIES LABELS kx_catalogue_db)
endif()
