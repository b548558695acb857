# The tests listen on loopback inside a private network namespace.
if(KX_BUILD_TESTS AND TARGET swarmelconn_tests)
  target_link_libraries(swarmelconn_tests PRIVATE kx_netns_gtest_main)
endif()
