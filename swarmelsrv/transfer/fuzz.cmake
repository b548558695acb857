# libFuzzer targets of the peer protocol's readers (configure with clang and -DKX_FUZZ=ON, ideally
# with the sanitizers):
#   CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DKX_FUZZ=ON -DSANITIZE=address,undefined \
#     && cmake --build build-fuzz --target fuzz_peer_request fuzz_peer_reply fuzz_checksum_list
kx_fuzz_target(fuzz_peer_request ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/fuzz_peer_request.cpp swarmelsrv_transfer)
kx_fuzz_target(fuzz_peer_reply ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/fuzz_peer_reply.cpp swarmelsrv_transfer)
kx_fuzz_target(fuzz_checksum_list ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/fuzz_checksum_list.cpp swarmelsrv_transfer)
# The download core fed hostile reply streams (headers, checksum lists, chunks):
#   cmake --build build-fuzz --target fuzz_download_replies
kx_fuzz_target(fuzz_download_replies ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/fuzz_download_replies.cpp swarmelsrv_transfer)
