# libFuzzer target of the doors' readers (configure with clang and -DKX_FUZZ=ON, ideally with
# -DSANITIZE=address,undefined). Seeds: testing/corpus/doors.
#   CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DKX_FUZZ=ON -DSANITIZE=address,undefined \
#     -DKX_BUILD_TESTS=OFF -DKX_BUILD_BENCH=OFF && cmake --build build-fuzz --target doors_fuzzer
#   mkdir -p /tmp/corpus-doors && build-fuzz/bin/doors_fuzzer -max_total_time=300 /tmp/corpus-doors \
#     testing/corpus/doors
kx_fuzz_target(doors_fuzzer ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/doors_fuzzer.cpp kx_common_doors)
