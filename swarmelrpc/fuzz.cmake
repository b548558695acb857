# libFuzzer targets of the RPC: call decoding on the server, reply decoding in the stub. Build in
# a clang build folder (see swarmelsrv/settings/fuzz.cmake), then:
#   build-fuzz/bin/fuzz_rpc_call -max_total_time=300 WORKDIR swarmelrpc/fuzz/corpus/call
#   build-fuzz/bin/fuzz_rpc_reply -max_total_time=300 WORKDIR swarmelrpc/fuzz/corpus/reply
kx_fuzz_target(fuzz_rpc_call ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/fuzz_rpc_call.cpp swarmelrpc)
kx_fuzz_target(fuzz_rpc_reply ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/fuzz_rpc_reply.cpp swarmelrpc)
