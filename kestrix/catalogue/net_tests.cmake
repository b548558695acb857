# The catalogue sync tests talk to the fake catalogue service, and the game-table writer tests to
# the fake game-menu server, on fixed loopback ports inside a
# private network namespace, and spawn kxtool.
if(KX_BUILD_TESTS AND TARGET kx_catalogue_tests)
  target_link_libraries(kx_catalogue_tests PRIVATE kx_netns_gtest_main fake_catalogue fake_gamemenu)
  add_dependencies(kx_catalogue_tests kxtool)
endif()
