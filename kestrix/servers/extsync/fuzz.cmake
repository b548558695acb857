# The tTemp4 row reader joins the reply fuzzer of the package transport (kestrix/common/net/
# fuzz.cmake): selector bytes 0xE0 to 0xEF go here.
if(KX_FUZZ AND TARGET server_reply_fuzzer)
  target_sources(server_reply_fuzzer PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/download_request_fuzz.cpp)
  target_link_libraries(server_reply_fuzzer PRIVATE kx_servers_extsync)
  target_compile_definitions(server_reply_fuzzer PRIVATE KX_FUZZ_DOWNLOAD_REQUESTS=1)
  target_compile_options(kx_servers_extsync PRIVATE -fsanitize=fuzzer-no-link)
endif()
