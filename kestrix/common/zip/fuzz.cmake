# libFuzzer target of the zip reader (configure with clang and -DKX_FUZZ=ON, ideally with
# -DSANITIZE=address,undefined). Seeds: testing/corpus/zip.
#   CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DKX_FUZZ=ON -DSANITIZE=address,undefined \
#     -DKX_BUILD_TESTS=OFF -DKX_BUILD_BENCH=OFF && cmake --build build-fuzz --target zip_fuzzer
#   mkdir -p /tmp/corpus && build-fuzz/bin/zip_fuzzer -max_total_time=60 /tmp/corpus testing/corpus/zip
kx_fuzz_target(zip_fuzzer ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/zip_fuzzer.cpp kx_common_zip)
