# libFuzzer target over the checks of folder records and folder lists. Build in a clang build folder:
#   cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
#     -DKX_FUZZ=ON -DSANITIZE=address,undefined && cmake --build build-fuzz --target fuzz_folder_records
#   build-fuzz/bin/fuzz_folder_records -max_total_time=300 WORKDIR swarmelapi/folderinfo/fuzz/corpus
kx_fuzz_target(fuzz_folder_records ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/fuzz_folder_records.cpp swarmelapi_folderinfo)
