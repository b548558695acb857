# libFuzzer target of the handshake decoders (configure with clang and -DKX_FUZZ=ON, ideally with
# the sanitizers):
#   CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DKX_FUZZ=ON -DSANITIZE=address,undefined \
#     && cmake --build build-fuzz --target fuzz_vnet_handshake
#   build-fuzz/bin/fuzz_vnet_handshake -max_total_time=300 WORKDIR swarmelconn/fuzz/corpus
kx_fuzz_target(fuzz_vnet_handshake ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/fuzz_vnet_handshake.cpp swarmelconn)
