# libFuzzer target over loading image files and containers. Build in a clang build folder:
#   cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
#     -DKX_FUZZ=ON -DSANITIZE=address,undefined && cmake --build build-fuzz --target fuzz_torrent_image
#   build-fuzz/bin/fuzz_torrent_image -max_total_time=300 WORKDIR swarmelcore/image/fuzz/corpus
kx_fuzz_target(fuzz_torrent_image ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/fuzz_torrent_image.cpp swarmelcore_image)
