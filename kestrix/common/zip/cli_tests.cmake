# CLI tests of the zip reader through kxtool.
if(KX_BUILD_TESTS)
  add_test(NAME kx_common.cli.unzip0
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/cli/unzip0_test.sh ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/kxtool)
  set_tests_properties(kx_common.cli.unzip0 PROPERTIES LABELS kx_common_zip)
endif()
