# libFuzzer target over loading image files and containers. Build in a clang build folder:
#   cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
#     -DKX_FUZZ=ON -DSANITIZE=address,undefined && cmake --build build-fuzz --target fuzz_torrent_image
#   build-fuzz/bin/fuzz_torrent_image -max_total_time=300 -max_len=2000000 WORKDIR swarmelcore/image/fuzz/corpus \
#     testing/corpus/torrent_image
# (testing/corpus/torrent_image: the raw image and the container fstool create made of a folder
# of five files in nested folders, an empty file and one that travels compressed.)
# (-max_len keeps the 1.9 MB seed tor_padded whole: a short stream padded with zeros whose header
# claims nearly 2 GB, which must load in the memory of the real image.)
kx_fuzz_target(fuzz_torrent_image ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/fuzz_torrent_image.cpp swarmelcore_image)
