# CLI tests of the catalogue parse through kxtool.
if(KX_BUILD_TESTS)
  add_test(NAME kx_catalogue.cli.parse_catalogue
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/cli/parse_catalogue_test.sh ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/kxtool)
  set_tests_properties(kx_catalogue.cli.parse_catalogue PROPERTIES LABELS kx_catalogue)
endif()
