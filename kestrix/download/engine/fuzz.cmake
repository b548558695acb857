# libFuzzer target of the netbar reply reader (configure with clang and -DKX_FUZZ=ON, with
# -DSANITIZE=address,undefined). Seeds: testing/corpus/netbar_reply.
#   CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DKX_FUZZ=ON -DSANITIZE=address,undefined \
#     -DKX_BUILD_TESTS=OFF -DKX_BUILD_BENCH=OFF && cmake --build build-fuzz --target netbar_reply_fuzzer
#   mkdir -p /tmp/corpus-netbar && build-fuzz/bin/netbar_reply_fuzzer -max_total_time=300 /tmp/corpus-netbar \
#     testing/corpus/netbar_reply
kx_fuzz_target(netbar_reply_fuzzer ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/netbar_reply_fuzzer.cpp kx_download_engine)
if(KX_FUZZ)
  target_compile_options(kx_proto PRIVATE -fsanitize=fuzzer-no-link)
endif()
