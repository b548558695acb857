# libFuzzer target over loading image files and containers. Build in a clang build folder:
#   cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
#     -DKX_FUZZ=ON -DSANITIZE=address,undefined && cmake --build build-fuzz --target fuzz_torrent_image
#   build-fuzz/bin/fuzz_torrent_image -max_total_time=300 WORKDIR swarmelcore/fuzz/corpus
if(KX_FUZZ)
  target_compile_options(swarmelcore_impl PRIVATE -fsanitize=fuzzer-no-link)
  add_executable(fuzz_torrent_image ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/fuzz_torrent_image.cpp)
  target_compile_options(fuzz_torrent_image PRIVATE -fsanitize=fuzzer)
  target_link_options(fuzz_torrent_image PRIVATE -fsanitize=fuzzer)
  target_link_libraries(fuzz_torrent_image PRIVATE swarmelcore_impl)
endif()
