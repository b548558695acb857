# libFuzzer target of the readers of the café servers' replies (query cells and every reply
# message of the schemas), configured as the zip reader's (kestrix/common/zip/fuzz.cmake).
# Seeds: testing/corpus/server_reply.
#   cmake --build build-fuzz --target server_reply_fuzzer
#   mkdir -p /tmp/corpus-reply && build-fuzz/bin/server_reply_fuzzer -max_total_time=300 /tmp/corpus-reply \
#     testing/corpus/server_reply
kx_fuzz_target(server_reply_fuzzer ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/server_reply_fuzzer.cpp kx_common_net)
if(KX_FUZZ)
  # The generated parsers are where the message bytes go: let the coverage guide into them too.
  target_compile_options(kx_proto PRIVATE -fsanitize=fuzzer-no-link)
endif()
