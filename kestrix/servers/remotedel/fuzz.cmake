# The tTemp2 row reader joins the reply fuzzer of the package transport (kestrix/common/net/
# fuzz.cmake): selector bytes 0xF0 and above go here.
if(KX_FUZZ AND TARGET server_reply_fuzzer)
  target_sources(server_reply_fuzzer PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/remote_delete_fuzz.cpp)
  target_link_libraries(server_reply_fuzzer PRIVATE kx_servers_remotedel)
  target_compile_definitions(server_reply_fuzzer PRIVATE KX_FUZZ_REMOTE_DELETE_ROWS=1)
  target_compile_options(kx_servers_remotedel PRIVATE -fsanitize=fuzzer-no-link)
endif()
