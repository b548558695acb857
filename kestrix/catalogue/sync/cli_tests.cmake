# CLI tests of the catalogue parse and merge through kxtool.
if(KX_BUILD_TESTS)
  add_test(NAME kx_catalogue.cli.parse_catalogue
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/cli/parse_catalogue_test.sh ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/kxtool)
  add_test(NAME kx_catalogue.cli.merge
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/cli/merge_test.sh ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/kxtool)
  add_test(NAME kx_catalogue.cli.merge_full_disk
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/cli/merge_full_disk_test.sh ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/kxtool)
  set_tests_properties(kx_catalogue.cli.parse_catalogue kx_catalogue.cli.merge kx_catalogue.cli.merge_full_disk
                       PROPERTIES LABELS kx_catalogue_sync)
  set_tests_properties(kx_catalogue.cli.merge_full_disk PROPERTIES SKIP_RETURN_CODE 77)
endif()
