# The catalogue sync tests talk to the fake catalogue service on fixed loopback ports inside a
# private network namespace, and spawn kxtool.
if(KX_BUILD_TESTS AND TARGET kx_catalogue_tests)
  target_link_libraries(kx_catalogue_tests PRIVATE kx_netns_gtest_main fake_catalogue)
  add_dependencies(kx_catalogue_tests kxtool)
endif()
