# libFuzzer target of the frame cutting and the command dispatch (configure with clang and
# -DKX_FUZZ=ON -DSANITIZE=address,undefined, as kestrix/common/zip/fuzz.cmake says). Seeds:
# testing/corpus/gm_frame.
#   cmake --build build-fuzz --target gm_frame_fuzzer
#   mkdir -p /tmp/corpus-gm && build-fuzz/bin/gm_frame_fuzzer -max_total_time=300 /tmp/corpus-gm \
#     testing/corpus/gm_frame
kx_fuzz_target(gm_frame_fuzzer ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/gm_frame_fuzzer.cpp kx_servers_cmdserver)
