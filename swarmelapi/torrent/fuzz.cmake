# libFuzzer target over torrent-string cracking. Build in a clang build folder:
#   cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
#     -DKX_FUZZ=ON -DSANITIZE=address,undefined && cmake --build build-fuzz --target fuzz_torrent_crack
#   build-fuzz/bin/fuzz_torrent_crack -max_total_time=300 WORKDIR swarmelapi/torrent/fuzz/corpus
kx_fuzz_target(fuzz_torrent_crack ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/fuzz_torrent_crack.cpp swarmelapi_torrent)
