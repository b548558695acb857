# The task run test runs kxtool over the stand-in client library.
if(KX_BUILD_TESTS AND TARGET kx_download_procedure_tests)
  add_dependencies(kx_download_procedure_tests kxtool stub_swarmelapi stub_swarmelcore)
  target_compile_definitions(kx_download_procedure_tests PRIVATE
    STUB_SWARMELAPI_SO="$<TARGET_FILE:stub_swarmelapi>"
    STUB_SWARMELCORE_SO="$<TARGET_FILE:stub_swarmelcore>")
endif()
