# Network tests of this module run in a private network namespace against the loopback fakes,
# and the CLI tests spawn kxtool.
if(KX_BUILD_TESTS AND TARGET kx_common_tests)
  target_link_libraries(kx_common_tests PRIVATE kx_netns_gtest_main fake_gamemenu fake_catalogue)
  add_dependencies(kx_common_tests kxtool)
endif()
