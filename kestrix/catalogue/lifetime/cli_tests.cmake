# CLI test of the diskless server's version through kxtool, in a process namespace of its own
# (other tests run processes of the same name at the same time).
if(KX_BUILD_TESTS)
  add_test(NAME kx_catalogue.cli.diskless_version
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/cli/diskless_version_test.sh ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/kxtool)
  set_tests_properties(kx_catalogue.cli.diskless_version PROPERTIES LABELS kx_catalogue_lifetime SKIP_RETURN_CODE 77)
endif()
