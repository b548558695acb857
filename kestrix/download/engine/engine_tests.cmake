# The engine tests load the stand-in libraries, run the stand-in service program and kxtool, and
# the real transfer service program when the build has one.
if(KX_BUILD_TESTS AND TARGET kx_download_engine_tests)
  add_dependencies(kx_download_engine_tests kxtool stub_swarmelapi stub_swarmelapi_noaccount stub_swarmelcore
    fake-swarmelsrv swarmelapi swarmelcore)
  target_compile_definitions(kx_download_engine_tests PRIVATE
    STUB_SWARMELAPI_SO="$<TARGET_FILE:stub_swarmelapi>"
    STUB_SWARMELAPI_NOACCOUNT_SO="$<TARGET_FILE:stub_swarmelapi_noaccount>"
    STUB_SWARMELCORE_SO="$<TARGET_FILE:stub_swarmelcore>"
    KX_DIST_DIR="${KX_DIST_DIR}")
  if(TARGET swarmelsrv)
    add_dependencies(kx_download_engine_tests swarmelsrv)
    target_compile_definitions(kx_download_engine_tests PRIVATE REAL_SWARMELSRV="$<TARGET_FILE:swarmelsrv>")
  endif()
endif()
