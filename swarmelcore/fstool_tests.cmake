# The CLI test of swarmelcore_impl_tests runs build/bin/fstool.
if(KX_BUILD_TESTS AND TARGET swarmelcore_impl_tests)
  add_dependencies(swarmelcore_impl_tests fstool)
endif()
