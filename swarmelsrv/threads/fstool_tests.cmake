# The server thread's tests make their folders' images with build/bin/fstool.
if(KX_BUILD_TESTS AND TARGET swarmelsrv_threads_tests)
  add_dependencies(swarmelsrv_threads_tests fstool)
endif()
